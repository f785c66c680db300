#include <nvk/db/client_dataset.h>
#include <nvk/rtl/exception.h>

namespace nvk::db {

using nvk::rtl::String;

TClientDataSet::TClientDataSet(nvk::rtl::TComponent* AOwner)
    : TDataSet(AOwner), FMasterLink(std::make_unique<TMasterDataLink>(this)) {
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
}

TClientDataSet::~TClientDataSet() {
  Destroying();
  FMasterLink->OnMasterChange = nullptr;
  FMasterLink->OnMasterDisable = nullptr;
  FMasterLink->SetDataSource(nullptr);
}

void TClientDataSet::CreateDataSet() {
  CheckInactive();
  ClearRecords();
  Open();
}

void TClientDataSet::EmptyDataSet() {
  CheckActive();
  ClearRecords();
}

void TClientDataSet::SetIndexFieldNames(const nvk::rtl::WideString& Value) {
  if (Value == FIndexFieldNames) return;
  String old = FIndexFieldNames;
  FIndexFieldNames = Value;
  try {
    ApplyOrder();
  } catch (...) {
    FIndexFieldNames = old;
    throw;
  }
  MasterChanged();
}

TDataSource* TClientDataSet::MasterSource() const noexcept { return FMasterLink->DataSource(); }

void TClientDataSet::SetMasterSource(TDataSource* Value) {
  if (Value == MasterSource()) return;
  if (Value != nullptr && IsLinkedTo(Value))
    throw nvk::rtl::EDatabaseError(u"Circular datalinks are not allowed");
  // Attach quietly, then order and range once.
  FLinking = true;
  try {
    FMasterLink->SetDataSource(Value);
  } catch (...) {
    FLinking = false;
    throw;
  }
  FLinking = false;
  if (Value != nullptr) FreeNotification(Value);
  ApplyOrder();
  if (FMasterLink->Active())
    MasterChanged();
  else
    MasterDisabled();
}

const nvk::rtl::WideString& TClientDataSet::MasterFields() const noexcept {
  return FMasterLink->FieldNames();
}

void TClientDataSet::SetMasterFields(const nvk::rtl::WideString& Value) {
  if (Value == MasterFields()) return;
  String old = MasterFields();
  FMasterLink->SetFieldNames(Value);
  try {
    ApplyOrder();
    MasterChanged();
  } catch (...) {
    FMasterLink->SetFieldNames(old);
    ApplyOrder();
    throw;
  }
}

void TClientDataSet::ApplyOrder() {
  // Without index fields a detail is ordered by its fields named as the
  // master fields, so that its range can be found in the index.
  if (!FIndexFieldNames.empty() || MasterSource() == nullptr)
    SetOrderFieldNames(FIndexFieldNames);
  else
    SetOrderFieldNames(MasterFields());
}

bool TClientDataSet::LinkReady() {
  return Active() && !IsDestroying() && FMasterLink->Active() && !MasterFields().empty();
}

void TClientDataSet::MasterChanged() {
  if (FLinking || !Active() || IsDestroying()) return;
  if (!LinkReady()) return MasterDisabled();
  CheckBrowseMode();
  const auto& fields = FMasterLink->Fields();
  // A master without a current record has no detail records: showing those
  // whose link fields are null would list every orphan at once.
  if (const TDataSet* master = FMasterLink->DataSet();
      master != nullptr && master->State() == TDataSetState::dsBrowse && master->IsEmpty()) {
    CheckRangeSize(fields.size());
    return SetEmptyRange();
  }
  // The last move's vector (a call from within this one finds none).
  nvk::rtl::VariantArray values = std::move(FLinkValues);
  values.clear();
  for (TField* f : fields) values.push_back(f->AsVariant());
  SetRange(values);
  FLinkValues = std::move(values);
}

void TClientDataSet::MasterDisabled() {
  if (FLinking || !Active() || IsDestroying()) return;
  CheckBrowseMode();
  CancelRange();
}

void TClientDataSet::DoOnNewRecord() {
  if (!LinkReady()) return;
  const auto& fields = FMasterLink->Fields();
  size_t n = std::min(fields.size(), OrderFieldCount());
  for (size_t i = 0; i < n; ++i) SetOrderPendingValue(i, fields[i]->AsVariant());
}

void TClientDataSet::DoAfterOpen() {
  if (LinkReady()) MasterChanged();
}

void TClientDataSet::Notification(nvk::rtl::TComponent* AComponent,
                                  nvk::rtl::TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation != nvk::rtl::TOperation::opRemove || AComponent == nullptr ||
      AComponent != MasterSource() || !AComponent->IsDestroying())
    return;
  try {
    FMasterLink->SetDataSource(nullptr);
  } catch (...) {
    // The master data source is being destroyed: nothing may leave its
    // destructor. The link is detached either way.
  }
}

}  // namespace nvk::db
