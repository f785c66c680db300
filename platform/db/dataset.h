#pragma once
// Datasets and their links: TDataSet (an in-memory dataset with a cursor,
// states, filters and ordered storage), TDataSource and TDataLink, through
// which controls and detail datasets follow a dataset's moves and changes.

#include <nvk/db/fields.h>
#include <nvk/rtl/component.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace nvk::db {

class TDataSource;
class TDataLink;

namespace detail {
class RecordStore;
class FilterExpr;
struct CellView;
struct Value;
}  // namespace detail

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// FoldAccents is our own: text compares with accents and letter case folded
// (detail::FoldAccentsAndCase), so "JOSE" finds "José" and "acao" "Ação";
// with loPartialKey it is the folded key that must start the folded value.
enum class TLocateOption { loCaseInsensitive, loPartialKey, FoldAccents };

// A set of locate options: TLocateOptions{TLocateOption::loPartialKey}.
class TLocateOptions {
 public:
  TLocateOptions() = default;
  TLocateOptions(std::initializer_list<TLocateOption> options) {
    for (TLocateOption o : options) Include(o);
  }
  bool Contains(TLocateOption o) const noexcept { return (bits_ & Bit(o)) != 0; }
  void Include(TLocateOption o) noexcept { bits_ |= Bit(o); }
  void Exclude(TLocateOption o) noexcept { bits_ &= ~Bit(o); }

 private:
  static unsigned Bit(TLocateOption o) noexcept { return 1u << static_cast<unsigned>(o); }
  unsigned bits_ = 0;
};

// How a filter compares text. FoldAccents (our own) compares text with
// accents and letter case folded, in comparisons, LIKE and IN alike, so
// "Nome = 'JOSE'" passes "José" and "Nome LIKE 'acao%'" passes "Ação Social".
enum class TFilterOption { FoldAccents };

class TFilterOptions {
 public:
  TFilterOptions() = default;
  TFilterOptions(std::initializer_list<TFilterOption> options) {
    for (TFilterOption o : options) Include(o);
  }
  bool Contains(TFilterOption o) const noexcept { return (bits_ & Bit(o)) != 0; }
  void Include(TFilterOption o) noexcept { bits_ |= Bit(o); }
  void Exclude(TFilterOption o) noexcept { bits_ &= ~Bit(o); }
  bool operator==(const TFilterOptions&) const = default;

 private:
  static unsigned Bit(TFilterOption o) noexcept { return 1u << static_cast<unsigned>(o); }
  unsigned bits_ = 0;
};

// What a dataset tells its data sources, and they their links.
enum class TDataEvent {
  deFieldChange,      // a field of the current record got a new value (info: the field)
  deRecordChange,     // the current record changed as a whole
  deDataSetChange,    // records or their order changed; the cursor may be anywhere
  deDataSetScroll,    // the cursor moved (info: the distance)
  deLayoutChange,     // the fields changed
  deUpdateState,      // the state changed (opened, closed, edit, insert, browse)
  deCheckBrowseMode,  // the dataset is about to leave edit mode: post pending edits
  deUpdateRecord,     // the pending record is about to be posted: store control values
};

// A dataset of records in memory, with a cursor over the visible records.
//
// Records live in the dataset while it exists: Close keeps them and Open
// shows them again as long as the fields are the same; an Open with other
// fields (or the first Open) starts without records. Fields are the ones
// attached before opening (TField::SetDataSet) or, when there are none,
// default fields made from FieldDefs, which Close frees again. A dataset
// without fields opens too and holds records without values.
//
// The visible records are those of the master range (a detail's records of
// its master's current record, see TClientDataSet) that pass the filter, in
// the order of the index (arrival order without one). RecordCount, RecNo,
// navigation and Locate see only these.
//
// Cursor: First moves to the first visible record; Next past the last one
// stays on it and sets Eof, Prior before the first sets Bof. On a dataset
// without visible records Bof and Eof are both true right after Open or
// First. Moving in dsEdit or dsInsert posts the pending record first.
//
// Errors: every operation but Close and the field list on a closed dataset
// raises EDatabaseError "Cannot perform this operation on a closed dataset".
//
// The dataset tells its data sources of every move and change (and so the
// detail datasets linked to it) unless DisableControls is in force.
class TDataSet : public nvk::rtl::TComponent {
 public:
  explicit TDataSet(nvk::rtl::TComponent* AOwner = nullptr);
  // Tells its data sources first (they then hold no dataset), leaves the
  // data source of its master, frees its fields and records. Raises nothing.
  ~TDataSet() override;

  // --- opening and state
  void Open() { SetActive(true); }
  // Discards a record being edited or inserted.
  void Close() { SetActive(false); }
  bool Active() const noexcept { return FState != TDataSetState::dsInactive; }
  void SetActive(bool Value);
  TDataSetState State() const noexcept { return FState; }

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to Distance records (negative: backwards) and gives how far it
  // moved; running into an end sets Eof or Bof.
  int MoveBy(int Distance);
  bool Eof() const;
  bool Bof() const;
  // The position of the current record among the visible ones, from 1;
  // 0 when there are none, -1 while a new record is being inserted.
  int RecNo() const;
  // Moves to the record at that position; raises EDatabaseError "Record
  // number N is out of range (1 to M)" for other values.
  void SetRecNo(int Value);
  // The number of visible records (a record being inserted not counted).
  int RecordCount() const;
  bool IsEmpty() const;

  // --- editing
  // A new record at the end of the visible records; its fields are null
  // except those its master link sets.
  void Append();
  // A new record before the current one (in arrival order; an index places it
  // by its key when it is posted).
  void Insert();
  // Starts editing the current record; on a dataset without visible records
  // it inserts one instead, as the framework does.
  void Edit();
  // Stores the record being edited or inserted; raises EDatabaseError
  // "Dataset not in edit or insert mode" in dsBrowse, and "Field 'X' must
  // have a value" for a required field left null (the record stays pending).
  void Post();
  // Drops the pending changes; nothing in dsBrowse.
  void Cancel();
  // Deletes the current record (cancels a pending insert); raises
  // EDatabaseError "Cannot perform this operation on an empty dataset".
  void Delete();
  // Appends a record with the values in field order and posts it. Null
  // clears a field, Empty leaves it as it is. Raises EDatabaseError "Too
  // many values: the dataset has N fields"; on any error the record is
  // cancelled.
  void AppendRecord(const nvk::rtl::VariantArray& Values);
  void AppendRecord(std::initializer_list<nvk::rtl::Variant> Values) {
    AppendRecord(nvk::rtl::VariantArray(Values));
  }
  // Posts a pending record (dsEdit, dsInsert); nothing in dsBrowse.
  void CheckBrowseMode();
  bool Modified() const noexcept { return FModified; }

  // Moves to the first visible record whose key fields (names separated by
  // ";") hold the key values: one value for one field, an array of values
  // for several. loCaseInsensitive and loPartialKey (a prefix) apply to text
  // fields. Gives false and stays where it was when no record matches.
  // Raises EDatabaseError "Field 'X' not found" and, for a count of values
  // that differs from the count of fields, "Locate: 2 key fields, 1 key values".
  bool Locate(const nvk::rtl::String& KeyFields, const nvk::rtl::Variant& KeyValues,
              TLocateOptions Options);

  // --- filter
  // An expression over field names: comparisons (= <> < > <= >=), AND, OR,
  // NOT, parentheses, IS [NOT] NULL, [NOT] LIKE with % and _, [NOT] IN (...),
  // 'text' (a doubled quote inside), numbers, TRUE, FALSE, names in brackets
  // ([Nome Cliente]) when they hold blanks, UPPER(...) and LOWER(...).
  // Keywords ignore letter case, text comparisons do not. A comparison with
  // null is unknown, and a record passes only when its filter is true.
  // SetFilter raises EDatabaseError "Filter expression error at position N:
  // <what>" for a malformed text and keeps the former filter; an unknown
  // field name raises "Field 'X' not found" when the filter takes effect
  // (Filtered on an open dataset).
  const nvk::rtl::String& Filter() const noexcept { return FFilterText; }
  void SetFilter(const nvk::rtl::String& Value);
  bool Filtered() const noexcept { return FFiltered; }
  void SetFiltered(bool Value);
  // Takes effect at once on an open, filtered dataset (the cursor goes to
  // the first record that passes).
  TFilterOptions FilterOptions() const noexcept { return FFilterOptions; }
  void SetFilterOptions(TFilterOptions Value);

  // --- fields
  // The field of that name (letter case ignored); raises EDatabaseError
  // "Field 'X' not found".
  TField* FieldByName(std::u16string_view FieldName) const;
  // The field of that name, or null.
  TField* FindField(std::u16string_view FieldName) const;
  int FieldCount() const noexcept { return FFields->Count(); }
  // The dataset's own objects; the dataset frees them.
  TFields* Fields() const noexcept { return FFields.get(); }
  TFieldList* FieldList() const noexcept { return FFieldList.get(); }
  // Changes with every change of the field list (a field added, removed,
  // moved or renamed); no two lists of any datasets share one.
  uint64_t FieldsVersion() const noexcept { return FFieldsVersion; }
  TFieldDefs* FieldDefs() const noexcept { return FFieldDefs.get(); }
  // Copies Value's definitions (it does not take Value).
  void SetFieldDefs(TFieldDefs* Value);

  // --- links
  // Clears List, then fills it with the datasets linked to this one as
  // details (their master source is a data source over this dataset), in
  // the order in which they were linked. The caller owns List; the
  // datasets stay the caller's.
  void GetDetailDataSets(nvk::rtl::TList* List) const;
  // Suspends the telling of moves and changes to data sources (and so to
  // details, which then do not follow) until as many EnableControls; the last
  // EnableControls tells of a change when anything happened meanwhile.
  void DisableControls() noexcept { ++FDisableCount; }
  void EnableControls();
  bool ControlsDisabled() const noexcept { return FDisableCount > 0; }
  // The data sources over this dataset, in the order they attached.
  int DataSourceCount() const noexcept { return static_cast<int>(FDataSources.size()); }
  TDataSource* DataSources(int Index) const;

  // Our own, for readers that load one dataset's records in pieces, each
  // into a dataset of its own, and then join them: moves every record of
  // `source` after this dataset's records, as if each had been appended and
  // posted here in the order it arrived in `source` (an index places it
  // after the records of equal key); nothing is copied, and `source` is
  // left empty. The cursor ends where that last Post would leave it, and the
  // data sources are told as Post tells them. Raises EDatabaseError when
  // either dataset is not open in dsBrowse, or their fields (names, types,
  // order) or order fields differ.
  void TakeRecords(TDataSet& source);

 protected:
  // Order of the records by the fields named (";"-separated), or arrival
  // order when Names is empty; records with equal keys keep the order in
  // which they took their key. Applied now when open, else at Open.
  void SetOrderFieldNames(const nvk::rtl::String& Names);
  // The number of fields of the order, once open.
  size_t OrderFieldCount() const noexcept;
  // Sets the Index-th order field of the pending record (converted to the
  // field's kind; EConvertError when it does not convert), telling no one.
  void SetOrderPendingValue(size_t Index, const nvk::rtl::Variant& Value);
  // Shows only the records whose first Values.size() order fields equal
  // Values (converted to those fields' kinds; Null and Empty match null),
  // and moves to the first of them. REQUIRES: open, and no more values
  // than order fields.
  void SetRange(const nvk::rtl::VariantArray& Values);
  // Raises EDatabaseError when a range of Count values does not fit the order.
  void CheckRangeSize(size_t Count) const;
  // Shows no record at all until the next SetRange or CancelRange.
  void SetEmptyRange();
  // Shows all records again and moves to the first.
  void CancelRange();
  // Drops every record (the dataset stays as it is, open or closed).
  void ClearRecords();
  // The data source of this dataset's master, if any (for loop checks).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Called once the new record of Append or Insert is ready.
  virtual void DoOnNewRecord() {}
  // Called at the end of a successful Open.
  virtual void DoAfterOpen() {}
  // Called before Close unbinds the fields.
  virtual void DoBeforeClose() {}
  // Tells the data sources (unless controls are disabled).
  void DataEvent(TDataEvent Event, intptr_t Info = 0) {
    if (IsDestroying()) return;
    if (FDisableCount > 0) {
      FEventsPending = true;
      return;
    }
    TellDataSources(Event, Info);
  }
  // Raises "Cannot perform this operation on a closed dataset" / "... on an
  // open dataset".
  void CheckActive() const;
  void CheckInactive() const;
  // True when DataSource serves this dataset or a master of it, directly
  // or further up the chain of masters.
  bool IsLinkedTo(const TDataSource* DataSource) const;
  // Sets a field's value in the pending record without telling anyone.
  void SetPendingValue(TField* Field, const nvk::rtl::Variant& Value);

 private:
  friend class TField;
  friend class TFields;
  friend class TDataSource;
  friend class TMasterDataLink;

  void OpenCursor();
  void CloseCursor() noexcept;
  void BindFields();
  void BuildOrder();
  void RefreshView();
  int ViewCount() const;
  // Position in the active order of the visible record at Pos.
  size_t ViewToOrder(int Pos) const;
  int OrderToView(size_t OrderPos) const;
  const uint32_t* CurrentBlob() const;
  const uint32_t* LookUpBlob() const;  // CurrentBlob when FBlockSeen is not it
  // Of the records after `block`, at order position `at`; without a filter.
  void PrefetchAhead(const uint32_t* block, size_t at) const;
  void BeginNewRecord(bool Append);
  void TellDataSources(TDataEvent Event, intptr_t Info);
  void SetFieldValue(TField* Field, detail::Value Value);
  // SetFieldValue of non-empty text, copied into the pending slot.
  void SetFieldText(TField* Field, std::u16string_view Text);
  detail::CellView FieldCell(const TField* Field) const;
  // FieldCell(Field).text, without the cell: the read of every field of a
  // walk.
  std::u16string_view FieldText(const TField* Field) const;
  void FieldListChanged();
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source) noexcept;

  std::unique_ptr<TFields> FFields;
  std::unique_ptr<TFieldList> FFieldList;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::vector<TDataSource*> FDataSources;

  TDataSetState FState = TDataSetState::dsInactive;
  std::unique_ptr<detail::RecordStore> FStore;
  nvk::rtl::String FOrderNames;
  uint64_t FFieldsVersion = 0;  // changes with every change of the field list

  // View: a range of the active order, filtered or not.
  bool FHasRange = false;
  size_t FRangeSize = 0;  // the number of key fields the range compares
  std::unique_ptr<uint32_t, void (*)(uint32_t*)> FRangeKey{nullptr, nullptr};
  std::vector<detail::Value> FRangeValues;  // SetRange's, kept for their room
  bool FRangeMatchable = false;             // the values convert to the key's kinds
  bool FRangeSameKey = false;               // FRangeLo/Hi were found for this key
  uint64_t FRangeVersion = 0;               // the store's version they were found at
  size_t FRangeLo = 0, FRangeHi = 0;
  std::vector<uint32_t> FFilteredPos;  // order positions passing the filter
  TFilterOptions FFilterOptions;
  bool FFilterActive = false;

  int FCur = -1;  // view position of the current record, -1 when none
  bool FBof = true, FEof = true;
  uint64_t FViewVersion = 0;  // changes with every RefreshView

  // The current record's block as last looked up (CurrentBlob): a walk
  // reads every field of a record, and finding the record in the order
  // for each field cost more than reading the field. It holds while the
  // position, the view and the store's version are those it was found at.
  struct BlockSeen {
    const uint32_t* block = nullptr;
    int cur = -1;
    uint64_t view = 0, store = 0;
  };
  mutable BlockSeen FBlockSeen;

  // Pending record (dsEdit, dsInsert).
  std::vector<detail::Value> FPending;
  // By column: the text of the last posted record, kept for its room, which
  // the next record's text set from a view takes over.
  std::vector<nvk::rtl::String> FSpareText;
  bool FPendingAppend = false;
  int FCurBeforeInsert = -1;
  bool FModified = false;

  nvk::rtl::String FFilterText;
  bool FFiltered = false;
  std::unique_ptr<detail::FilterExpr> FFilter;

  int FDisableCount = 0;
  bool FEventsPending = false;
};

// A link from a control or a detail dataset to a data source: it is told of
// every event of the data source's dataset. Destroying a link detaches it.
class TDataLink : public nvk::rtl::TObject {
 public:
  TDataLink();
  ~TDataLink() override;

  TDataSource* DataSource() const noexcept { return FDataSource; }
  // Attaches to ADataSource (null detaches). Does not take ownership.
  void SetDataSource(TDataSource* ADataSource);
  // The data source's dataset, or null.
  TDataSet* DataSet() const;
  // True when the data source has an open dataset.
  bool Active() const noexcept { return FActive; }
  // The dataset this link makes follow its data source (a detail), or null.
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }
  // A number that orders links by the moment they attached.
  uint64_t LinkOrder() const noexcept { return FLinkOrder; }

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  // Default: RecordChanged(nullptr).
  virtual void DataSetChanged();
  // Default: DataSetChanged().
  virtual void DataSetScrolled(int Distance);
  // Default: DataSetChanged().
  virtual void LayoutChanged();
  // Field: the field that changed, or null for the whole record.
  virtual void RecordChanged(TField* Field);
  virtual void CheckBrowseMode() {}
  // Told before the dataset posts: store what controls hold.
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  uint64_t FLinkOrder = 0;
};

// The link that makes a detail dataset follow its master: it resolves the
// master fields (names separated by ";") on the master dataset and calls
// OnMasterChange whenever the master moves, changes, or one of those
// fields changes, and OnMasterDisable when the master closes or goes away.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* ADetail) : FDetail(ADetail) {}
  ~TMasterDataLink() override;

  TDataSet* GetDetailDataSet() const override { return FDetail; }
  const nvk::rtl::String& FieldNames() const noexcept { return FFieldNames; }
  void SetFieldNames(const nvk::rtl::String& Value);
  // The master fields, resolved on the open master (empty otherwise);
  // raises EDatabaseError "Field 'X' not found" for a name it lacks.
  const std::vector<TField*>& Fields();

  // Set by the detail; not called while empty.
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int Distance) override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;

 private:
  TDataSet* FDetail;
  nvk::rtl::String FFieldNames;
  std::vector<TField*> FFields;
  const TDataSet* FResolvedFor = nullptr;
  uint64_t FResolvedVersion = 0;
};

// Serves one dataset to data links (controls and detail datasets). Learns of
// its dataset's destruction and then holds none; when the data source is
// destroyed its links are detached (a detail then has no master).
class TDataSource : public nvk::rtl::TComponent {
 public:
  explicit TDataSource(nvk::rtl::TComponent* AOwner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const noexcept { return FDataSet; }
  // Does not take ownership. Raises EDatabaseError "Circular datalinks are
  // not allowed" when ADataSet is a detail of this data source (at any depth).
  void SetDataSet(TDataSet* ADataSet);
  // The dataset's state, dsInactive without one.
  TDataSetState State() const noexcept;
  int DataLinkCount() const noexcept { return static_cast<int>(FDataLinks.size()); }
  TDataLink* DataLinks(int Index) const;

 protected:
  void Notification(nvk::rtl::TComponent* AComponent, nvk::rtl::TOperation Operation) override;

 private:
  friend class TDataLink;
  friend class TDataSet;
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link) noexcept;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyLinksState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
};

}  // namespace nvk::db
