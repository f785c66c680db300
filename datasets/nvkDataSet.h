#pragma once
// The package's dataset component class TnvkDataSet (the client dataset
// component under its own name) and this unit's EnvkDataSetException.

#include <nvk/datasets/nvkCDSDataSetComponent.h>
#include <nvk/export/nvk_export.h>
#include <nvk/rtl/exception.h>

namespace nvkDataSet {

// This unit's own exception class, distinct from the other units' classes
// of the same name; nothing raises it.
class NVK_EXPORT EnvkDataSetException : public nvk::rtl::Exception {
 public:
  using Exception::Exception;
};

// TnvkCDSDataSetComponent under the class name "TnvkDataSet".
class NVK_EXPORT TnvkDataSet : public nvkCDSDataSetComponent::TnvkCDSDataSetComponent {
 public:
  explicit TnvkDataSet(nvk::rtl::TComponent* AOwner = nullptr);
  ~TnvkDataSet() override;

  static const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& ClassType();
  const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& ClassRef() const override;
};

}  // namespace nvkDataSet
