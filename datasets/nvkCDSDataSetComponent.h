#pragma once
// TnvkCDSDataSetComponent: the dataset component over an in-memory client
// dataset.

#include "datasets/nvkBaseDataSetComponent.h"
#include "package/nvk_export.h"
#include "platform/db/client_dataset.h"

namespace nvkCDSDataSetComponent {

// A dataset component whose construction creates a TClientDataSet with the
// given owner (the component itself has no owner and is in no owner's list;
// the caller frees it). Its own operations convert the wrapped dataset to
// TClientDataSet with a checked conversion (EInvalidCast "Invalid class
// typecast" for another dataset) and pass IndexFieldNames and MasterFields
// through unchanged.
class NVK_EXPORT TnvkCDSDataSetComponent : public nvkBaseDataSetComponent::TnvkBaseDataSetComponent {
 public:
  // The client dataset starts closed, without field definitions, fields or
  // records.
  explicit TnvkCDSDataSetComponent(rtl::TComponent* AOwner = nullptr);
  ~TnvkCDSDataSetComponent() override;

  static const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& ClassType();
  const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& ClassRef() const override;

  db::TDataSource* GetMasterDataSource() override;
  void SetMasterDataSource(db::TDataSource* Value) override;
  rtl::String GetIndexFieldNames() override;
  rtl::String GetMasterFields() override;
  void SetIndexFieldNames(const rtl::String& Value) override;
  void SetMasterFields(const rtl::String& Value) override;
  // Opens the client dataset with its field definitions or attached fields.
  void CreateDataSet() override;
  // Deletes every record of the client dataset.
  void EmptyDataSet() override;

 private:
  db::TClientDataSet* ClientDataSet() const;
};

}  // namespace nvkCDSDataSetComponent
