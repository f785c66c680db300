#pragma once
// The package's client dataset class TnvkDataSet (TClientDataSet under its
// own name) and this unit's EnvkDataSetException.

#include <nvk/db/client_dataset.h>
#include <nvk/export/nvk_export.h>
#include <nvk/rtl/exception.h>

namespace nvkDataSet2 {

// This unit's own exception class, distinct from the other units' classes
// of the same name; nothing raises it.
class NVK_EXPORT EnvkDataSetException : public nvk::rtl::Exception {
 public:
  using Exception::Exception;
};

// An in-memory client dataset under the class name "TnvkDataSet".
class NVK_EXPORT TnvkDataSet : public nvk::db::TClientDataSet {
 public:
  explicit TnvkDataSet(nvk::rtl::TComponent* AOwner = nullptr);
  ~TnvkDataSet() override;
};

}  // namespace nvkDataSet2
