#include <nvk/datasets/nvkBaseDataSetComponent.h>

namespace nvkBaseDataSetComponent {

namespace {

// The base class has no construction of its own.
class TBaseClass final : public TnvkBaseDataSetComponentClass {
 public:
  TnvkBaseDataSetComponent* Create(nvk::rtl::TComponent*) const override {
    nvk::rtl::AbstractError();
  }
  nvk::rtl::String ClassName() const override {
    return nvk::rtl::ClassNameOf(typeid(TnvkBaseDataSetComponent));
  }
};

}  // namespace

TnvkBaseDataSetComponent::TnvkBaseDataSetComponent() : TComponent(nullptr) {}

TnvkBaseDataSetComponent::~TnvkBaseDataSetComponent() {
  // A dataset freed by someone else has already been let go (Notification),
  // so nothing is freed twice; without a dataset there is nothing to free.
  nvk::db::TDataSet* ds = FDataSetComponent;
  FDataSetComponent = nullptr;
  if (ds != nullptr) {
    RemoveFreeNotification(ds);
    // The dataset may own this component (a reader hands it over so that
    // freeing the dataset frees the component); leave it before freeing it,
    // or the dataset would free this component a second time.
    if (Owner() != nullptr) Owner()->RemoveComponent(this);
    delete ds;
  }
}

const TnvkBaseDataSetComponentClass& TnvkBaseDataSetComponent::ClassType() {
  static const TBaseClass kClass;
  return kClass;
}

const TnvkBaseDataSetComponentClass& TnvkBaseDataSetComponent::ClassRef() const {
  return ClassType();
}

nvk::db::TDataSet* TnvkBaseDataSetComponent::GetDataSet() const {
  if (FDataSetComponent == nullptr)
    throw EnvkDataSetException(nvk::rtl::FromUtf8("FDataSet não está instanciado em ") +
                               ClassName());
  return FDataSetComponent;
}

void TnvkBaseDataSetComponent::SetDataSet(nvk::db::TDataSet* Value) {
  FDataSetComponent = Value;
  // Learn of the dataset's destruction by its owner (the component would
  // otherwise free it a second time).
  if (Value != nullptr) FreeNotification(Value);
}

void TnvkBaseDataSetComponent::Notification(nvk::rtl::TComponent* AComponent,
                                            nvk::rtl::TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == nvk::rtl::TOperation::opRemove && AComponent != nullptr &&
      AComponent == FDataSetComponent && AComponent->IsDestroying())
    FDataSetComponent = nullptr;
}

int TnvkBaseDataSetComponent::GetFieldCount() { return GetDataSet()->FieldCount(); }

nvk::db::TDataSource* TnvkBaseDataSetComponent::GetMasterDataSource() { nvk::rtl::AbstractError(); }
void TnvkBaseDataSetComponent::SetMasterDataSource(nvk::db::TDataSource*) {
  nvk::rtl::AbstractError();
}
nvk::rtl::String TnvkBaseDataSetComponent::GetIndexFieldNames() { nvk::rtl::AbstractError(); }
nvk::rtl::String TnvkBaseDataSetComponent::GetMasterFields() { nvk::rtl::AbstractError(); }
void TnvkBaseDataSetComponent::SetIndexFieldNames(const nvk::rtl::String&) {
  nvk::rtl::AbstractError();
}
void TnvkBaseDataSetComponent::SetMasterFields(const nvk::rtl::String&) {
  nvk::rtl::AbstractError();
}
void TnvkBaseDataSetComponent::CreateDataSet() { nvk::rtl::AbstractError(); }
void TnvkBaseDataSetComponent::EmptyDataSet() { nvk::rtl::AbstractError(); }

void TnvkBaseDataSetComponent::SetName(const nvk::rtl::String& NewName) {
  GetDataSet()->SetName(NewName);
}

}  // namespace nvkBaseDataSetComponent
