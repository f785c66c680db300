/*
 * Runs a cursor over an in-memory record store: the index gives an order, a range and a filter
 * narrow it to a view, and FCur is a zero-based position in that view, or -1 for no record. Edits
 * collect in FPending, one value per store column, and reach the store in Post. After the records,
 * range or filter change, the view's bounds must be brought up to date before the cursor is
 * placed, and then events go through the data sources to their links. Navigation first settles a
 * pending record through CheckBrowseMode, which can itself change the view.
 */
#include <nvk/db/dataset.h>
#include <nvk/db/detail/dataset_common.h>
#include <nvk/db/detail/filter.h>
#include <nvk/db/detail/record_store.h>
#include <nvk/db/detail/text_fold.h>
#include <nvk/rtl/exception.h>

#include <algorithm>
#include <atomic>

namespace nvk::db {

using detail::CellView;
using detail::ColKind;
using detail::DatabaseError;
using detail::RecordStore;
using detail::SplitNames;
using detail::Value;
using nvk::rtl::String;

namespace {

// A value for a column of the given kind, as the Variant converts; false when
// it does not convert. Null and Empty give null.
bool ToValue(const nvk::rtl::Variant& v, ColKind kind, TFieldType type, Value& out) {
  if (v.IsClear()) {
    out = std::monostate{};
    return true;
  }
  try {
    switch (kind) {
      case ColKind::Text: {
        String s = v.AsString();
        // Empty text becomes null, as a clear Variant does, so an empty string given as a Locate
        // key or range value is compared as null.
        if (s.empty())
          out = std::monostate{};
        else
          out = std::move(s);
        return true;
      }
      case ColKind::Int:
        if (v.VarType() == nvk::rtl::TVarType::varString) {
          auto i = nvk::rtl::TryStrToInt64(v.AsString());
          if (!i) return false;
          out = *i;
        } else {
          out = v.AsInt64();
        }
        return true;
      case ColKind::Float:
        if (v.VarType() == nvk::rtl::TVarType::varString) {
          String s = v.AsString();
          nvk::rtl::TDateTime d;
          // A Float column whose type is not ftFloat tries the text as an ISO date first and as a
          // plain number second. For ftFloat the date form is skipped, so the text must read as a
          // number.
          if (type != TFieldType::ftFloat && TryISOToDateTime(s, d)) {
            out = d;
            return true;
          }
          auto f = nvk::rtl::TryStrToFloat(s);
          if (!f) return false;
          out = *f;
        } else {
          out = v.AsDouble();
        }
        return true;
      case ColKind::Bool:
        out = v.AsBoolean();
        return true;
    }
  } catch (const nvk::rtl::EVariantError&) {
    // A failed Variant conversion is reported as false, so that callers can choose between raising
    // their own message and showing an empty range. Other exceptions pass through.
    return false;
  }
  return false;
}

}  // namespace

// --- TDataSet: life

TDataSet::TDataSet(nvk::rtl::TComponent* AOwner)
    : TComponent(AOwner),
      FFields(std::make_unique<TFields>(this)),
      FFieldList(std::make_unique<TFieldList>(FFields.get())),
      FFieldDefs(std::make_unique<TFieldDefs>(this)) {}

TDataSet::~TDataSet() {
  // The data sources that asked for free notification let go of this
  // dataset here, while it is still whole.
  Destroying();
  CloseCursor();
  // Data sources still in the list just lose their pointer, so that none keeps one to a destroyed
  // dataset. Their links are not told at this point.
  while (!FDataSources.empty()) {
    TDataSource* s = FDataSources.back();
    FDataSources.pop_back();
    s->FDataSet = nullptr;
  }
  FFields->Clear();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(u"Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(u"Cannot perform this operation on an open dataset");
}

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    OpenCursor();
  } else {
    DoBeforeClose();
    CloseCursor();
    // CloseCursor sends nothing itself, because the destructor uses it too. The event comes after
    // it, so the links already find the dataset inactive.
    DataEvent(TDataEvent::deUpdateState);
  }
}

void TDataSet::OpenCursor() {
  bool made_default = false;
  // Fields attached beforehand win over FieldDefs: with no fields, default ones are made from the
  // definitions, otherwise the definitions are rewritten from the fields.
  if (FFields->Count() == 0 && FFieldDefs->Count() > 0) {
    try {
      for (int i = 0; i < FFieldDefs->Count(); ++i)
        FFieldDefs->Items(i)->CreateField(nullptr)->FDefaultField = true;
    } catch (...) {
      // Goes from the last index down, so that the indexes still to visit stay valid when a
      // deletion shortens the list.
      for (int i = FFields->Count() - 1; i >= 0; --i)
        if (FFields->Fields(i)->FDefaultField) delete FFields->Fields(i);
      throw;
    }
    made_default = true;
  } else if (FFields->Count() > 0) {
    FFieldDefs->Clear();
    for (TField* f : *FFields) {
      TFieldDef* d = FFieldDefs->AddFieldDef();
      d->SetName(f->FieldName());
      d->SetDataType(f->DataType());
      d->SetSize(f->Size());
      d->SetRequired(f->Required());
    }
  }
  // Everything that can fail on a bad field, index name or filter is done while the dataset is
  // still inactive. A failure unbinds the fields and deletes the default ones made above, so a
  // later attempt starts afresh.
  try {
    BindFields();
    BuildOrder();
    FFilterActive = false;
    if (FFiltered && FFilter) {
      FFilter->Bind(*FFields);
      FFilterActive = true;
    }
  } catch (...) {
    for (TField* f : *FFields) f->FFieldNo = 0;
    if (made_default)
      for (int i = FFields->Count() - 1; i >= 0; --i)
        if (FFields->Fields(i)->FDefaultField) delete FFields->Fields(i);
    throw;
  }
  // ViewCount gives 0 for an inactive dataset, so the state has to change before the cursor is
  // placed below.
  FState = TDataSetState::dsBrowse;
  FHasRange = false;
  RefreshView();
  FCur = ViewCount() > 0 ? 0 : -1;
  FBof = true;
  FEof = ViewCount() == 0;
  // Links hear of the opening before DoAfterOpen runs, where TClientDataSet applies the range of
  // its master.
  DataEvent(TDataEvent::deUpdateState);
  DoAfterOpen();
}

// Ties each field to a column of the store. The old store, with its records, is kept if MapColumns
// can fit the fields to it; otherwise an empty one takes its place. FFieldNo is the column plus
// one, which leaves 0 for an unbound field: a map of {2, 0} gives the fields the numbers 3 and 1.
void TDataSet::BindFields() {
  std::vector<detail::Column> cols;
  cols.reserve(FFields->Count());
  for (TField* f : *FFields) {
    if (f->DataType() == TFieldType::ftUnknown)
      DatabaseError(u"Field '" + f->FieldName() + u"' is of an unknown type");
    cols.push_back({f->FieldName(), f->DataType(), detail::KindOf(f->DataType())});
  }
  std::vector<size_t> map;
  if (!FStore || !FStore->MapColumns(cols, map)) {
    FStore = std::make_unique<RecordStore>(cols);
    // The remembered bounds belong to the store just replaced, so the next refresh must search for
    // the range anew.
    FRangeSameKey = false;
    map.resize(cols.size());
    for (size_t i = 0; i < map.size(); ++i) map[i] = i;
  }
  for (size_t i = 0; i < map.size(); ++i)
    FFields->Fields(static_cast<int>(i))->FFieldNo = static_cast<int>(map[i]) + 1;
}

// Needs BindFields first, since a column is FieldNo minus one. An unknown name raises before
// SetIndex is reached and so leaves the store's index as it was. Empty names give an index without
// key columns, which is arrival order.
void TDataSet::BuildOrder() {
  std::vector<size_t> cols;
  for (const String& name : SplitNames(FOrderNames))
    cols.push_back(static_cast<size_t>(FieldByName(name)->FieldNo() - 1));
  FStore->SetIndex(std::move(cols));
}

// Leaves FStore alone, so the records are there again on reopening if the columns still fit. The
// state changes before the default fields are deleted, so a FieldListChanged call in the meantime
// sends no event.
void TDataSet::CloseCursor() noexcept {
  if (!Active()) return;
  FPending.clear();
  FState = TDataSetState::dsInactive;
  FHasRange = false;
  FFilterActive = false;
  FFilteredPos.clear();
  FCur = -1;
  FBof = FEof = true;
  FModified = false;
  for (TField* f : *FFields) f->FFieldNo = 0;
  for (int i = FFields->Count() - 1; i >= 0; --i)
    if (FFields->Fields(i)->FDefaultField) delete FFields->Fields(i);
}

void TDataSet::ClearRecords() {
  // On a closed dataset the whole store goes, and the next opening builds one from the fields as
  // they are then. CreateDataSet relies on this.
  if (!Active()) {
    FStore.reset();
    return;
  }
  // A pending record is dropped here, not posted. A range or filter in force stays and applies to
  // the records added later.
  FPending.clear();
  FState = TDataSetState::dsBrowse;
  FStore->Clear();
  RefreshView();
  FCur = -1;
  FBof = FEof = true;
  DataEvent(TDataEvent::deUpdateState);
  DataEvent(TDataEvent::deDataSetChange);
}

// --- TDataSet: the view

void TDataSet::RefreshView() {
  // The version is part of the key of FBlockSeen. Without the step, a cursor at the same position
  // could go on reading the block of the former view.
  ++FViewVersion;
  const size_t n = FStore->Count();
  if (FHasRange && FRangeSize > 0) {
    // The same key over unchanged records has the same range.
    if (!FRangeMatchable)
      FRangeLo = FRangeHi = 0;
    else if (!FRangeSameKey || FRangeVersion != FStore->Version())
      FStore->EqualRange(FRangeKey.get(), FRangeSize, FRangeLo, FRangeHi, FRangeSameKey);
    // The bounds now stand for this key at this store version. A refresh with both unchanged skips
    // the search, and one after a change of the records hands them to EqualRange as a starting
    // guess.
    FRangeSameKey = FRangeMatchable;
    FRangeVersion = FStore->Version();
  } else {
    // A range of zero fields also ends up here and shows the whole order.
    FRangeLo = 0;
    FRangeHi = n;
  }
  // Holds the order positions that pass the filter, in ascending order, which the binary search in
  // OrderToView needs. With the range 10 to 15 (end excluded) and matches at 11 and 14, the list
  // is {11, 14} and the view has two records. Every refresh tests the whole range again.
  if (FFilterActive) {
    FFilteredPos.clear();
    const auto& order = FStore->Order();
    const size_t ncols = FStore->ColumnCount();
    for (size_t p = FRangeLo; p < FRangeHi; ++p)
      if (FFilter->Matches(FStore->Block(order.At(p)), ncols,
                           FFilterOptions.Contains(TFilterOption::FoldAccents)))
        FFilteredPos.push_back(static_cast<uint32_t>(p));
  }
}

int TDataSet::ViewCount() const {
  if (!Active()) return 0;
  return static_cast<int>(FFilterActive ? FFilteredPos.size() : FRangeHi - FRangeLo);
}

// Pos must lie in the view; it is not checked. With a range starting at 10 and no filter, view
// position 2 is order position 12; with the filtered list {11, 14}, view position 1 is 14.
size_t TDataSet::ViewToOrder(int Pos) const {
  return FFilterActive ? FFilteredPos[static_cast<size_t>(Pos)]
                       : FRangeLo + static_cast<size_t>(Pos);
}

// The reverse of ViewToOrder. A position outside the view gives the place of the next record that
// is in it, which can be ViewCount() itself, so the caller has to clamp. With the filtered list
// {11, 14}, 12 gives 1 and 15 gives 2; with the unfiltered range 10 to 15, 8 gives 0 and 20 gives
// 5.
int TDataSet::OrderToView(size_t OrderPos) const {
  if (FFilterActive) {
    auto it = std::lower_bound(FFilteredPos.begin(), FFilteredPos.end(), OrderPos);
    return static_cast<int>(it - FFilteredPos.begin());
  }
  if (OrderPos < FRangeLo) return 0;
  return static_cast<int>(std::min(OrderPos, FRangeHi) - FRangeLo);
}

[[gnu::always_inline]] inline const uint32_t* TDataSet::CurrentBlob() const {
  if (FCur < 0) return nullptr;  // no record (and no store when inactive)
  // The last block found is reused while the cursor position, the view version and the store
  // version all match. Code that moves the cursor therefore need not reset FBlockSeen, but code
  // that changes the view must raise one of the versions.
  const BlockSeen& seen = FBlockSeen;
  const uint64_t store = FStore->Version();
  if (seen.cur == FCur && seen.view == FViewVersion && seen.store == store) [[likely]]
    return seen.block;
  return LookUpBlob();
}

const uint32_t* TDataSet::LookUpBlob() const {
  const uint32_t* block = nullptr;
  if (FCur < ViewCount()) {
    const size_t at = ViewToOrder(FCur);
    block = FStore->Block(FStore->Order().At(at));
    // Under a filter the next order positions need not be the next records read, so nothing is
    // fetched ahead. A cursor outside the view gives a null block, which is remembered like any
    // other.
    if (block != nullptr && !FFilterActive) PrefetchAhead(block, at);
  }
  FBlockSeen = {block, FCur, FViewVersion, FStore->Version()};
  return block;
}

// A walk reads the records of a range in order, and the blocks of records
// stored together lie one after another. The processor follows such a
// stream of short records by itself, but not one of long records (some
// hundreds of units each, a page every few records), nor the few records
// of a detail's range, so a walk of long records would wait for memory at
// each one. So the blocks a few records on (when the current record is the
// first of its range, each of the next ones) are fetched ahead when they lie
// kFar bytes or more per record on, or before it (off the stream). Closer
// blocks are left to the processor: fetched by hand, they keep it from
// following the stream, which made walks of short records slower.
void TDataSet::PrefetchAhead(const uint32_t* block, size_t at) const {
  constexpr size_t kAhead = 4;
  constexpr uintptr_t kFar = 512;
  // For a range starting at 10, reading position 10 fetches 11 to 14, and reading 11 then adds
  // just 15. The end of the range caps both.
  const size_t to = std::min(at + kAhead + 1, FRangeHi);
  for (size_t p = at == FRangeLo ? at + 1 : at + kAhead; p < to; ++p) {
    const uint32_t id = FStore->Order().Near(p);
    if (id == UINT32_MAX) return;  // in another leaf: reached soon enough
    const uint32_t* next = FStore->Block(id);
    // The subtraction is unsigned, so a block at a lower address wraps to a huge distance and
    // passes as well. For the record two places on, the distance has to be at least 1024 bytes.
    if (next != nullptr &&
        reinterpret_cast<uintptr_t>(next) - reinterpret_cast<uintptr_t>(block) >= kFar * (p - at))
      __builtin_prefetch(next);
  }
}

CellView TDataSet::FieldCell(const TField* Field) const {
  const int no = Field->FFieldNo;
  if (no <= 0 || !Active()) return CellView{};
  const size_t col = static_cast<size_t>(no - 1);
  const RecordStore& store = *FStore;
  const ColKind kind = store.Columns()[col].kind;
  // While a record is being edited or inserted its unposted values are read, so a caller sees what
  // it has just set. FPending is indexed by store column, as the blocks are.
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) [[unlikely]]
    return detail::ViewOf(FPending[col], kind);
  // A null block (no current record) reads as a null cell.
  return RecordStore::Read(CurrentBlob(), store.ColumnCount(), col, kind);
}

// A short way for text columns in browse state; the other states go through FieldCell, which knows
// about FPending. The result is a view and not a copy, so it must not be kept past a change of the
// record.
std::u16string_view TDataSet::FieldText(const TField* Field) const {
  const int no = Field->FFieldNo;
  if (FState != TDataSetState::dsBrowse || no <= 0) [[unlikely]]
    return FieldCell(Field).text;
  const size_t col = static_cast<size_t>(no - 1);
  const RecordStore& store = *FStore;
  if (store.Columns()[col].kind != ColKind::Text) [[unlikely]]
    return {};
  const uint32_t* block = CurrentBlob();
  if (block == nullptr) return {};
  return RecordStore::Read(block, store.ColumnCount(), col, ColKind::Text).text;
}

// --- TDataSet: navigation

void TDataSet::First() {
  CheckActive();
  // Settling a pending record can add, move or drop a record of the view, so the count is taken
  // only afterwards.
  CheckBrowseMode();
  int count = ViewCount();
  FCur = count > 0 ? 0 : -1;
  FBof = true;
  FEof = count == 0;
  // Sent even if the cursor was already there: SetRange, CancelRange and the filter setters rely
  // on First to announce the new view.
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  int count = ViewCount();
  // For an empty view this gives -1, the mark for no current record.
  FCur = count - 1;
  FEof = true;
  FBof = count == 0;
  DataEvent(TDataEvent::deDataSetChange);
}

int TDataSet::MoveBy(int Distance) {
  CheckActive();
  CheckBrowseMode();
  if (Distance == 0) return 0;
  int count = ViewCount();
  if (count == 0) {
    FCur = -1;
    FBof = FEof = true;
    return 0;
  }
  // As the framework does: a move that may go anywhere clears both flags,
  // and running into an end sets that end's flag.
  if ((Distance > 0 && FEof) || (Distance < 0 && FBof)) return 0;
  FBof = FEof = false;
  // With 5 records and FCur at 3, a distance of 4 is cut to 1: the cursor stops at 4, FEof is set
  // and 1 is returned. One more step forward from there gives moved 0, which sets FEof without
  // sending an event, so a loop until Eof still ends.
  int moved = Distance;
  if (Distance > 0 && Distance > count - 1 - FCur) {
    moved = count - 1 - FCur;
    FEof = true;
  } else if (Distance < 0 && -Distance > FCur) {
    moved = -FCur;
    FBof = true;
  }
  FCur += moved;
  if (moved != 0) DataEvent(TDataEvent::deDataSetScroll, moved);
  return moved;
}

bool TDataSet::Eof() const { return !Active() || FEof; }
bool TDataSet::Bof() const { return !Active() || FBof; }

// Counts from 1 within the view. A record being inserted has no place yet and gives -1; no current
// record gives 0.
int TDataSet::RecNo() const {
  CheckActive();
  if (FState == TDataSetState::dsInsert) return -1;
  return FCur + 1;
}

void TDataSet::SetRecNo(int Value) {
  CheckActive();
  CheckBrowseMode();
  int count = ViewCount();
  if (Value < 1 || Value > count)
    DatabaseError(u"Record number " + nvk::rtl::IntToStr(Value) + u" is out of range (1 to " +
                  nvk::rtl::IntToStr(count) + u")");
  int distance = Value - 1 - FCur;
  FCur = Value - 1;
  // Going to the first or last record by number sets neither flag. Eof turns true once a further
  // move runs into the end.
  FBof = FEof = false;
  if (distance != 0) DataEvent(TDataEvent::deDataSetScroll, distance);
}

int TDataSet::RecordCount() const {
  CheckActive();
  return ViewCount();
}

bool TDataSet::IsEmpty() const {
  // A record being inserted counts, so an empty view stops being empty as soon as an insert
  // begins.
  return !Active() || (ViewCount() == 0 && FState != TDataSetState::dsInsert);
}

// --- TDataSet: editing

void TDataSet::BeginNewRecord(bool Append) {
  CheckActive();
  CheckBrowseMode();
  // Cancel returns to this position, and Post uses it to place a record inserted without an index.
  FCurBeforeInsert = FCur;
  FPending.assign(FStore->ColumnCount(), std::monostate{});
  FPendingAppend = Append;
  // The state has to be dsInsert before DoOnNewRecord, because SetPendingValue refuses other
  // states. FModified stays false through the values it sets, so CheckBrowseMode cancels a new
  // record that nobody has filled in further.
  FState = TDataSetState::dsInsert;
  FModified = false;
  FBof = FEof = false;
  try {
    DoOnNewRecord();
  } catch (...) {
    // The insert has not been announced yet and FCur has not moved, so going back to browse state
    // needs no event.
    FPending.clear();
    FState = TDataSetState::dsBrowse;
    throw;
  }
  DataEvent(TDataEvent::deUpdateState);
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Append() { BeginNewRecord(true); }
void TDataSet::Insert() { BeginNewRecord(false); }

void TDataSet::Edit() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
  // With no record to edit, a new one is begun instead.
  if (ViewCount() == 0 || FCur < 0) return Insert();
  const uint32_t* block = CurrentBlob();
  const size_t n = FStore->ColumnCount();
  // The values are copied into a local vector first, so a failure while copying leaves the dataset
  // in browse state.
  std::vector<Value> pending(n);
  for (size_t c = 0; c < n; ++c)
    pending[c] = detail::ValueOf(RecordStore::Read(block, n, c, FStore->Columns()[c].kind));
  FPending = std::move(pending);
  FState = TDataSetState::dsEdit;
  FModified = false;
  DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::SetFieldValue(TField* Field, Value V) {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    DatabaseError(u"Dataset not in edit or insert mode");
  if (Field->ReadOnly()) DatabaseError(u"Field '" + Field->FieldName() + u"' cannot be modified");
  if (Field->FFieldNo <= 0) DatabaseError(u"Field '" + Field->FieldName() + u"' is not bound");
  FPending[static_cast<size_t>(Field->FFieldNo - 1)] = std::move(V);
  FModified = true;
  // The field travels as the event's Info. A master link uses it to refresh its detail for the
  // linked fields and to ignore the others.
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TDataSet::SetFieldText(TField* Field, std::u16string_view Text) {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    DatabaseError(u"Dataset not in edit or insert mode");
  if (Field->ReadOnly()) DatabaseError(u"Field '" + Field->FieldName() + u"' cannot be modified");
  if (Field->FFieldNo <= 0) DatabaseError(u"Field '" + Field->FieldName() + u"' is not bound");
  const size_t col = static_cast<size_t>(Field->FFieldNo - 1);
  Value& slot = FPending[col];
  // Keeps string storage alive from record to record: text already pending in the column is
  // overwritten in place, otherwise the buffer that Post put aside for this column is taken, and
  // failing both a new string is made.
  if (auto* text = std::get_if<String>(&slot)) {
    text->assign(Text);
  } else if (col < FSpareText.size()) {
    String& spare = FSpareText[col];
    spare.assign(Text);
    slot = std::move(spare);
  } else {
    slot = String(Text);
  }
  FModified = true;
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// Unlike SetFieldValue this ignores ReadOnly, leaves FModified alone and sends no event. It fills
// the link fields of a new detail record, which must not count as a change by the user. The field
// must be bound.
void TDataSet::SetPendingValue(TField* Field, const nvk::rtl::Variant& V) {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    DatabaseError(u"Dataset not in edit or insert mode");
  const size_t col = static_cast<size_t>(Field->FFieldNo - 1);
  const auto& c = FStore->Columns()[col];
  Value v;
  if (!ToValue(V, c.kind, c.type, v))
    throw nvk::rtl::EConvertError(u"'" + (V.IsArray() ? String(u"array") : V.AsString()) +
                                  u"' is not a valid value for field '" + Field->FieldName() +
                                  u"'");
  FPending[col] = std::move(v);
}

void TDataSet::Post() {
  CheckActive();
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
    DatabaseError(u"Dataset not in edit or insert mode");
  // Links write back what they still hold before the required fields are checked. A missing value
  // raises with the state and FPending untouched, so the record can be completed and posted again.
  DataEvent(TDataEvent::deUpdateRecord);
  for (TField* f : *FFields)
    if (f->Required() && f->FFieldNo > 0 &&
        std::holds_alternative<std::monostate>(FPending[static_cast<size_t>(f->FFieldNo - 1)]))
      DatabaseError(u"Field '" + f->FieldName() + u"' must have a value");
  uint32_t* block = FStore->Encode(FPending);
  size_t pos;
  // A record added to an unfiltered range moves the range's bounds by one
  // at most: one comparison with the key instead of searching it again.
  bool range_follows = false;
  if (FState == TDataSetState::dsInsert) {
    // The place for a record when no index decides it: the end for Append, or the position of the
    // formerly current record for Insert. In a range starting at 10, an insert at view position 2
    // goes to order position 12.
    size_t natural = FStore->Count();
    if (!FStore->HasIndex() && !FPendingAppend && FCurBeforeInsert >= 0 &&
        FCurBeforeInsert < ViewCount())
      natural = ViewToOrder(FCurBeforeInsert);
    // Has to be worked out before Insert, while FRangeVersion can still be compared with the
    // store. The bounds must be exact for the current key, and a filter rules the short way out
    // because its position list would need changing too.
    range_follows = FHasRange && FRangeMatchable && FRangeSameKey && !FFilterActive &&
                    FRangeVersion == FStore->Version() && FRangeSize > 0;
    // A new record of a range usually goes right after it.
    pos = FStore->Insert(block, natural, FRangeHi);
  } else {
    // The new values may sort elsewhere, so the position is taken from the result and not from the
    // cursor.
    pos = FStore->Replace(ViewToOrder(FCur), block);
  }
  // The pending texts keep their room (up to a few kilobytes) for the next
  // record's.
  if (FSpareText.size() != FPending.size()) FSpareText.resize(FPending.size());
  for (size_t c = 0; c < FPending.size(); ++c)
    if (auto* text = std::get_if<String>(&FPending[c]); text != nullptr && text->capacity() <= 4096)
      FSpareText[c] = std::move(*text);
  FPending.clear();
  FState = TDataSetState::dsBrowse;
  FModified = false;
  if (range_follows) {
    // For the bounds 10 to 15: a record sorting before the key shifts them to 11 to 16, one equal
    // to it widens them to 10 to 16, and one after it leaves them alone.
    const int c = FStore->CompareBlockToKey(block, FRangeKey.get(), FRangeSize);
    if (c < 0) ++FRangeLo;
    if (c <= 0) ++FRangeHi;
    FRangeVersion = FStore->Version();
  } else {
    RefreshView();
  }
  int count = ViewCount();
  // The posted record may lie outside the range or fail the filter. The cursor then goes to the
  // next record in the view, or to the last one: in a view of 3, a result of 3 becomes 2.
  FCur = count == 0 ? -1 : std::min(OrderToView(pos), count - 1);
  FBof = FEof = count == 0;
  DataEvent(TDataEvent::deUpdateState);
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Cancel() {
  if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
  bool inserting = FState == TDataSetState::dsInsert;
  FPending.clear();
  FState = TDataSetState::dsBrowse;
  FModified = false;
  int count = ViewCount();
  // An insert goes back to the record that was current before it, while an edit never moved the
  // cursor. The two checks below keep the position within the view, or at -1 if the view is empty.
  if (inserting) FCur = FCurBeforeInsert;
  if (FCur >= count) FCur = count - 1;
  if (count > 0 && FCur < 0) FCur = 0;
  FBof = FEof = count == 0;
  DataEvent(TDataEvent::deUpdateState);
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not in the store yet, so deleting it just means dropping it. An
  // edit in progress is discarded below and then its stored record is erased.
  if (FState == TDataSetState::dsInsert) return Cancel();
  if (ViewCount() == 0 || FCur < 0)
    DatabaseError(u"Cannot perform this operation on an empty dataset");
  if (FState == TDataSetState::dsEdit) {
    FPending.clear();
    FState = TDataSetState::dsBrowse;
    FModified = false;
    DataEvent(TDataEvent::deUpdateState);
  }
  FStore->Erase(ViewToOrder(FCur));
  RefreshView();
  int count = ViewCount();
  // The cursor keeps its position, which now holds the following record. After the last of 5
  // records is deleted it steps back from 4 to 3, and after the sole record to -1.
  if (FCur >= count) FCur = count - 1;
  FBof = count == 0;
  FEof = count == 0;
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::AppendRecord(const nvk::rtl::VariantArray& Values) {
  CheckActive();
  if (Values.size() > static_cast<size_t>(FieldCount()))
    DatabaseError(u"Too many values: the dataset has " + nvk::rtl::IntToStr(FieldCount()) +
                  u" fields");
  Append();
  try {
    for (size_t i = 0; i < Values.size(); ++i) {
      // An Empty value leaves the field as DoOnNewRecord set it, so a detail record keeps the link
      // value from its master. Null is not skipped.
      if (Values[i].IsEmpty()) continue;
      FFields->Fields(static_cast<int>(i))->SetAsVariant(Values[i]);
    }
    Post();
  } catch (...) {
    // If the error came from a listener after the record was stored, the state is already browse
    // and Cancel does nothing.
    Cancel();
    throw;
  }
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
    // Links may still hand over changes here, so FModified is looked at only afterwards. Post can
    // raise, for example on a missing required value, and that stops the caller before it moves or
    // rebuilds anything.
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (FModified)
      Post();
    else
      Cancel();
  }
}

// --- TDataSet: Locate and filter

bool TDataSet::Locate(const String& KeyFields, const nvk::rtl::Variant& KeyValues,
                      TLocateOptions Options) {
  CheckActive();
  CheckBrowseMode();
  std::vector<TField*> fields;
  for (const String& name : SplitNames(KeyFields)) fields.push_back(FieldByName(name));
  if (fields.empty()) DatabaseError(u"Field '" + KeyFields + u"' not found");
  std::vector<nvk::rtl::Variant> values;
  if (KeyValues.IsArray())
    values = KeyValues.AsArray();
  else
    values.push_back(KeyValues);
  if (values.size() != fields.size())
    DatabaseError(u"Locate: " + nvk::rtl::IntToStr(static_cast<int64_t>(fields.size())) +
                  u" key fields, " + nvk::rtl::IntToStr(static_cast<int64_t>(values.size())) +
                  u" key values");
  const bool fold = Options.Contains(TLocateOption::FoldAccents);
  const bool nocase = Options.Contains(TLocateOption::loCaseInsensitive) || fold;
  const bool partial = Options.Contains(TLocateOption::loPartialKey);
  auto lower = [fold](std::u16string_view text) {
    return fold ? detail::FoldAccentsAndCase(text) : nvk::rtl::LowerCase(text);
  };
  // Each key as the field's stored value; text keys folded for loCaseInsensitive.
  struct Key {
    size_t col;
    ColKind kind;
    CellView want;
    Value holder;
  };
  // Sized once and not grown again, because the want of a text key may point into the holder
  // beside it. The key is lowered before that view is taken.
  std::vector<Key> keys(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    Key& k = keys[i];
    k.col = static_cast<size_t>(fields[i]->FFieldNo - 1);
    const auto& c = FStore->Columns()[k.col];
    k.kind = c.kind;
    if (!ToValue(values[i], c.kind, c.type, k.holder))
      throw nvk::rtl::EConvertError(u"'" + values[i].AsString() +
                                    u"' is not a valid value for field '" + fields[i]->FieldName() +
                                    u"'");
    if (nocase && c.kind == ColKind::Text)
      if (auto* s = std::get_if<String>(&k.holder)) *s = lower(*s);
    k.want = detail::ViewOf(k.holder, c.kind);
  }
  const size_t ncols = FStore->ColumnCount();
  const int count = ViewCount();
  const auto& order = FStore->Order();
  // Searches the view record by record in its order and stops at the first match, so records
  // hidden by a range or filter are not found and the index is not used.
  for (int p = 0; p < count; ++p) {
    const uint32_t* block = FStore->Block(order.At(ViewToOrder(p)));
    bool match = true;
    for (const Key& k : keys) {
      CellView have = RecordStore::Read(block, ncols, k.col, k.kind);
      // Null matches null and nothing else, with loPartialKey too. For text, a partial key
      // compares just the leading part: "Sm" finds "Smith".
      if (have.null || k.want.null) {
        match = have.null == k.want.null;
      } else if (k.kind == ColKind::Text) {
        String folded;
        std::u16string_view h = have.text;
        if (nocase) {
          folded = lower(h);
          h = folded;
        }
        match = partial ? h.substr(0, k.want.text.size()) == k.want.text : h == k.want.text;
      } else {
        match = detail::CompareCells(have, k.want) == 0;
      }
      if (!match) break;
    }
    if (match) {
      int distance = p - FCur;
      FCur = p;
      FBof = FEof = false;
      DataEvent(TDataEvent::deDataSetScroll, distance);
      return true;
    }
  }
  // The cursor and its flags stay where they were, and no event is sent.
  return false;
}

void TDataSet::SetFilter(const String& Value) {
  std::unique_ptr<detail::FilterExpr> parsed;
  // Parsing, and binding while the filter is in use, come before any member changes, so a bad
  // expression or unknown field leaves the old filter in force. Blank text gives no filter at all.
  // On a closed or unfiltered dataset, binding waits for OpenCursor or SetFiltered.
  if (!nvk::rtl::Trim(Value).empty()) parsed = detail::FilterExpr::Parse(Value);
  if (Active() && FFiltered) {
    CheckBrowseMode();
    if (parsed) parsed->Bind(*FFields);
  }
  FFilterText = Value;
  FFilter = std::move(parsed);
  if (Active() && FFiltered) {
    FFilterActive = FFilter != nullptr;
    RefreshView();
    First();
  }
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Value == FFilterOptions) return;
  if (Active() && FFilterActive) CheckBrowseMode();
  FFilterOptions = Value;
  if (Active() && FFilterActive) {
    RefreshView();
    First();
  }
}

void TDataSet::SetFiltered(bool Value) {
  if (Value == FFiltered) return;
  if (Active()) {
    CheckBrowseMode();
    // Bound before FFiltered is set: a filter naming an unknown field raises here and the dataset
    // stays unfiltered.
    if (Value && FFilter) FFilter->Bind(*FFields);
  }
  FFiltered = Value;
  if (Active()) {
    FFilterActive = FFiltered && FFilter != nullptr;
    RefreshView();
    First();
  }
}

// --- TDataSet: fields, order and range

TField* TDataSet::FieldByName(std::u16string_view FieldName) const {
  return FFields->FieldByName(FieldName);
}

TField* TDataSet::FindField(std::u16string_view FieldName) const {
  return FFields->FindField(FieldName);
}

void TDataSet::SetFieldDefs(TFieldDefs* Value) {
  if (Value != nullptr) FFieldDefs->Assign(*Value);
}

void TDataSet::FieldListChanged() {
  // A new stamp makes TMasterDataLink::Fields look its names up again instead of using field
  // pointers from the former list.
  FFieldsVersion = detail::NextStamp();
  if (!IsDestroying() && Active()) DataEvent(TDataEvent::deLayoutChange);
}

void TDataSet::SetOrderFieldNames(const String& Names) {
  if (Names == FOrderNames) return;
  if (!Active()) {
    // While closed the names are stored unchecked; OpenCursor looks them up and raises on an
    // unknown one.
    FOrderNames = Names;
    return;
  }
  CheckBrowseMode();
  uint32_t current = 0;
  bool has_current = FCur >= 0 && FCur < ViewCount();
  // Remembers the record by its id in the store, since its position means nothing under the new
  // order. It is looked for again below, one record after another.
  if (has_current) current = FStore->Order().At(ViewToOrder(FCur));
  String old = FOrderNames;
  FOrderNames = Names;
  try {
    BuildOrder();
  } catch (...) {
    FOrderNames = old;
    throw;
  }
  // The key was made for the columns of the old index, so the range goes with it. TClientDataSet
  // calls MasterChanged after reordering to set it again.
  FHasRange = false;
  RefreshView();
  int count = ViewCount();
  FCur = count > 0 ? 0 : -1;
  if (has_current) {
    const auto& order = FStore->Order();
    for (int p = 0; p < count; ++p)
      if (order.At(ViewToOrder(p)) == current) {
        FCur = p;
        break;
      }
  }
  FBof = FEof = count == 0;
  DataEvent(TDataEvent::deDataSetChange);
}

size_t TDataSet::OrderFieldCount() const noexcept {
  return FStore ? FStore->KeyColumns().size() : 0;
}

void TDataSet::CheckRangeSize(size_t Count) const {
  if (Count > OrderFieldCount())
    DatabaseError(u"A range of " + nvk::rtl::IntToStr(static_cast<int64_t>(Count)) +
                  u" fields needs as many index fields, and the index has " +
                  nvk::rtl::IntToStr(static_cast<int64_t>(OrderFieldCount())));
}

void TDataSet::SetRange(const nvk::rtl::VariantArray& Values) {
  CheckActive();
  const size_t n = Values.size();
  CheckRangeSize(n);
  // The key is converted and encoded once; every refresh of the range then
  // costs two searches of the index. The values' vector is the last call's
  // (a detail takes a range at every move of its master).
  const auto& keys = FStore->KeyColumns();
  std::vector<Value> key = std::move(FRangeValues);
  key.resize(n);
  bool matchable = true;
  for (size_t j = 0; j < n && matchable; ++j) {
    const auto& col = FStore->Columns()[keys[j]];
    // Stops at the first value that does not convert. No record can hold such a value, so the
    // range shows nothing instead of raising.
    matchable = ToValue(Values[j], col.kind, col.type, key[j]);
  }
  decltype(FRangeKey) block{
      matchable ? RecordStore::Encode(FStore->KeyKinds().data(), n, key.data()) : nullptr,
      &RecordStore::FreeBlock};
  FRangeValues = std::move(key);
  // The same key as before lets the search try the old bounds first.
  const size_t bytes = RecordStore::BlockBytes(block.get(), n);
  // Two keys are the same if their encoded blocks match byte for byte. FHasRange must also hold,
  // because without a range RefreshView has set the bounds to the whole order and they say nothing
  // about the old key.
  FRangeSameKey = FRangeSameKey && FHasRange && matchable && FRangeMatchable && n == FRangeSize &&
                  bytes == RecordStore::BlockBytes(FRangeKey.get(), n) &&
                  (bytes == 0 || std::memcmp(block.get(), FRangeKey.get(), bytes) == 0);
  FRangeKey = std::move(block);
  FRangeMatchable = matchable;
  FRangeSize = n;
  FHasRange = true;
  RefreshView();
  First();
}

void TDataSet::SetEmptyRange() {
  CheckActive();
  // A range over a key no record can hold: RefreshView finds it empty.
  FRangeKey.reset();
  FRangeMatchable = false;
  FRangeSameKey = false;
  // RefreshView looks at FRangeMatchable only for a range of at least one field; with a size of 0
  // every record would show.
  FRangeSize = 1;
  FHasRange = true;
  RefreshView();
  First();
}

void TDataSet::CancelRange() {
  CheckActive();
  FHasRange = false;
  FRangeSize = 0;
  RefreshView();
  First();
}

void TDataSet::SetOrderPendingValue(size_t Index, const nvk::rtl::Variant& V) {
  // Index counts the key columns and must be below OrderFieldCount(). The field is found by its
  // number, so key column 2 of the store belongs to the field with FFieldNo 3; if no field is
  // bound to the column, nothing happens.
  const size_t col = FStore->KeyColumns()[Index];
  for (TField* f : *FFields)
    if (f->FFieldNo == static_cast<int>(col) + 1) return SetPendingValue(f, V);
}

// --- TDataSet: links and events

void TDataSet::AddDataSource(TDataSource* Source) {
  if (std::find(FDataSources.begin(), FDataSources.end(), Source) == FDataSources.end())
    FDataSources.push_back(Source);
}

void TDataSet::RemoveDataSource(TDataSource* Source) noexcept {
  auto it = std::find(FDataSources.begin(), FDataSources.end(), Source);
  if (it != FDataSources.end()) FDataSources.erase(it);
}

TDataSource* TDataSet::DataSources(int Index) const {
  if (Index < 0 || Index >= DataSourceCount())
    throw nvk::rtl::EListError(u"List index out of bounds (" + nvk::rtl::IntToStr(Index) + u")");
  return FDataSources[static_cast<size_t>(Index)];
}

void TDataSet::GetDetailDataSets(nvk::rtl::TList* List) const {
  List->Clear();
  std::vector<std::pair<uint64_t, TDataSet*>> details;
  for (TDataSource* s : FDataSources)
    for (TDataLink* l : s->FDataLinks)
      if (TDataSet* d = l->GetDetailDataSet()) details.emplace_back(l->LinkOrder(), d);
  // The details were gathered source by source; sorting by the stamp puts them in the order in
  // which their links were attached.
  std::stable_sort(details.begin(), details.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& d : details) List->Add(d.second);
}

// Climbs from the data source to its dataset, from there to that dataset's own master source, and
// so on, looking for this dataset. If A is a detail of B, B finds itself when asked about a source
// over A, which is how SetMasterSource refuses the loop.
bool TDataSet::IsLinkedTo(const TDataSource* DataSource) const {
  // Bounded, in case a chain was closed behind our back.
  for (int guard = 0; DataSource != nullptr && guard < 100000; ++guard) {
    const TDataSet* ds = DataSource->DataSet();
    if (ds == nullptr) return false;
    if (ds == this) return true;
    DataSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::TellDataSources(TDataEvent Event, intptr_t Info) {
  // A listener may attach or detach data sources: each one is told once,
  // in list order, as long as it is still in the list.
  for (size_t i = 0; i < FDataSources.size(); ++i) {
    TDataSource* s = FDataSources[i];
    s->DataEvent(Event, Info);
    // The list changed during the call. If the source has moved, counting goes on from its new
    // place; if it is gone, the next one has slid into its slot and i steps back. At slot 0 that
    // wraps around, and the loop's increment brings it back to 0.
    if (i >= FDataSources.size() || FDataSources[i] != s) {
      auto it = std::find(FDataSources.begin(), FDataSources.end(), s);
      i = it == FDataSources.end() ? i - 1 : static_cast<size_t>(it - FDataSources.begin());
    }
  }
}

void TDataSet::EnableControls() {
  // Calls nest: the one that brings the count to zero sends a single state event and a single
  // refresh for whatever is pending. A surplus call does nothing.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0 && FEventsPending) {
    FEventsPending = false;
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
  }
}

namespace detail {

// Stamps start at 1 and rise across all datasets and links, from any thread, so two objects do not
// get the same one. They serve both as field list versions and as the order of links.
uint64_t NextStamp() noexcept {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

void DatabaseError(const String& message) { throw nvk::rtl::EDatabaseError(message); }

std::vector<String> SplitNames(std::u16string_view names) {
  std::vector<String> out;
  size_t start = 0;
  // Parts are trimmed and empty ones dropped: "A;;B" gives A and B. With the end taken as 4 for
  // the last part, start becomes 5 and the loop ends; an empty text runs once and gives an empty
  // list.
  while (start <= names.size()) {
    size_t end = names.find(u';', start);
    if (end == std::u16string_view::npos) end = names.size();
    String part = nvk::rtl::Trim(names.substr(start, end - start));
    if (!part.empty()) out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

}  // namespace detail

}  // namespace nvk::db
