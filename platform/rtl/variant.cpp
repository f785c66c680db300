/*
 * Converts and compares values that carry their type at run time. A conversion looks at the stored
 * type and either returns a value or throws; CastError never returns, so no return follows it.
 * Text goes through the parsers and formatters of string.h. Equality is built on the same
 * conversions, so a change to one of them can change which variants are equal.
 */
#include <nvk/rtl/exception.h>
#include <nvk/rtl/variant.h>

#include <cmath>
#include <limits>

namespace nvk::rtl {

Variant Variant::Null() {
  Variant v;
  v.value_ = NullTag{};
  return v;
}

// The index is cast directly, so Storage must list its alternatives in the order of TVarType: a
// double is alternative 4, and varDouble is 4.
TVarType Variant::VarType() const noexcept { return static_cast<TVarType>(value_.index()); }

String Variant::TypeName(TVarType type) {
  switch (type) {
    case TVarType::varEmpty:
      return u"Empty";
    case TVarType::varNull:
      return u"Null";
    case TVarType::varBoolean:
      return u"Boolean";
    case TVarType::varInt64:
      return u"Int64";
    case TVarType::varDouble:
      return u"Double";
    case TVarType::varString:
      return u"String";
    case TVarType::varArray:
      return u"Array";
  }
  return u"Unknown";
}

void Variant::CastError(TVarType to) const {
  throw EVariantError(u"Could not convert variant of type (" + TypeName(VarType()) +
                      u") into type (" + TypeName(to) + u")");
}

String Variant::AsString() const {
  switch (VarType()) {
    case TVarType::varEmpty:
      return {};
    case TVarType::varBoolean:
      return std::get<bool>(value_) ? u"True" : u"False";
    case TVarType::varInt64:
      return IntToStr(std::get<int64_t>(value_));
    case TVarType::varDouble:
      return FloatToStr(std::get<double>(value_));
    case TVarType::varString:
      return std::get<String>(value_);
    default:
      CastError(TVarType::varString);
  }
}

namespace {

int64_t RoundHalfEven(double d, bool& ok) {
  double r = std::nearbyint(d);  // the default rounding mode is half to even
  // The upper bound is exclusive because 2^63 does not fit an int64_t, and casting a value out of
  // range is undefined. NaN and infinities fail the finite test. 2.5 gives 2 and 3.5 gives 4.
  ok = std::isfinite(r) && r >= -9223372036854775808.0 && r < 9223372036854775808.0;
  return ok ? static_cast<int64_t>(r) : 0;
}

}  // namespace

int64_t Variant::AsInt64() const {
  switch (VarType()) {
    case TVarType::varEmpty:
      return 0;
    case TVarType::varBoolean:
      return std::get<bool>(value_) ? -1 : 0;
    case TVarType::varInt64:
      return std::get<int64_t>(value_);
    case TVarType::varDouble: {
      bool ok;
      int64_t v = RoundHalfEven(std::get<double>(value_), ok);
      if (!ok) CastError(TVarType::varInt64);
      return v;
    }
    case TVarType::varString: {
      const String& s = std::get<String>(value_);
      // Integer first, to keep every digit: "9007199254740993" read as a double would come back as
      // 9007199254740992. "2.5" and "1E3" take the second way and give 2 and 1000.
      if (auto v = TryStrToInt64(s)) return *v;
      if (auto d = TryStrToFloat(s)) {
        bool ok;
        int64_t v = RoundHalfEven(*d, ok);
        if (ok) return v;
      }
      CastError(TVarType::varInt64);
    }
    default:
      CastError(TVarType::varInt64);
  }
}

int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EVariantError(u"Variant value " + IntToStr(v) + u" is out of the range of an Integer");
  return static_cast<int32_t>(v);
}

double Variant::AsDouble() const {
  switch (VarType()) {
    case TVarType::varEmpty:
      return 0;
    case TVarType::varBoolean:
      return std::get<bool>(value_) ? -1 : 0;
    case TVarType::varInt64:
      return static_cast<double>(std::get<int64_t>(value_));
    case TVarType::varDouble:
      return std::get<double>(value_);
    case TVarType::varString:
      // Empty text raises here, unlike an Empty variant, which gives 0.
      if (auto d = TryStrToFloat(std::get<String>(value_))) return *d;
      CastError(TVarType::varDouble);
    default:
      CastError(TVarType::varDouble);
  }
}

bool Variant::AsBoolean() const {
  switch (VarType()) {
    case TVarType::varEmpty:
      return false;
    case TVarType::varBoolean:
      return std::get<bool>(value_);
    case TVarType::varInt64:
      return std::get<int64_t>(value_) != 0;
    case TVarType::varDouble:
      return std::get<double>(value_) != 0;
    case TVarType::varString: {
      const String& s = std::get<String>(value_);
      if (SameText(s, u"True")) return true;
      if (SameText(s, u"False")) return false;
      if (auto d = TryStrToFloat(s)) return *d != 0;
      CastError(TVarType::varBoolean);
    }
    default:
      CastError(TVarType::varBoolean);
  }
}

const VariantArray& Variant::AsArray() const {
  if (VarType() != TVarType::varArray) CastError(TVarType::varArray);
  // The reference points into shared, constant storage and stays valid while some variant still
  // holds this array.
  return *std::get<std::shared_ptr<const VariantArray>>(value_);
}

namespace {

bool IsNumber(TVarType t) {
  return t == TVarType::varInt64 || t == TVarType::varDouble || t == TVarType::varBoolean;
}

}  // namespace

bool operator==(const Variant& a, const Variant& b) {
  const TVarType ta = a.VarType(), tb = b.VarType();
  if (ta == TVarType::varNull || tb == TVarType::varNull) return ta == tb;
  if (ta == TVarType::varArray || tb == TVarType::varArray) {
    if (ta != tb) return false;
    // Elements are compared by this same operator, so nested arrays work, and a pair such as 1 and
    // "x" raises from inside the comparison.
    return a.AsArray() == b.AsArray();
  }
  if (ta == TVarType::varEmpty && tb == TVarType::varEmpty) return true;
  if (ta == TVarType::varString || tb == TVarType::varString) {
    // Empty against "" is settled here as text; on the numeric path below, "" would raise.
    if ((ta == TVarType::varString || ta == TVarType::varEmpty) &&
        (tb == TVarType::varString || tb == TVarType::varEmpty))
      return a.AsString() == b.AsString();
    // A number against text: the text must read as a number.
  }
  // Integers and Booleans stay integers here, since 9007199254740992 and 9007199254740993 become
  // the same double. A Boolean counts as -1, so true equals -1 but not 1.
  if (IsNumber(ta) && IsNumber(tb) && ta != TVarType::varDouble && tb != TVarType::varDouble)
    return a.AsInt64() == b.AsInt64();
  // Number against text ends here too, so true against "True" raises: AsDouble does not read that
  // word.
  return a.AsDouble() == b.AsDouble();
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return Variant(VariantArray(values)); }

}  // namespace nvk::rtl
