/*
 * Gives the client dataset component a second class whose behaviour is entirely inherited.
 */
#include <nvk/datasets/nvkDataSet.h>

namespace nvkDataSet {

TnvkDataSet::TnvkDataSet(nvk::rtl::TComponent* AOwner) : TnvkCDSDataSetComponent(AOwner) {}

TnvkDataSet::~TnvkDataSet() = default;

// Needs its own class reference, or Create would construct the parent class.
const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& TnvkDataSet::ClassType() {
  static const nvkBaseDataSetComponent::TnvkComponentClassOf<TnvkDataSet> kClass;
  return kClass;
}

const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& TnvkDataSet::ClassRef() const {
  return ClassType();
}

}  // namespace nvkDataSet
