/*
 * Converts field values between the stored cell kinds (text, 64-bit integer, double, Boolean) and
 * the types callers ask for, and keeps the lists of fields and field definitions. A read goes from
 * a GetAs method through Cell to the dataset; a write goes from a SetAs method, which checks and
 * converts, to a Store method that hands the value to the dataset. The base class refuses most
 * conversions and the derived classes open those that make sense for them. A field and its
 * dataset's list point at each other, and Add and Remove change both sides together. Definitions
 * are plain descriptions from which CreateField builds fields.
 */
#include <nvk/db/dataset.h>
#include <nvk/db/detail/cell.h>
#include <nvk/db/fields.h>
#include <nvk/rtl/exception.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nvk::db {

using detail::CellView;
using detail::ColKind;
using nvk::rtl::String;

namespace {

// Does not return, so a getter may end with this call and needs no value after it.
[[noreturn]] void ConvertError(const String& text, const char16_t* what) {
  throw nvk::rtl::EConvertError(u"'" + text + u"' is not a valid " + what);
}

// The width is a minimum: Pad(7, 3) gives "007", while a longer number keeps all its digits.
String Pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return nvk::rtl::FromUtf8(buf);
}

// Reads exactly `digits` decimal digits at s[i].
bool Digits(std::u16string_view s, size_t& i, size_t digits, int& out) {
  // The length is checked first, so the loop cannot read past the end. On failure i has not moved,
  // though out may hold a partial number. Signs and spaces are refused.
  if (i + digits > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < digits; ++k) {
    char16_t c = s[i + k];
    if (c < u'0' || c > u'9') return false;
    out = out * 10 + (c - u'0');
  }
  i += digits;
  return true;
}

// Reads yyyy-mm-dd starting at i and leaves i just past it. On failure i may already have moved
// over some parts, so callers must give up rather than try another form from there.
bool ParseDate(std::u16string_view s, size_t& i, nvk::rtl::TDateTime& out) {
  int y, m, d;
  // The order of the tests matters: each s[i++] is reached only after i has been checked against
  // the size, and it steps over the separator it tests.
  if (!Digits(s, i, 4, y) || i >= s.size() || s[i++] != u'-' || !Digits(s, i, 2, m) ||
      i >= s.size() || s[i++] != u'-' || !Digits(s, i, 2, d))
    return false;
  try {
    out = nvk::rtl::EncodeDate(y, m, d);
  } catch (const nvk::rtl::EConvertError&) {
    // Digits of the right shape can still name no real day; the refusal of EncodeDate becomes a
    // plain false, as for any other malformed text.
    return false;
  }
  return true;
}

// Reads hh:mm, then optional seconds, then an optional fraction that is accepted only after
// seconds. Text left over after the time is not an error here; the callers check that i reached
// the end.
bool ParseTime(std::u16string_view s, size_t& i, nvk::rtl::TDateTime& out) {
  int h, mi, sec = 0, ms = 0;
  if (!Digits(s, i, 2, h) || i >= s.size() || s[i++] != u':' || !Digits(s, i, 2, mi)) return false;
  if (i < s.size() && s[i] == u':') {
    ++i;
    if (!Digits(s, i, 2, sec)) return false;
    if (i < s.size() && s[i] == u'.') {
      ++i;
      size_t start = i;
      // Takes at most three digits. A fourth stays unread at i, which makes TryISOToDateTime
      // refuse the text instead of dropping precision silently.
      while (i < s.size() && i - start < 3 && s[i] >= u'0' && s[i] <= u'9')
        ms = ms * 10 + (s[i++] - u'0');
      if (i == start) return false;
      // Scales a short fraction to milliseconds: ".5" reads as 5 and becomes 500, ".05" reads as 5
      // over two digits and becomes 50.
      for (size_t k = i - start; k < 3; ++k) ms *= 10;
    }
  }
  // Two digits allow up to 99, so the ranges are checked before encoding; 24:00 and a leap second
  // (:60) are refused.
  if (h > 23 || mi > 59 || sec > 59) return false;
  out = nvk::rtl::EncodeTime(h, mi, sec, ms);
  return true;
}

// Integers of a float, rounded half to even; false outside int64.
bool RoundToInt64(double v, int64_t& out) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The upper bound is exclusive because 2^63 is a double but one more than the largest int64; the
  // lower bound, -2^63, fits.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  out = nvk::rtl::Round(v);
  return true;
}

}  // namespace

String FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown:
      return u"ftUnknown";
    case TFieldType::ftString:
      return u"ftString";
    case TFieldType::ftWideString:
      return u"ftWideString";
    case TFieldType::ftInteger:
      return u"ftInteger";
    case TFieldType::ftLargeint:
      return u"ftLargeint";
    case TFieldType::ftFloat:
      return u"ftFloat";
    case TFieldType::ftBoolean:
      return u"ftBoolean";
    case TFieldType::ftDate:
      return u"ftDate";
    case TFieldType::ftTime:
      return u"ftTime";
    case TFieldType::ftDateTime:
      return u"ftDateTime";
  }
  // Reached only by a value outside the enumeration; without a default label a compiler can warn
  // when a new type is not handled above.
  return u"ftUnknown";
}

// ftDate gives the date alone, ftTime the time alone and any other kind both, joined by "T".
// Milliseconds appear only when not zero: 08:05:00, but 08:05:00.250. TryISOToDateTime reads all
// three forms.
String DateTimeToISO(nvk::rtl::TDateTime Value, TFieldType Kind) {
  String date, time;
  if (Kind != TFieldType::ftTime) {
    int y, m, d;
    nvk::rtl::DecodeDate(Value, y, m, d);
    date = Pad(y, 4) + u"-" + Pad(m, 2) + u"-" + Pad(d, 2);
    if (Kind == TFieldType::ftDate) return date;
  }
  int h, mi, s, ms;
  nvk::rtl::DecodeTime(Value, h, mi, s, ms);
  time = Pad(h, 2) + u":" + Pad(mi, 2) + u":" + Pad(s, 2);
  if (ms != 0) time += u"." + Pad(ms, 3);
  if (Kind == TFieldType::ftTime) return time;
  return date + u"T" + time;
}

// Accepts a date, a time, or a date and time separated by "T" or a space. Value is written only on
// success, so a failed call leaves the caller's value as it was.
bool TryISOToDateTime(std::u16string_view Text, nvk::rtl::TDateTime& Value) {
  size_t i = 0;
  nvk::rtl::TDateTime d = 0, t = 0;
  // A colon as the third character marks a time alone, since a date has a digit of the year there.
  if (Text.size() >= 3 && Text[2] == u':') {
    if (!ParseTime(Text, i, t) || i != Text.size()) return false;
    Value = t;
    return true;
  }
  if (!ParseDate(Text, i, d)) return false;
  if (i == Text.size()) {
    Value = d;
    return true;
  }
  // The text goes on after the date, so i is a valid index. Once the separator is there a time
  // must follow: "2024-01-02T" is refused.
  if (Text[i] != u'T' && Text[i] != u' ') return false;
  ++i;
  if (!ParseTime(Text, i, t) || i != Text.size()) return false;
  // Before 1899-12-30 the day counts down while the time still counts up.
  Value = d < 0 ? d - t : d + t;
  return true;
}

// --- TField

TField::TField(nvk::rtl::TComponent* AOwner) : TField(AOwner, TFieldType::ftUnknown, 0) {}

TField::TField(nvk::rtl::TComponent* AOwner, TFieldType DataType, int Size)
    : TComponent(AOwner), FSize(Size), FDataType(DataType) {}

// Leaving the list here is what keeps the dataset from holding a dangling pointer, and what lets
// the loop in TFields::Clear come to an end.
TField::~TField() {
  if (FDataSet == nullptr) return;
  try {
    FDataSet->FFields->Remove(this);
  } catch (...) {
    // The field has left the list; a listener that fails on the new layout
    // (a detail whose master field this was) must not stop the destruction.
  }
}

// The name of a field without a dataset is not checked for duplicates here; SetDataSet does that
// when the field joins one.
void TField::SetFieldName(const String& Value) {
  if (Value == FFieldName) return;
  if (FDataSet != nullptr) {
    FDataSet->CheckInactive();
    TField* same = FDataSet->FindField(Value);
    // The search may find this very field, for instance when just the letter case of its name
    // changes; that is not a duplicate.
    if (same != nullptr && same != this)
      throw nvk::rtl::EDatabaseError(u"Duplicate field name '" + Value + u"'");
  }
  FFieldName = Value;
  if (FDataSet != nullptr) FDataSet->FieldListChanged();
}

// Returns a reference to one of two members, so it follows later changes of the label or the name
// instead of keeping the old text.
const String& TField::DisplayLabel() const noexcept {
  return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

int TField::DisplayWidth() const noexcept {
  // A negative width means none was set, and a default by type is used; zero counts as set. For
  // text the default is the field size, so it changes with SetSize.
  if (FDisplayWidth >= 0) return FDisplayWidth;
  switch (FDataType) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
      return FSize;
    case TFieldType::ftInteger:
      return 10;
    case TFieldType::ftLargeint:
      return 15;
    case TFieldType::ftFloat:
      return 10;
    case TFieldType::ftBoolean:
      return 5;
    case TFieldType::ftDate:
      return 10;
    case TFieldType::ftTime:
      return 10;
    case TFieldType::ftDateTime:
      return 18;
    default:
      return 10;
  }
}

void TField::SetSize(int Value) {
  if (Value < 0) throw nvk::rtl::EDatabaseError(u"Invalid field size " + nvk::rtl::IntToStr(Value));
  FSize = Value;
}

int TField::Index() const { return FDataSet == nullptr ? -1 : FDataSet->FFields->IndexOf(this); }

void TField::SetIndex(int Value) {
  if (FDataSet == nullptr) return;
  int count = FDataSet->FFields->Count();
  // Positions out of range go to the nearest end: with five fields, 9 becomes 4 and -1 becomes 0.
  // The field itself is in the list, so count is at least 1 and the bounds are in order.
  Value = std::clamp(Value, 0, count - 1);
  FDataSet->FFields->Move(Index(), Value);
}

// Moves the field from one dataset to another, or out of any when Value is null. All the checks
// come before Remove, so a refusal leaves the field where it was. FDataSet itself is set by Remove
// and Add.
void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (Value != nullptr) {
    Value->CheckInactive();
    if (Value->FindField(FFieldName) != nullptr)
      throw nvk::rtl::EDatabaseError(u"Duplicate field name '" + FFieldName + u"'");
  }
  if (FDataSet != nullptr) {
    FDataSet->CheckInactive();
    FDataSet->FFields->Remove(this);
  }
  if (Value != nullptr) Value->FFields->Add(this);
}

CellView TField::Cell() const {
  // A default CellView is null, so a field without a dataset reads as null, whereas writing to it
  // throws.
  if (FDataSet == nullptr) return CellView{};
  return FDataSet->FieldCell(this);
}

std::u16string_view TField::CellText() const {
  return FDataSet == nullptr ? std::u16string_view() : FDataSet->FieldText(this);
}

bool TField::IsNull() const { return Cell().null; }

void TField::Clear() { StoreNull(); }

void TField::StoreNull() {
  if (FDataSet == nullptr) throw nvk::rtl::EDatabaseError(u"Dataset not in edit or insert mode");
  // std::monostate is the null alternative of the value.
  FDataSet->SetFieldValue(this, std::monostate{});
}

// Empty text becomes null, so the two cannot be told apart when read back. The parameter is taken
// by value so that a caller giving up its string can move it all the way to the dataset.
void TField::StoreText(String Value) {
  if (Value.empty()) return StoreNull();
  if (FDataSet == nullptr) throw nvk::rtl::EDatabaseError(u"Dataset not in edit or insert mode");
  FDataSet->SetFieldValue(this, std::move(Value));
}

// The same rules as StoreText for text the caller only views; no String is built here on the way
// to the dataset.
void TField::StoreTextView(std::u16string_view Value) {
  if (Value.empty()) return StoreNull();
  if (FDataSet == nullptr) throw nvk::rtl::EDatabaseError(u"Dataset not in edit or insert mode");
  FDataSet->SetFieldText(this, Value);
}

// Checks no range: the limits of the field type are applied before, in SetAsLargeIntValue.
void TField::StoreInt(int64_t Value) {
  if (FDataSet == nullptr) throw nvk::rtl::EDatabaseError(u"Dataset not in edit or insert mode");
  FDataSet->SetFieldValue(this, Value);
}

// Dates and times are stored this way too, as a number of days with the time as the fraction.
void TField::StoreFloat(double Value) {
  if (FDataSet == nullptr) throw nvk::rtl::EDatabaseError(u"Dataset not in edit or insert mode");
  FDataSet->SetFieldValue(this, Value);
}

void TField::StoreBool(bool Value) {
  if (FDataSet == nullptr) throw nvk::rtl::EDatabaseError(u"Dataset not in edit or insert mode");
  FDataSet->SetFieldValue(this, Value);
}

// Always throws, which is why the value-returning accessors that only call it have no return
// statement.
void TField::AccessError(const char16_t* TypeName) const {
  throw nvk::rtl::EDatabaseError(u"Cannot access field '" + FFieldName + u"' as type " + TypeName);
}

// The base class reads any stored value as text and refuses the rest.
std::u16string_view TField::AsStringView(String& Scratch) const {
  // The view points into Scratch, so it holds only while the caller keeps that string alive and
  // unchanged.
  Scratch = GetAsString();
  return Scratch;
}

// Goes by the kind of the stored cell, not by the field type. A date stored as a float would come
// out as a bare number here, so TDateTimeField has its own version.
String TField::GetAsString() const {
  CellView c = Cell();
  if (c.null) return {};
  switch (c.kind) {
    case ColKind::Text:
      return String(c.text);
    case ColKind::Int:
      return nvk::rtl::IntToStr(c.i);
    case ColKind::Float:
      return nvk::rtl::FloatToStr(c.f);
    case ColKind::Bool:
      return c.b ? u"True" : u"False";
  }
  return {};
}
int32_t TField::GetAsInteger() const { AccessError(u"Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError(u"LargeInt"); }
double TField::GetAsFloat() const { AccessError(u"Float"); }
bool TField::GetAsBoolean() const { AccessError(u"Boolean"); }
nvk::rtl::TDateTime TField::GetAsDateTime() const { AccessError(u"TDateTime"); }
nvk::rtl::Variant TField::GetAsVariant() const {
  CellView c = Cell();
  if (c.null) return nvk::rtl::Variant::Null();
  switch (c.kind) {
    case ColKind::Text:
      return nvk::rtl::Variant(String(c.text));
    case ColKind::Int:
      return nvk::rtl::Variant(c.i);
    case ColKind::Float:
      return nvk::rtl::Variant(c.f);
    case ColKind::Bool:
      return nvk::rtl::Variant(c.b);
  }
  return {};
}
void TField::SetAsStringValue(const String&) { AccessError(u"String"); }
// Passes through SetAsStringValue, so a class that overrides just that one accepts views with the
// same conversion and the same errors.
void TField::SetAsStringViewValue(std::u16string_view Value) { SetAsStringValue(String(Value)); }
// AsInteger only chooses the type name in the message; the overrides in the derived classes ignore
// it.
void TField::SetAsLargeIntValue(int64_t, bool AsInteger) {
  AccessError(AsInteger ? u"Integer" : u"LargeInt");
}
void TField::SetAsFloatValue(double) { AccessError(u"Float"); }
void TField::SetAsBooleanValue(bool) { AccessError(u"Boolean"); }
void TField::SetAsDateTimeValue(nvk::rtl::TDateTime) { AccessError(u"TDateTime"); }

// Picks the setter by the type the variant holds, so the field class applies its own conversions
// and refusals. A date field gives its variant as a double, which comes back here through
// SetAsFloatValue.
void TField::SetAsVariantValue(const nvk::rtl::Variant& Value) {
  switch (Value.VarType()) {
    case nvk::rtl::TVarType::varEmpty:
    case nvk::rtl::TVarType::varNull:
      Clear();
      return;
    case nvk::rtl::TVarType::varBoolean:
      SetAsBooleanValue(Value.AsBoolean());
      return;
    case nvk::rtl::TVarType::varInt64:
      SetAsLargeIntValue(Value.AsInt64(), false);
      return;
    case nvk::rtl::TVarType::varDouble:
      SetAsFloatValue(Value.AsDouble());
      return;
    default:
      SetAsStringValue(Value.AsString());
      return;
  }
}

// --- TStringField

TStringField::TStringField(nvk::rtl::TComponent* AOwner)
    : TStringField(AOwner, TFieldType::ftString) {}
TStringField::TStringField(nvk::rtl::TComponent* AOwner, TFieldType DataType)
    : TField(AOwner, DataType, dsDefaultStringSize) {}

// A null cell has empty text, so null needs no test of its own.
String TStringField::GetAsString() const { return String(Cell().text); }

// The text is already stored as UTF-16, so the view comes straight from the dataset and the
// scratch string stays unused.
std::u16string_view TStringField::AsStringView(String&) const { return CellText(); }

int32_t TStringField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  // "3000000000" is a valid 64-bit integer and passes GetAsLargeInt, but does not fit 32 bits and
  // is refused here instead of being cut.
  if (v < INT32_MIN || v > INT32_MAX) ConvertError(GetAsString(), u"integer value");
  return static_cast<int32_t>(v);
}
int64_t TStringField::GetAsLargeInt() const {
  CellView c = Cell();
  // Null reads as zero, as in the other numeric getters; IsNull tells it from a stored "0".
  if (c.null) return 0;
  auto v = nvk::rtl::TryStrToInt64(c.text);
  if (!v) ConvertError(String(c.text), u"integer value");
  return *v;
}
double TStringField::GetAsFloat() const {
  CellView c = Cell();
  if (c.null) return 0;
  auto v = nvk::rtl::TryStrToFloat(c.text);
  if (!v) ConvertError(String(c.text), u"floating point value");
  return *v;
}
bool TStringField::GetAsBoolean() const {
  CellView c = Cell();
  if (c.null) return false;
  // These two words, in any letter case, are the only texts accepted; "1" or "yes" raises the
  // conversion error.
  if (nvk::rtl::SameText(c.text, u"True")) return true;
  if (nvk::rtl::SameText(c.text, u"False")) return false;
  ConvertError(String(c.text), u"boolean value");
}
nvk::rtl::TDateTime TStringField::GetAsDateTime() const {
  CellView c = Cell();
  if (c.null) return 0;
  nvk::rtl::TDateTime v;
  if (!TryISOToDateTime(c.text, v)) ConvertError(String(c.text), u"date and time");
  return v;
}
nvk::rtl::Variant TStringField::GetAsVariant() const {
  CellView c = Cell();
  if (c.null) return nvk::rtl::Variant::Null();
  return nvk::rtl::Variant(String(c.text));
}
void TStringField::SetAsStringValue(const String& Value) { StoreText(Value); }
void TStringField::MoveAsStringValue(String&& Value) { StoreText(std::move(Value)); }
void TStringField::SetAsStringViewValue(std::u16string_view Value) { StoreTextView(Value); }
void TStringField::SetAsLargeIntValue(int64_t Value, bool) { StoreText(nvk::rtl::IntToStr(Value)); }
void TStringField::SetAsFloatValue(double Value) { StoreText(nvk::rtl::FloatToStr(Value)); }
void TStringField::SetAsBooleanValue(bool Value) { StoreText(Value ? u"True" : u"False"); }
void TStringField::SetAsDateTimeValue(nvk::rtl::TDateTime Value) {
  // Uses the full form even at midnight: a date alone is stored as "2024-01-02T00:00:00".
  StoreText(DateTimeToISO(Value, TFieldType::ftDateTime));
}

TWideStringField::TWideStringField(nvk::rtl::TComponent* AOwner)
    : TStringField(AOwner, TFieldType::ftWideString) {}

// --- TIntegerField, TLargeintField

TIntegerField::TIntegerField(nvk::rtl::TComponent* AOwner)
    : TIntegerField(AOwner, TFieldType::ftInteger) {}
TIntegerField::TIntegerField(nvk::rtl::TComponent* AOwner, TFieldType DataType)
    : TField(AOwner, DataType, 0) {}
// SetAsLargeIntValue asks these two for its limits; TLargeintField widens them and shares the rest
// of the class.
int64_t TIntegerField::MinValue() const noexcept { return INT32_MIN; }
int64_t TIntegerField::MaxValue() const noexcept { return INT32_MAX; }

String TIntegerField::GetAsString() const {
  CellView c = Cell();
  return c.null ? String() : nvk::rtl::IntToStr(c.i);
}
int32_t TIntegerField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  // Needed because TLargeintField inherits this getter and its values may exceed 32 bits.
  if (v < INT32_MIN || v > INT32_MAX) ConvertError(nvk::rtl::IntToStr(v), u"integer value");
  return static_cast<int32_t>(v);
}
int64_t TIntegerField::GetAsLargeInt() const {
  CellView c = Cell();
  return c.null ? 0 : c.i;
}
// Beyond 2^53 in magnitude a double cannot hold every integer, so large values may come out
// rounded.
double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
nvk::rtl::Variant TIntegerField::GetAsVariant() const {
  CellView c = Cell();
  return c.null ? nvk::rtl::Variant::Null() : nvk::rtl::Variant(c.i);
}
void TIntegerField::SetAsStringValue(const String& Value) {
  if (Value.empty()) return StoreNull();
  auto v = nvk::rtl::TryStrToInt64(Value);
  if (!v) ConvertError(Value, u"integer value");
  // Parsing accepts all of int64 and the range check follows. In a 32-bit field "abc" therefore
  // raises EConvertError, and "3000000000" raises EDatabaseError.
  SetAsLargeIntValue(*v, false);
}
void TIntegerField::SetAsLargeIntValue(int64_t Value, bool) {
  if (Value < MinValue() || Value > MaxValue())
    throw nvk::rtl::EDatabaseError(nvk::rtl::IntToStr(Value) +
                                   u" is not a valid value for field '" + FieldName() +
                                   u"'. The allowed range is " + nvk::rtl::IntToStr(MinValue()) +
                                   u" to " + nvk::rtl::IntToStr(MaxValue()));
  StoreInt(Value);
}
void TIntegerField::SetAsFloatValue(double Value) {
  int64_t v;
  // NaN, infinities and values beyond int64 stop here. The others are rounded, 2.5 to 2 and 3.5 to
  // 4, and then meet the field's own range.
  if (!RoundToInt64(Value, v)) ConvertError(nvk::rtl::FloatToStr(Value), u"integer value");
  SetAsLargeIntValue(v, false);
}

TLargeintField::TLargeintField(nvk::rtl::TComponent* AOwner)
    : TIntegerField(AOwner, TFieldType::ftLargeint) {}
int64_t TLargeintField::MinValue() const noexcept { return INT64_MIN; }
int64_t TLargeintField::MaxValue() const noexcept { return INT64_MAX; }

// --- TFloatField

TFloatField::TFloatField(nvk::rtl::TComponent* AOwner) : TField(AOwner, TFieldType::ftFloat, 0) {}

String TFloatField::GetAsString() const {
  CellView c = Cell();
  return c.null ? String() : nvk::rtl::FloatToStr(c.f);
}
int32_t TFloatField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) ConvertError(GetAsString(), u"integer value");
  return static_cast<int32_t>(v);
}
int64_t TFloatField::GetAsLargeInt() const {
  CellView c = Cell();
  if (c.null) return 0;
  int64_t v;
  // Reading as an integer rounds in the same way as storing a float into an integer field: 2.5
  // reads as 2.
  if (!RoundToInt64(c.f, v)) ConvertError(nvk::rtl::FloatToStr(c.f), u"integer value");
  return v;
}
double TFloatField::GetAsFloat() const {
  CellView c = Cell();
  return c.null ? 0 : c.f;
}
nvk::rtl::Variant TFloatField::GetAsVariant() const {
  CellView c = Cell();
  return c.null ? nvk::rtl::Variant::Null() : nvk::rtl::Variant(c.f);
}
void TFloatField::SetAsStringValue(const String& Value) {
  if (Value.empty()) return StoreNull();
  auto v = nvk::rtl::TryStrToFloat(Value);
  if (!v) ConvertError(Value, u"floating point value");
  StoreFloat(*v);
}
void TFloatField::SetAsLargeIntValue(int64_t Value, bool) {
  StoreFloat(static_cast<double>(Value));
}
void TFloatField::SetAsFloatValue(double Value) { StoreFloat(Value); }

// --- TBooleanField

TBooleanField::TBooleanField(nvk::rtl::TComponent* AOwner)
    : TField(AOwner, TFieldType::ftBoolean, 0) {}

String TBooleanField::GetAsString() const {
  CellView c = Cell();
  return c.null ? String() : String(c.b ? u"True" : u"False");
}
bool TBooleanField::GetAsBoolean() const {
  CellView c = Cell();
  // Null reads as false, the same as a stored false.
  return !c.null && c.b;
}
nvk::rtl::Variant TBooleanField::GetAsVariant() const {
  CellView c = Cell();
  return c.null ? nvk::rtl::Variant::Null() : nvk::rtl::Variant(c.b);
}
void TBooleanField::SetAsStringValue(const String& Value) {
  if (Value.empty()) return StoreNull();
  if (nvk::rtl::SameText(Value, u"True")) return StoreBool(true);
  if (nvk::rtl::SameText(Value, u"False")) return StoreBool(false);
  ConvertError(Value, u"boolean value");
}
void TBooleanField::SetAsBooleanValue(bool Value) { StoreBool(Value); }

// --- TDateTimeField, TDateField, TTimeField

TDateTimeField::TDateTimeField(nvk::rtl::TComponent* AOwner)
    : TDateTimeField(AOwner, TFieldType::ftDateTime) {}
TDateTimeField::TDateTimeField(nvk::rtl::TComponent* AOwner, TFieldType DataType)
    : TField(AOwner, DataType, 0) {}

String TDateTimeField::GetAsString() const {
  CellView c = Cell();
  // The field type chooses the form: date, time or both.
  return c.null ? String() : DateTimeToISO(c.f, DataType());
}
double TDateTimeField::GetAsFloat() const {
  CellView c = Cell();
  return c.null ? 0 : c.f;
}
nvk::rtl::TDateTime TDateTimeField::GetAsDateTime() const { return GetAsFloat(); }
nvk::rtl::Variant TDateTimeField::GetAsVariant() const {
  CellView c = Cell();
  return c.null ? nvk::rtl::Variant::Null() : nvk::rtl::Variant(c.f);
}
void TDateTimeField::SetAsStringValue(const String& Value) {
  if (Value.empty()) return StoreNull();
  nvk::rtl::TDateTime v;
  // The same parser serves all three types; the field type decides only the word in the error
  // here, and SetAsDateTimeValue then drops the part the type does not keep.
  if (!TryISOToDateTime(Value, v))
    ConvertError(Value, DataType() == TFieldType::ftDate   ? u"date"
                        : DataType() == TFieldType::ftTime ? u"time"
                                                           : u"date and time");
  SetAsDateTimeValue(v);
}
void TDateTimeField::SetAsFloatValue(double Value) { SetAsDateTimeValue(Value); }
// The float, text and date setters of the date and time types all end here, so the rules on what
// may be stored stand in one place.
void TDateTimeField::SetAsDateTimeValue(nvk::rtl::TDateTime Value) {
  if (!std::isfinite(Value)) ConvertError(nvk::rtl::FloatToStr(Value), u"date and time");
  // Below zero the time is subtracted from the day, so cutting toward zero finds the day on both
  // sides: -2.25 is day -2.
  if (DataType() == TFieldType::ftDate) Value = std::trunc(Value);
  // The fraction without its sign is the time of day: -2.25 and 2.25 both give 0.25, which is
  // 06:00.
  if (DataType() == TFieldType::ftTime) Value = std::fabs(Value - std::trunc(Value));
  StoreFloat(Value);
}

TDateField::TDateField(nvk::rtl::TComponent* AOwner) : TDateTimeField(AOwner, TFieldType::ftDate) {}
TTimeField::TTimeField(nvk::rtl::TComponent* AOwner) : TDateTimeField(AOwner, TFieldType::ftTime) {}

// The new field has no name yet and belongs to no dataset; TFieldDef::CreateField adds both. A
// type without a field class throws.
TField* CreateFieldOfType(TFieldType DataType, nvk::rtl::TComponent* AOwner) {
  switch (DataType) {
    case TFieldType::ftString:
      return new TStringField(AOwner);
    case TFieldType::ftWideString:
      return new TWideStringField(AOwner);
    case TFieldType::ftInteger:
      return new TIntegerField(AOwner);
    case TFieldType::ftLargeint:
      return new TLargeintField(AOwner);
    case TFieldType::ftFloat:
      return new TFloatField(AOwner);
    case TFieldType::ftBoolean:
      return new TBooleanField(AOwner);
    case TFieldType::ftDate:
      return new TDateField(AOwner);
    case TFieldType::ftTime:
      return new TTimeField(AOwner);
    case TFieldType::ftDateTime:
      return new TDateTimeField(AOwner);
    case TFieldType::ftUnknown:
      break;
  }
  throw nvk::rtl::EDatabaseError(u"Cannot create a field of type " + FieldTypeName(DataType));
}

// --- TFields, TFieldList

TFields::TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}

TFields::~TFields() { Clear(); }

TField* TFields::Fields(int Index) const {
  if (Index < 0 || Index >= Count())
    throw nvk::rtl::EListError(u"List index out of bounds (" + nvk::rtl::IntToStr(Index) + u")");
  return FList[static_cast<size_t>(Index)];
}

// Compares without regard to letter case and returns the first match in list order, or null;
// FieldByName throws instead.
TField* TFields::FindField(std::u16string_view FieldName) const {
  for (TField* f : FList)
    if (nvk::rtl::SameText(f->FFieldName, FieldName)) return f;
  return nullptr;
}

TField* TFields::FieldByName(std::u16string_view FieldName) const {
  TField* f = FindField(FieldName);
  if (f == nullptr) throw nvk::rtl::EDatabaseError(u"Field '" + String(FieldName) + u"' not found");
  return f;
}

int TFields::IndexOf(const TField* Field) const {
  auto it = std::find(FList.begin(), FList.end(), Field);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

// Checks neither for duplicate names nor for an open dataset; SetDataSet does so before calling.
// The list grows first, so that a failed allocation leaves the field detached.
void TFields::Add(TField* Field) {
  FList.push_back(Field);
  Field->FDataSet = FDataSet;
  FDataSet->FieldListChanged();
}

// Both links are cut before the dataset is told, so that even when FieldListChanged throws the
// field is already out. A field not in the list is ignored.
void TFields::Remove(TField* Field) {
  auto it = std::find(FList.begin(), FList.end(), Field);
  if (it == FList.end()) return;
  FList.erase(it);
  Field->FDataSet = nullptr;
  Field->FFieldNo = 0;
  FDataSet->FieldListChanged();
}

// To is the position the field ends up at, counted after its removal: moving 0 to 2 in A B C D
// gives B C A D. To is not checked here; SetIndex clamps it.
void TFields::Move(int From, int To) {
  if (From == To || From < 0) return;
  TField* f = FList[static_cast<size_t>(From)];
  FList.erase(FList.begin() + From);
  FList.insert(FList.begin() + To, f);
  FDataSet->FieldListChanged();
}

// Relies on each field in the list having its FDataSet set, as Add does: otherwise the destructor
// would not remove it and the loop would delete it again. Going from the back, no removal has to
// shift other entries.
void TFields::Clear() {
  // Each field leaves the list as it is freed.
  while (!FList.empty()) delete FList.back();
}

TFieldList::~TFieldList() = default;

// --- TFieldDef, TFieldDefs

TFieldDef::~TFieldDef() = default;

// Counts from 1, so the first definition is field 1. The number is found by a search and follows
// the definition's present place in the list.
int TFieldDef::FieldNo() const noexcept {
  const auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return static_cast<int>(it - items.begin()) + 1;
}

// Builds the field completely before it joins the dataset: the name must be set first, because
// SetDataSet checks it for duplicates.
TField* TFieldDef::CreateField(nvk::rtl::TComponent* AOwner) {
  TField* f = CreateFieldOfType(FDataType, AOwner);
  try {
    f->SetFieldName(FName);
    if (FDataType == TFieldType::ftString || FDataType == TFieldType::ftWideString)
      f->SetSize(FSize > 0 ? FSize : dsDefaultStringSize);
    f->SetRequired(FRequired);
    if (FCollection->FDataSet != nullptr) f->SetDataSet(FCollection->FDataSet);
  } catch (...) {
    // Nobody else has seen the field yet, so a failed step frees it; had it already joined the
    // dataset, its destructor takes it out again.
    delete f;
    throw;
  }
  return f;
}

TFieldDefs::~TFieldDefs() { Clear(); }

TFieldDef* TFieldDefs::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw nvk::rtl::EListError(u"List index out of bounds (" + nvk::rtl::IntToStr(Index) + u")");
  return FItems[static_cast<size_t>(Index)];
}

void TFieldDefs::Add(const String& Name, TFieldType DataType, int Size, bool Required) {
  // The duplicate check is made only here; AddFieldDef appends a definition without a name for the
  // caller to fill in.
  if (IndexOf(Name) >= 0) throw nvk::rtl::EDatabaseError(u"Duplicate field name '" + Name + u"'");
  TFieldDef* d = AddFieldDef();
  d->FName = Name;
  d->FDataType = DataType;
  d->FSize = Size;
  d->FRequired = Required;
}

TFieldDef* TFieldDefs::AddFieldDef() {
  // The unique_ptr frees the definition if push_back throws. After that the list owns it until
  // Clear, and the returned pointer is only borrowed.
  auto d = std::unique_ptr<TFieldDef>(new TFieldDef(this));
  FItems.push_back(d.get());
  return d.release();
}

int TFieldDefs::IndexOf(std::u16string_view Name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (nvk::rtl::SameText(FItems[i]->FName, Name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(std::u16string_view Name) const {
  int i = IndexOf(Name);
  if (i < 0) throw nvk::rtl::EDatabaseError(u"Field '" + String(Name) + u"' not found");
  return FItems[static_cast<size_t>(i)];
}

void TFieldDefs::Clear() {
  // Unlike a field, a definition does not leave the list when destroyed, so the loop may walk the
  // list while deleting.
  for (TFieldDef* d : FItems) delete d;
  FItems.clear();
}

void TFieldDefs::Assign(const TFieldDefs& Source) {
  // Without this test Clear would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  for (const TFieldDef* s : Source.FItems) {
    // Makes new definitions belonging to this collection, so later changes to either list do not
    // reach the other. Pointers to the former definitions are no longer valid.
    TFieldDef* d = AddFieldDef();
    d->FName = s->FName;
    d->FDataType = s->FDataType;
    d->FSize = s->FSize;
    d->FRequired = s->FRequired;
  }
}

}  // namespace nvk::db
