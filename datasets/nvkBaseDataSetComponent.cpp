#include "datasets/nvkBaseDataSetComponent.h"

namespace nvkBaseDataSetComponent {

namespace {

// The base class has no construction of its own.
class TBaseClass final : public TnvkBaseDataSetComponentClass {
 public:
  TnvkBaseDataSetComponent* Create(rtl::TComponent*) const override { rtl::AbstractError(); }
  rtl::String ClassName() const override {
    return rtl::ClassNameOf(typeid(TnvkBaseDataSetComponent));
  }
};

}  // namespace

TnvkBaseDataSetComponent::TnvkBaseDataSetComponent() : TComponent(nullptr) {}

TnvkBaseDataSetComponent::~TnvkBaseDataSetComponent() {
  // A dataset freed by someone else has already been let go (Notification),
  // so nothing is freed twice; without a dataset there is nothing to free.
  db::TDataSet* ds = FDataSetComponent;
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
  static const TBaseClass cls;
  return cls;
}

const TnvkBaseDataSetComponentClass& TnvkBaseDataSetComponent::ClassRef() const {
  return ClassType();
}

db::TDataSet* TnvkBaseDataSetComponent::GetDataSet() const {
  if (FDataSetComponent == nullptr)
    throw EnvkDataSetException(rtl::str("FDataSet não está instanciado em ") + ClassName());
  return FDataSetComponent;
}

void TnvkBaseDataSetComponent::SetDataSet(db::TDataSet* Value) {
  FDataSetComponent = Value;
  // Learn of the dataset's destruction by its owner (the component would
  // otherwise free it a second time).
  if (Value != nullptr) FreeNotification(Value);
}

void TnvkBaseDataSetComponent::Notification(rtl::TComponent* AComponent,
                                            rtl::TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == rtl::TOperation::opRemove && AComponent != nullptr &&
      AComponent == FDataSetComponent && AComponent->IsDestroying())
    FDataSetComponent = nullptr;
}

int TnvkBaseDataSetComponent::GetFieldCount() { return GetDataSet()->FieldCount(); }

db::TDataSource* TnvkBaseDataSetComponent::GetMasterDataSource() { rtl::AbstractError(); }
void TnvkBaseDataSetComponent::SetMasterDataSource(db::TDataSource*) { rtl::AbstractError(); }
rtl::String TnvkBaseDataSetComponent::GetIndexFieldNames() { rtl::AbstractError(); }
rtl::String TnvkBaseDataSetComponent::GetMasterFields() { rtl::AbstractError(); }
void TnvkBaseDataSetComponent::SetIndexFieldNames(const rtl::String&) { rtl::AbstractError(); }
void TnvkBaseDataSetComponent::SetMasterFields(const rtl::String&) { rtl::AbstractError(); }
void TnvkBaseDataSetComponent::CreateDataSet() { rtl::AbstractError(); }
void TnvkBaseDataSetComponent::EmptyDataSet() { rtl::AbstractError(); }

void TnvkBaseDataSetComponent::SetName(const rtl::String& NewName) {
  GetDataSet()->SetName(NewName);
}

}  // namespace nvkBaseDataSetComponent
