/*
 * Derives a client dataset class that adds no behaviour.
 */
#include <nvk/datasets/nvkDataSet2.h>

namespace nvkDataSet2 {

TnvkDataSet::TnvkDataSet(nvk::rtl::TComponent* AOwner) : TClientDataSet(AOwner) {}

TnvkDataSet::~TnvkDataSet() = default;

}  // namespace nvkDataSet2
