#pragma once
// Fields of a dataset: TField and its kinds, field definitions (TFieldDefs)
// and the dataset's field lists (TFields, TFieldList).

#include <nvk/rtl/component.h>
#include <nvk/rtl/dates.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace nvk::db {

class TDataSet;
class TFields;

namespace detail {
struct CellView;
}

// The kinds of values a field holds.
enum class TFieldType {
  ftUnknown,
  ftString,
  ftWideString,
  ftInteger,
  ftLargeint,
  ftFloat,
  ftBoolean,
  ftDate,
  ftTime,
  ftDateTime,
};

// The name of a field type as the framework spells it ("ftString").
nvk::rtl::String FieldTypeName(TFieldType type);

// The default size of a new string field.
inline constexpr int dsDefaultStringSize = 20;

// One column of a dataset. A field belongs to at most one dataset
// (SetDataSet); the dataset frees its fields when it is destroyed, and a
// field destroyed directly first leaves its dataset's field list. The field's
// component owner, if any, is independent of its dataset.
//
// Values: a field reads the current record of its dataset (the record being
// edited or inserted, in those states). With no current record, or on a
// closed dataset, a field is null: AsString gives "", the numbers 0, AsBoolean
// false. Writing needs the dataset in dsEdit or dsInsert ("Dataset not in edit
// or insert mode").
//
// Text forms (AsString, and what SetAsString accepts) are the same in every
// locale: integers in decimal; floats with a full stop and at most 15
// significant digits ("1.5", "1E20"); Booleans "True"/"False" (read in any
// letter case); dates "YYYY-MM-DD", times "HH:MM:SS" and date-times
// "YYYY-MM-DDTHH:MM:SS", with ".zzz" milliseconds when they are not zero.
// Text that does not convert raises EConvertError ("'abc' is not a valid
// integer value"); a kind that has no such access raises EDatabaseError
// ("Cannot access field 'X' as type Boolean").
class TField : public nvk::rtl::TComponent {
 public:
  explicit TField(nvk::rtl::TComponent* AOwner = nullptr);
  // Leaves the dataset's field list; raises nothing.
  ~TField() override;

  // The dataset's field name. Names are matched without regard to letter
  // case, and are unique within a dataset ("Duplicate field name 'X'").
  const nvk::rtl::String& FieldName() const noexcept { return FFieldName; }
  void SetFieldName(const nvk::rtl::String& Value);
  // The label for people; the field name until one is set.
  const nvk::rtl::String& DisplayLabel() const noexcept;
  void SetDisplayLabel(const nvk::rtl::String& Value) { FDisplayLabel = Value; }
  // Width in characters for display; a kind-dependent default until set
  // (the size, for string fields).
  int DisplayWidth() const noexcept;
  void SetDisplayWidth(int Value) { FDisplayWidth = Value; }
  // The declared width of a string field (0 for the other kinds). A string
  // value longer than Size is kept whole: Size never cuts text.
  int Size() const noexcept { return FSize; }
  void SetSize(int Value);
  TFieldType DataType() const noexcept { return FDataType; }
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  // A required field must hold a value when its record is posted.
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  // A read-only field refuses new values ("Field 'X' cannot be modified").
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

  // The position in the dataset's fields (from 0), or -1 without a dataset.
  // SetIndex moves the field within the list (only while the dataset is closed).
  int Index() const;
  void SetIndex(int Value);
  // The field's column in the open dataset (from 1), or 0 when not bound.
  int FieldNo() const noexcept { return FFieldNo; }

  // The dataset this field belongs to, or null. Setting it appends the field
  // to that dataset's fields as the last one (after leaving any former one).
  // REQUIRES: both datasets closed ("Cannot perform this operation on an
  // open dataset"); raises EDatabaseError "Duplicate field name 'X'".
  TDataSet* DataSet() const noexcept { return FDataSet; }
  void SetDataSet(TDataSet* Value);

  bool IsNull() const;
  void Clear();

  nvk::rtl::String AsString() const { return GetAsString(); }
  // AsString without a copy where the field can give one: a view of the
  // text of a string field in the current record, valid until the record
  // or the cursor changes; other kinds write their text into Scratch and
  // give a view of it.
  virtual std::u16string_view AsStringView(nvk::rtl::String& Scratch) const;
  void SetAsString(const nvk::rtl::String& Value) { SetAsStringValue(Value); }
  // The same, moving Value into the record where the field keeps text as it
  // is (string fields): no copy of the text is made.
  void SetAsString(nvk::rtl::String&& Value) { MoveAsStringValue(std::move(Value)); }
  // The same from a view of the text, which need not outlive the call: a
  // string field copies it straight into the record being edited, reusing
  // the room its previous record's text had, so that loading many records
  // makes no string per value.
  void SetAsStringView(std::u16string_view Value) { SetAsStringViewValue(Value); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t Value) { SetAsLargeIntValue(Value, true); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t Value) { SetAsLargeIntValue(Value, false); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double Value) { SetAsFloatValue(Value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool Value) { SetAsBooleanValue(Value); }
  nvk::rtl::TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(nvk::rtl::TDateTime Value) { SetAsDateTimeValue(Value); }
  // Null for a null field; otherwise String, Int64, Double (also dates) or
  // Boolean by kind. Setting Null or Empty clears the field; other values
  // are converted as their text or number.
  nvk::rtl::Variant AsVariant() const { return GetAsVariant(); }
  void SetAsVariant(const nvk::rtl::Variant& Value) { SetAsVariantValue(Value); }
  nvk::rtl::Variant Value() const { return GetAsVariant(); }
  void SetValue(const nvk::rtl::Variant& Value) { SetAsVariantValue(Value); }

 protected:
  TField(nvk::rtl::TComponent* AOwner, TFieldType DataType, int Size);

  virtual nvk::rtl::String GetAsString() const;
  virtual int32_t GetAsInteger() const;
  virtual int64_t GetAsLargeInt() const;
  virtual double GetAsFloat() const;
  virtual bool GetAsBoolean() const;
  virtual nvk::rtl::TDateTime GetAsDateTime() const;
  virtual nvk::rtl::Variant GetAsVariant() const;
  virtual void SetAsStringValue(const nvk::rtl::String& Value);
  // SetAsString of a text the field may take over; by default as
  // SetAsStringValue.
  virtual void MoveAsStringValue(nvk::rtl::String&& Value) { SetAsStringValue(Value); }
  // SetAsString of a view; by default as SetAsStringValue of its copy.
  virtual void SetAsStringViewValue(std::u16string_view Value);
  // AsInteger flags a value that came in as a 32-bit integer (for messages).
  virtual void SetAsLargeIntValue(int64_t Value, bool AsInteger);
  virtual void SetAsFloatValue(double Value);
  virtual void SetAsBooleanValue(bool Value);
  virtual void SetAsDateTimeValue(nvk::rtl::TDateTime Value);
  virtual void SetAsVariantValue(const nvk::rtl::Variant& Value);

  // The field's value in the current record, as stored.
  detail::CellView Cell() const;
  // Cell().text, read without making the cell.
  std::u16string_view CellText() const;
  // Store a value of the field's own storage kind in the record being
  // edited (raising "Dataset not in edit or insert mode" otherwise).
  void StoreNull();
  void StoreText(nvk::rtl::String Value);         // empty text stores null
  void StoreTextView(std::u16string_view Value);  // the same from a view
  void StoreInt(int64_t Value);
  void StoreFloat(double Value);
  void StoreBool(bool Value);
  // Raises EDatabaseError "Cannot access field 'X' as type T".
  [[noreturn]] void AccessError(const char16_t* TypeName) const;
  void SetDataType(TFieldType Value) noexcept { FDataType = Value; }

 private:
  friend class TFields;
  friend class TDataSet;

  nvk::rtl::String FFieldName;
  nvk::rtl::String FDisplayLabel;
  int FDisplayWidth = -1;
  int FSize = 0;
  TFieldType FDataType = TFieldType::ftUnknown;
  bool FVisible = true;
  bool FRequired = false;
  bool FReadOnly = false;
  int FFieldNo = 0;
  bool FDefaultField = false;  // made by the dataset from its field defs
  TDataSet* FDataSet = nullptr;
};

// Text of any length; Size is the declared width only.
class TStringField : public TField {
 public:
  explicit TStringField(nvk::rtl::TComponent* AOwner = nullptr);

 protected:
  TStringField(nvk::rtl::TComponent* AOwner, TFieldType DataType);

 public:
  std::u16string_view AsStringView(nvk::rtl::String& Scratch) const override;

 protected:
  nvk::rtl::String GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  bool GetAsBoolean() const override;
  nvk::rtl::TDateTime GetAsDateTime() const override;
  nvk::rtl::Variant GetAsVariant() const override;
  // Empty text makes the field null, as the framework's client datasets do.
  void SetAsStringValue(const nvk::rtl::String& Value) override;
  void MoveAsStringValue(nvk::rtl::String&& Value) override;
  void SetAsStringViewValue(std::u16string_view Value) override;
  void SetAsLargeIntValue(int64_t Value, bool AsInteger) override;
  void SetAsFloatValue(double Value) override;
  void SetAsBooleanValue(bool Value) override;
  void SetAsDateTimeValue(nvk::rtl::TDateTime Value) override;
};

// The wide-string kind: the same UTF-16 text as TStringField.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(nvk::rtl::TComponent* AOwner = nullptr);
};

// Whole numbers. TLargeintField holds 64 bits, TIntegerField 32 bits (a value
// outside raises EDatabaseError "N is not a valid value for field 'X'. The
// allowed range is -2147483648 to 2147483647").
class TIntegerField : public TField {
 public:
  explicit TIntegerField(nvk::rtl::TComponent* AOwner = nullptr);

 protected:
  TIntegerField(nvk::rtl::TComponent* AOwner, TFieldType DataType);
  nvk::rtl::String GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  nvk::rtl::Variant GetAsVariant() const override;
  void SetAsStringValue(const nvk::rtl::String& Value) override;
  void SetAsLargeIntValue(int64_t Value, bool AsInteger) override;
  // Rounds half to even.
  void SetAsFloatValue(double Value) override;

 private:
  virtual int64_t MinValue() const noexcept;
  virtual int64_t MaxValue() const noexcept;
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(nvk::rtl::TComponent* AOwner = nullptr);

 private:
  int64_t MinValue() const noexcept override;
  int64_t MaxValue() const noexcept override;
};

class TFloatField : public TField {
 public:
  explicit TFloatField(nvk::rtl::TComponent* AOwner = nullptr);

 protected:
  nvk::rtl::String GetAsString() const override;
  // Rounds half to even.
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  nvk::rtl::Variant GetAsVariant() const override;
  void SetAsStringValue(const nvk::rtl::String& Value) override;
  void SetAsLargeIntValue(int64_t Value, bool AsInteger) override;
  void SetAsFloatValue(double Value) override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(nvk::rtl::TComponent* AOwner = nullptr);

 protected:
  nvk::rtl::String GetAsString() const override;
  bool GetAsBoolean() const override;
  nvk::rtl::Variant GetAsVariant() const override;
  void SetAsStringValue(const nvk::rtl::String& Value) override;
  void SetAsBooleanValue(bool Value) override;
};

// A date and time of day (TDateTime). TDateField keeps whole days and
// TTimeField the time of day only: each drops the other part when set.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(nvk::rtl::TComponent* AOwner = nullptr);

 protected:
  TDateTimeField(nvk::rtl::TComponent* AOwner, TFieldType DataType);
  nvk::rtl::String GetAsString() const override;
  double GetAsFloat() const override;
  nvk::rtl::TDateTime GetAsDateTime() const override;
  nvk::rtl::Variant GetAsVariant() const override;
  void SetAsStringValue(const nvk::rtl::String& Value) override;
  void SetAsFloatValue(double Value) override;
  void SetAsDateTimeValue(nvk::rtl::TDateTime Value) override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(nvk::rtl::TComponent* AOwner = nullptr);
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(nvk::rtl::TComponent* AOwner = nullptr);
};

// Creates a field of the class that holds values of the given type (a
// TStringField for ftString, ...); raises EDatabaseError for ftUnknown.
// The caller (or AOwner) owns the field until it joins a dataset.
TField* CreateFieldOfType(TFieldType DataType, nvk::rtl::TComponent* AOwner);

// Text helpers shared by fields and filters: the forms described above.
nvk::rtl::String DateTimeToISO(nvk::rtl::TDateTime Value, TFieldType Kind);
// Parses "YYYY-MM-DD", "HH:MM[:SS[.zzz]]" or a date, then "T" or a blank,
// then a time. Gives false for any other text.
bool TryISOToDateTime(std::u16string_view Text, nvk::rtl::TDateTime& Value);

// The dataset's fields in field order. It owns them: Clear and the
// dataset's destruction free them.
class TFields : public nvk::rtl::TObject {
 public:
  explicit TFields(TDataSet* ADataSet);
  ~TFields() override;

  int Count() const noexcept { return static_cast<int>(FList.size()); }
  // The field at Index (from 0); raises EListError out of range.
  TField* Fields(int Index) const;
  TField* operator[](int Index) const { return Fields(Index); }
  // The field of that name (letter case ignored), or null.
  TField* FindField(std::u16string_view FieldName) const;
  // Raises EDatabaseError "Field 'X' not found".
  TField* FieldByName(std::u16string_view FieldName) const;
  int IndexOf(const TField* Field) const;
  TDataSet* DataSet() const noexcept { return FDataSet; }

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* Field);
  void Remove(TField* Field);
  void Move(int From, int To);
  // Frees every field.
  void Clear();

  TDataSet* FDataSet;
  std::vector<TField*> FList;
};

// All fields of the dataset, in field-list order (the same fields as TFields:
// these datasets have no nested fields). Does not own the fields.
class TFieldList : public nvk::rtl::TObject {
 public:
  explicit TFieldList(const TFields* AFields) : FFields(AFields) {}
  ~TFieldList() override;

  int Count() const noexcept { return FFields->Count(); }
  TField* Fields(int Index) const { return FFields->Fields(Index); }
  TField* operator[](int Index) const { return Fields(Index); }
  TField* Find(std::u16string_view FieldName) const { return FFields->FindField(FieldName); }
  TField* FieldByName(std::u16string_view FieldName) const {
    return FFields->FieldByName(FieldName);
  }

 private:
  const TFields* FFields;
};

class TFieldDefs;

// A description of one field, from which the dataset builds its fields.
class TFieldDef : public nvk::rtl::TObject {
 public:
  ~TFieldDef() override;

  const nvk::rtl::String& Name() const noexcept { return FName; }
  void SetName(const nvk::rtl::String& Value) { FName = Value; }
  TFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  // For string kinds, the declared width (0 means the default, 20).
  int Size() const noexcept { return FSize; }
  void SetSize(int Value) { FSize = Value; }
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  // The position among the definitions, from 1.
  int FieldNo() const noexcept;
  TFieldDefs* Collection() const noexcept { return FCollection; }

  // A new field with this definition's name, type, size and Required flag,
  // joined to the definitions' dataset. The dataset frees it; AOwner, if
  // any, also holds it as a component.
  TField* CreateField(nvk::rtl::TComponent* AOwner);

 private:
  friend class TFieldDefs;
  explicit TFieldDef(TFieldDefs* ACollection) : FCollection(ACollection) {}

  TFieldDefs* FCollection;
  nvk::rtl::String FName;
  TFieldType FDataType = TFieldType::ftUnknown;
  int FSize = 0;
  bool FRequired = false;
};

// The field definitions of a dataset, in order. CreateDataSet and Open build
// default fields from them when the dataset has no fields of its own.
class TFieldDefs : public nvk::rtl::TObject {
 public:
  explicit TFieldDefs(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  ~TFieldDefs() override;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // The definition at Index (from 0); raises EListError out of range.
  TFieldDef* Items(int Index) const;
  TFieldDef* operator[](int Index) const { return Items(Index); }
  // Appends a definition. Raises EDatabaseError "Duplicate field name 'X'"
  // when the name is taken (letter case ignored).
  void Add(const nvk::rtl::String& Name, TFieldType DataType, int Size = 0, bool Required = false);
  // Appends an empty definition and gives it; the definitions own it.
  TFieldDef* AddFieldDef();
  // The index of the definition of that name (letter case ignored), or -1.
  int IndexOf(std::u16string_view Name) const;
  // Raises EDatabaseError "Field 'X' not found".
  TFieldDef* Find(std::u16string_view Name) const;
  void Clear();
  // Replaces the definitions with copies of Source's.
  void Assign(const TFieldDefs& Source);
  TDataSet* DataSet() const noexcept { return FDataSet; }

 private:
  friend class TFieldDef;
  TDataSet* FDataSet;
  std::vector<TFieldDef*> FItems;
};

}  // namespace nvk::db
