#include "datasets/nvkCDSDataSetComponent.h"

#include "platform/rtl/object.h"

namespace nvkCDSDataSetComponent {

using nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass;
using nvkBaseDataSetComponent::TnvkComponentClassOf;

TnvkCDSDataSetComponent::TnvkCDSDataSetComponent(rtl::TComponent* AOwner) {
  // Only the client dataset enters AOwner's list; the component has no owner.
  SetDataSet(new db::TClientDataSet(AOwner));
}

TnvkCDSDataSetComponent::~TnvkCDSDataSetComponent() = default;

const TnvkBaseDataSetComponentClass& TnvkCDSDataSetComponent::ClassType() {
  static const TnvkComponentClassOf<TnvkCDSDataSetComponent> cls;
  return cls;
}

const TnvkBaseDataSetComponentClass& TnvkCDSDataSetComponent::ClassRef() const {
  return ClassType();
}

db::TClientDataSet* TnvkCDSDataSetComponent::ClientDataSet() const {
  return rtl::As<db::TClientDataSet>(GetDataSet());
}

db::TDataSource* TnvkCDSDataSetComponent::GetMasterDataSource() {
  return ClientDataSet()->MasterSource();
}

void TnvkCDSDataSetComponent::SetMasterDataSource(db::TDataSource* Value) {
  ClientDataSet()->SetMasterSource(Value);
}

// The client dataset keeps both texts as wide strings, which are the same
// UTF-16 text as the package's strings: the conversions copy unchanged.
rtl::String TnvkCDSDataSetComponent::GetIndexFieldNames() {
  return rtl::String(ClientDataSet()->IndexFieldNames());
}

rtl::String TnvkCDSDataSetComponent::GetMasterFields() {
  return rtl::String(ClientDataSet()->MasterFields());
}

void TnvkCDSDataSetComponent::SetIndexFieldNames(const rtl::String& Value) {
  db::TClientDataSet* cds = ClientDataSet();
  cds->SetIndexFieldNames(rtl::WideString(Value));
}

void TnvkCDSDataSetComponent::SetMasterFields(const rtl::String& Value) {
  db::TClientDataSet* cds = ClientDataSet();
  cds->SetMasterFields(rtl::WideString(Value));
}

void TnvkCDSDataSetComponent::CreateDataSet() { ClientDataSet()->CreateDataSet(); }

void TnvkCDSDataSetComponent::EmptyDataSet() { ClientDataSet()->EmptyDataSet(); }

}  // namespace nvkCDSDataSetComponent
