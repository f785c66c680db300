#pragma once
// TClientDataSet: the in-memory dataset with an index and a master/detail
// link to another dataset through a data source.

#include <nvk/db/dataset.h>
#include <nvk/rtl/string.h>

#include <memory>

namespace nvk::db {

// An in-memory dataset that can be ordered by fields and linked as a detail
// of another dataset.
//
// Master/detail: with MasterSource set to a data source over the master and
// MasterFields naming master fields (";"-separated), the detail shows only
// the records whose leading index fields (IndexFieldNames) equal the master
// fields on the master's current record, pending insert or edit included. It
// follows every move of the master and every change of those master fields,
// and goes to its first record each time; a record being edited in the
// detail is posted first. Without IndexFieldNames the detail is ordered by
// its fields named as the master fields. A record appended to or inserted
// into the detail takes its link fields from the master. While the master is
// closed (or the data source holds no dataset) the detail shows all records;
// while the open master has no current record (it is empty, or its filter
// or range shows nothing) the detail shows none.
// Finding the range costs O(log n) in the detail's size.
//
// The link survives any order of destruction: when the master data source
// is destroyed the detail loses its master link; when the master dataset is
// destroyed the data source holds none and the detail shows all records.
class TClientDataSet : public TDataSet {
 public:
  explicit TClientDataSet(nvk::rtl::TComponent* AOwner = nullptr);
  ~TClientDataSet() override;

  // Builds a new, empty in-memory dataset from FieldDefs (making default
  // fields) or from the fields attached before, and opens it. REQUIRES:
  // closed ("Cannot perform this operation on an open dataset").
  void CreateDataSet();
  // Deletes every record. REQUIRES: open.
  void EmptyDataSet();

  // The fields that order the records, separated by ";" (empty: arrival
  // order). Records with equal keys keep their order of arrival. Raises
  // EDatabaseError "Field 'X' not found" on an open dataset.
  const nvk::rtl::WideString& IndexFieldNames() const noexcept { return FIndexFieldNames; }
  void SetIndexFieldNames(const nvk::rtl::WideString& Value);

  // The data source over the master, or null. Does not take ownership.
  // Raises EDatabaseError "Circular datalinks are not allowed" when Value
  // serves this dataset or one of its details.
  TDataSource* MasterSource() const noexcept;
  void SetMasterSource(TDataSource* Value);
  // The master's fields that the link compares, separated by ";".
  const nvk::rtl::WideString& MasterFields() const noexcept;
  void SetMasterFields(const nvk::rtl::WideString& Value);

 protected:
  TDataSource* GetDataSource() const override { return MasterSource(); }
  void DoOnNewRecord() override;
  void DoAfterOpen() override;
  void Notification(nvk::rtl::TComponent* AComponent, nvk::rtl::TOperation Operation) override;

 private:
  void MasterChanged();
  void MasterDisabled();
  void ApplyOrder();
  bool LinkReady();

  nvk::rtl::WideString FIndexFieldNames;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  bool FLinking = false;
  nvk::rtl::VariantArray FLinkValues;  // MasterChanged's, kept for their room
};

}  // namespace nvk::db
