/*
 * Implements the dataset component over a client dataset that it creates itself and hands to the
 * base class, which keeps the pointer and frees it. Master link, index and create or empty calls
 * all go through ClientDataSet, which fetches the held dataset and checks its type on every call,
 * so a missing or foreign dataset raises before anything is changed.
 */
#include <nvk/datasets/nvkCDSDataSetComponent.h>
#include <nvk/rtl/object.h>

namespace nvkCDSDataSetComponent {

using nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass;
using nvkBaseDataSetComponent::TnvkComponentClassOf;

TnvkCDSDataSetComponent::TnvkCDSDataSetComponent(nvk::rtl::TComponent* AOwner) {
  // Only the client dataset enters AOwner's list; the component has no owner.
  SetDataSet(new nvk::db::TClientDataSet(AOwner));
}

// Nothing to free here: the base destructor deletes the client dataset.
TnvkCDSDataSetComponent::~TnvkCDSDataSetComponent() = default;

const TnvkBaseDataSetComponentClass& TnvkCDSDataSetComponent::ClassType() {
  // Built on the first call and shared from then on, so references to it stay valid.
  static const TnvkComponentClassOf<TnvkCDSDataSetComponent> kClass;
  return kClass;
}

const TnvkBaseDataSetComponentClass& TnvkCDSDataSetComponent::ClassRef() const {
  return ClassType();
}

// Nothing is cached, so a dataset destroyed elsewhere is noticed at the next call.
nvk::db::TClientDataSet* TnvkCDSDataSetComponent::ClientDataSet() const {
  return nvk::rtl::As<nvk::db::TClientDataSet>(GetDataSet());
}

nvk::db::TDataSource* TnvkCDSDataSetComponent::GetMasterDataSource() {
  return ClientDataSet()->MasterSource();
}

void TnvkCDSDataSetComponent::SetMasterDataSource(nvk::db::TDataSource* Value) {
  ClientDataSet()->SetMasterSource(Value);
}

// The client dataset keeps both texts as wide strings, which are the same
// UTF-16 text as the package's strings: the conversions copy unchanged.
nvk::rtl::String TnvkCDSDataSetComponent::GetIndexFieldNames() {
  return nvk::rtl::String(ClientDataSet()->IndexFieldNames());
}

nvk::rtl::String TnvkCDSDataSetComponent::GetMasterFields() {
  return nvk::rtl::String(ClientDataSet()->MasterFields());
}

void TnvkCDSDataSetComponent::SetIndexFieldNames(const nvk::rtl::String& Value) {
  nvk::db::TClientDataSet* cds = ClientDataSet();
  cds->SetIndexFieldNames(nvk::rtl::WideString(Value));
}

void TnvkCDSDataSetComponent::SetMasterFields(const nvk::rtl::String& Value) {
  nvk::db::TClientDataSet* cds = ClientDataSet();
  cds->SetMasterFields(nvk::rtl::WideString(Value));
}

void TnvkCDSDataSetComponent::CreateDataSet() { ClientDataSet()->CreateDataSet(); }

void TnvkCDSDataSetComponent::EmptyDataSet() { ClientDataSet()->EmptyDataSet(); }

}  // namespace nvkCDSDataSetComponent
