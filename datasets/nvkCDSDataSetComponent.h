#pragma once
// TnvkCDSDataSetComponent: the dataset component over an in-memory client
// dataset.

#include <nvk/datasets/nvkBaseDataSetComponent.h>
#include <nvk/db/client_dataset.h>
#include <nvk/export/nvk_export.h>

namespace nvkCDSDataSetComponent {

// A dataset component whose construction creates a TClientDataSet with the
// given owner (the component itself has no owner and is in no owner's list;
// the caller frees it). Its own operations convert the wrapped dataset to
// TClientDataSet with a checked conversion (EInvalidCast "Invalid class
// typecast" for another dataset) and pass IndexFieldNames and MasterFields
// through unchanged.
class NVK_EXPORT TnvkCDSDataSetComponent
    : public nvkBaseDataSetComponent::TnvkBaseDataSetComponent {
 public:
  // The client dataset starts closed, without field definitions, fields or
  // records.
  explicit TnvkCDSDataSetComponent(nvk::rtl::TComponent* AOwner = nullptr);
  ~TnvkCDSDataSetComponent() override;

  static const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& ClassType();
  const nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass& ClassRef() const override;

  nvk::db::TDataSource* GetMasterDataSource() override;
  void SetMasterDataSource(nvk::db::TDataSource* Value) override;
  nvk::rtl::String GetIndexFieldNames() override;
  nvk::rtl::String GetMasterFields() override;
  void SetIndexFieldNames(const nvk::rtl::String& Value) override;
  void SetMasterFields(const nvk::rtl::String& Value) override;
  // Opens the client dataset with its field definitions or attached fields.
  void CreateDataSet() override;
  // Deletes every record of the client dataset.
  void EmptyDataSet() override;

 private:
  nvk::db::TClientDataSet* ClientDataSet() const;
};

}  // namespace nvkCDSDataSetComponent
