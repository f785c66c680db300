// TDataLink and TMasterDataLink: how a client follows a data source.
#include <nvk/db/dataset.h>
#include <nvk/db/detail/dataset_common.h>
#include <nvk/rtl/exception.h>

#include <algorithm>

namespace nvk::db {

using nvk::rtl::String;

// --- TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  // The source holds a plain pointer to this link, so the link must leave its list before it dies.
  // No hook is called here: in a base destructor the overrides of a derived link are already gone.
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (ADataSource == FDataSource) return;
  bool was_active = FActive;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = ADataSource;
  if (FDataSource != nullptr) {
    // GetDetailDataSets sorts by this stamp, so details come out in the order they were attached,
    // whichever data source serves them.
    FLinkOrder = detail::NextStamp();
    FDataSource->AddDataLink(this);
  }
  UpdateState();
  // A link that goes straight from one open dataset to another stays active, so UpdateState does
  // not call ActiveChanged. The new records are reported here instead.
  if (was_active && FActive) DataSetChanged();
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource == nullptr ? nullptr : FDataSource->DataSet();
}

void TDataLink::DataSetChanged() { RecordChanged(nullptr); }
void TDataLink::DataSetScrolled(int) { DataSetChanged(); }
void TDataLink::LayoutChanged() { DataSetChanged(); }
void TDataLink::RecordChanged(TField*) {}

// The new state is stored before its hook runs, so a hook that asks Active() gets the new answer.
// When the dataset closes, FEditing is cleared together with FActive, so ActiveChanged is called
// and EditingChanged is not.
void TDataLink::UpdateState() {
  TDataSet* ds = DataSet();
  bool active = ds != nullptr && ds->Active();
  if (active != FActive) {
    FActive = active;
    if (!active) FEditing = false;
    ActiveChanged();
  }
  bool editing =
      active && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Info depends on the event: a TField pointer for deFieldChange, the distance moved for
// deDataSetScroll. deUpdateState is handled even while inactive, since it is what makes the link
// active.
void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case TDataEvent::deUpdateState:
      UpdateState();
      break;
    case TDataEvent::deFieldChange:
      if (FActive) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case TDataEvent::deRecordChange:
      if (FActive) RecordChanged(nullptr);
      break;
    case TDataEvent::deDataSetChange:
      if (FActive) DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      if (FActive) DataSetScrolled(static_cast<int>(Info));
      break;
    case TDataEvent::deLayoutChange:
      if (FActive) LayoutChanged();
      break;
    case TDataEvent::deCheckBrowseMode:
      if (FActive) CheckBrowseMode();
      break;
    case TDataEvent::deUpdateRecord:
      if (FActive) UpdateData();
      break;
  }
}

// --- TMasterDataLink

TMasterDataLink::~TMasterDataLink() = default;

void TMasterDataLink::SetFieldNames(const String& Value) {
  FFieldNames = Value;
  // The names are not checked here. The next call of Fields() looks them up and raises if one is
  // unknown.
  FResolvedFor = nullptr;
}

const std::vector<TField*>& TMasterDataLink::Fields() {
  TDataSet* master = DataSet();
  if (master == nullptr || !master->Active()) {
    FFields.clear();
    FResolvedFor = nullptr;
    return FFields;
  }
  if (FResolvedFor != master || FResolvedVersion != master->FFieldsVersion) {
    // Filled apart from FFields, so a name that is not found leaves the old list and its stamp in
    // place, and the next call tries again.
    std::vector<TField*> fields;
    for (const String& name : detail::SplitNames(FFieldNames))
      fields.push_back(master->FieldByName(name));
    FFields = std::move(fields);
    FResolvedFor = master;
    FResolvedVersion = master->FFieldsVersion;
  }
  return FFields;
}

void TMasterDataLink::ActiveChanged() {
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else {
    FFields.clear();
    FResolvedFor = nullptr;
    if (OnMasterDisable) OnMasterDisable();
  }
}

void TMasterDataLink::DataSetChanged() {
  if (OnMasterChange) OnMasterChange();
}

void TMasterDataLink::DataSetScrolled(int) {
  if (OnMasterChange) OnMasterChange();
}

void TMasterDataLink::LayoutChanged() {
  FResolvedFor = nullptr;
  if (OnMasterChange) OnMasterChange();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (Field == nullptr) {
    if (OnMasterChange) OnMasterChange();
    return;
  }
  const auto& fields = Fields();
  if (std::find(fields.begin(), fields.end(), Field) != fields.end() && OnMasterChange)
    OnMasterChange();
}

}  // namespace nvk::db
