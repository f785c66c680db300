#pragma once
// TnvkBaseDataSetComponent: a component in front of one dataset (the
// wrapped dataset) that forwards navigation, editing, field and filter
// operations to it, and EnvkDataSetException, raised when it holds none.

#include <nvk/db/dataset.h>
#include <nvk/export/nvk_export.h>
#include <nvk/rtl/component.h>
#include <nvk/rtl/exception.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>

namespace nvkBaseDataSetComponent {

// Raised when a dataset component holds no dataset, with the message
// "FDataSet não está instanciado em " followed by the component's class name.
class NVK_EXPORT EnvkDataSetException : public nvk::rtl::Exception {
 public:
  using Exception::Exception;
};

class TnvkBaseDataSetComponent;

// A class reference of the component family: code holding one, chosen at
// run time, constructs an object of that class with an owner.
class NVK_EXPORT TnvkBaseDataSetComponentClass {
 public:
  virtual ~TnvkBaseDataSetComponentClass() = default;
  // A new object of the class. The caller frees it (the component is in no
  // owner's list, whatever AOwner). Raises EAbstractError for a class
  // without a construction of its own (the base class).
  virtual TnvkBaseDataSetComponent* Create(nvk::rtl::TComponent* AOwner) const = 0;
  // The class name ("TnvkDataSet").
  virtual nvk::rtl::String ClassName() const = 0;
};

// The class reference of a concrete component class T (which has a
// constructor T(nvk::rtl::TComponent* AOwner)).
template <typename T>
class NVK_EXPORT TnvkComponentClassOf final : public TnvkBaseDataSetComponentClass {
 public:
  TnvkBaseDataSetComponent* Create(nvk::rtl::TComponent* AOwner) const override {
    return new T(AOwner);
  }
  nvk::rtl::String ClassName() const override { return nvk::rtl::ClassNameOf(typeid(T)); }
};

// Stands in front of one dataset and forwards to it: every operation and
// property first fetches the dataset with GetDataSet, which raises
// EnvkDataSetException when none is held. The component owns the dataset and
// frees it when destroyed; it also learns of the dataset's destruction by
// anyone else (an owner given to the dataset), after which it holds none and
// frees nothing. Destroying a component that holds no dataset just frees
// the component.
//
// The abstract operations (master link, index, CreateDataSet, EmptyDataSet)
// raise EAbstractError "Abstract Error" unless a concrete class implements
// them. The component's own component name is not used: Name and SetName
// stand for the wrapped dataset's name (SetName overrides the framework's
// virtual SetName, so it names the dataset through any reference).
class NVK_EXPORT TnvkBaseDataSetComponent : public nvk::rtl::TComponent {
 public:
  // Frees the wrapped dataset, if one is still held. Raises nothing.
  ~TnvkBaseDataSetComponent() override;

  // The class reference of this class, whose Create raises EAbstractError.
  static const TnvkBaseDataSetComponentClass& ClassType();
  // The class reference of the object's own class.
  virtual const TnvkBaseDataSetComponentClass& ClassRef() const;

  virtual int GetFieldCount();
  virtual nvk::db::TDataSource* GetMasterDataSource();
  virtual void SetMasterDataSource(nvk::db::TDataSource* Value);
  virtual nvk::rtl::String GetIndexFieldNames();
  virtual nvk::rtl::String GetMasterFields();
  virtual void SetIndexFieldNames(const nvk::rtl::String& Value);
  virtual void SetMasterFields(const nvk::rtl::String& Value);
  virtual void CreateDataSet();
  virtual void EmptyDataSet();

  // The wrapped dataset itself, the same object on every call; raises
  // EnvkDataSetException "FDataSet não está instanciado em <ClassName>".
  nvk::db::TDataSet* GetDataSet() const;

  // --- properties
  nvk::rtl::String IndexFieldNames() { return GetIndexFieldNames(); }
  // The wrapped dataset's component name (hides the component's own).
  const nvk::rtl::String& Name() const { return GetDataSet()->Name(); }
  const nvk::rtl::String& GetName() const { return Name(); }
  // Names the wrapped dataset by the framework's rules for component names.
  void SetName(const nvk::rtl::String& NewName) override;
  nvk::db::TDataSource* MasterSource() { return GetMasterDataSource(); }
  nvk::rtl::String MasterFields() { return GetMasterFields(); }
  int FieldCount() { return GetFieldCount(); }
  int RecordCount() const { return GetDataSet()->RecordCount(); }
  int GetRecordCount() const { return RecordCount(); }
  // The dataset's own objects; the component frees none of them.
  nvk::db::TFieldDefs* FieldDefs() const { return GetDataSet()->FieldDefs(); }
  nvk::db::TFieldDefs* GetFieldDefs() const { return FieldDefs(); }
  void SetFieldDefs(nvk::db::TFieldDefs* Value) { GetDataSet()->SetFieldDefs(Value); }
  bool Active() const { return GetDataSet()->Active(); }
  bool GetActive() const { return Active(); }
  void SetActive(bool Value) { GetDataSet()->SetActive(Value); }
  nvk::db::TFieldList* FieldList() const { return GetDataSet()->FieldList(); }
  nvk::db::TFieldList* GetFieldList() const { return FieldList(); }
  nvk::db::TFields* Fields() const { return GetDataSet()->Fields(); }
  nvk::db::TFields* GetField() const { return Fields(); }
  bool Filtered() const { return GetDataSet()->Filtered(); }
  bool GetFiltered() const { return Filtered(); }
  void SetFiltered(bool Value) { GetDataSet()->SetFiltered(Value); }
  const nvk::rtl::String& Filter() const { return GetDataSet()->Filter(); }
  const nvk::rtl::String& Getfilter() const { return Filter(); }
  void SetFilter(const nvk::rtl::String& Value) { GetDataSet()->SetFilter(Value); }
  nvk::db::TDataSetState State() const { return GetDataSet()->State(); }
  nvk::db::TDataSetState GetState() const { return State(); }
  int RecNo() const { return GetDataSet()->RecNo(); }
  int GetRecNo() const { return RecNo(); }
  void SetRecNo(int Value) { GetDataSet()->SetRecNo(Value); }

  // --- operations, each the wrapped dataset's own
  void Open() { GetDataSet()->Open(); }
  void Close() { GetDataSet()->Close(); }
  void Append() { GetDataSet()->Append(); }
  void Post() { GetDataSet()->Post(); }
  void First() { GetDataSet()->First(); }
  void Prior() { GetDataSet()->Prior(); }
  void Next() { GetDataSet()->Next(); }
  void Last() { GetDataSet()->Last(); }
  void Edit() { GetDataSet()->Edit(); }
  void Insert() { GetDataSet()->Insert(); }
  void Cancel() { GetDataSet()->Cancel(); }
  bool IsEmpty() const { return GetDataSet()->IsEmpty(); }
  bool Eof() const { return GetDataSet()->Eof(); }
  nvk::db::TField* FieldByName(std::u16string_view FieldName) const {
    return GetDataSet()->FieldByName(FieldName);
  }
  // Fills List (which the caller creates and frees) with the wrapped
  // dataset's detail datasets: datasets, never components.
  void GetDetailDataSets(nvk::rtl::TList* List) const { GetDataSet()->GetDetailDataSets(List); }
  void AppendRecord(const nvk::rtl::VariantArray& Values) { GetDataSet()->AppendRecord(Values); }
  void AppendRecord(std::initializer_list<nvk::rtl::Variant> Values) {
    GetDataSet()->AppendRecord(Values);
  }
  bool Locate(const nvk::rtl::String& KeyFields, const nvk::rtl::Variant& KeyValues,
              nvk::db::TLocateOptions Options) {
    return GetDataSet()->Locate(KeyFields, KeyValues, Options);
  }
  nvk::db::TField* FindField(std::u16string_view FieldName) const {
    return GetDataSet()->FindField(FieldName);
  }

 protected:
  // No owner: a dataset component is in no owner's list.
  TnvkBaseDataSetComponent();
  // Takes Value as the wrapped dataset (as given: no check, and a dataset
  // held before is not freed); the component then owns it.
  void SetDataSet(nvk::db::TDataSet* Value);
  void Notification(nvk::rtl::TComponent* AComponent, nvk::rtl::TOperation Operation) override;

 private:
  nvk::db::TDataSet* FDataSetComponent = nullptr;
};

}  // namespace nvkBaseDataSetComponent
