#include <nvk/db/fields.h>
#include <nvk/json/document.h>
#include <nvk/json/error.h>
#include <nvk/json/string_scan.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>
#include <nvk/serialization/detail/parallel_load.h>
#include <nvk/serialization/detail/reader.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace nvk::serialization::detail {

namespace {

using nvk::json::Node;
using nvk::rtl::String;

// Where a value stands in the document, as "$[0].Items[2][5]": a chain of
// frames on the stack, turned into text only when an error is raised.
struct Path {
  enum class Kind : uint8_t { Root, Index, Items };
  const Path* parent;
  Kind kind;
  size_t index;

  Path Index(size_t i) const { return {this, Kind::Index, i}; }
  Path Items() const { return {this, Kind::Items, 0}; }

  String Text() const {
    String tail;
    for (const Path* p = this; p != nullptr; p = p->parent) {
      switch (p->kind) {
        case Kind::Root:
          tail.insert(0, u"$");
          break;
        case Kind::Items:
          tail.insert(0, u".Items");
          break;
        case Kind::Index:
          tail.insert(0, u"[" + nvk::rtl::IntToStr(static_cast<int64_t>(p->index)) + u"]");
      }
    }
    return tail;
  }
};

constexpr Path kRootPath{nullptr, Path::Kind::Root, 0};

[[noreturn]] void Fail(const Path& at, const String& what, const Node& node) {
  String message = u"Invalid data-source list document: " + what + u" at " + at.Text();
  size_t offset = nvk::json::EJSONError::kNoOffset;
  if (node.Exists()) {
    offset = node.Offset();
    message += u" (offset " + nvk::rtl::IntToStr(static_cast<int64_t>(offset)) + u")";
  }
  throw nvk::json::EJSONError(std::move(message), offset);
}

String Quoted(std::u16string_view key) { return u"\"" + String(key) + u"\""; }

// The rules of the SuperObject readers: absent keys read as empty text or 0,
// values of any kind as text by the value model's one rule.
struct SuperObjectDialect {
  static constexpr nvk::json::Syntax kSyntax = nvk::json::Syntax::Lenient;
  static constexpr int kMaxDepth = nvk::json::kLenientMaxDepth;
  static nvk::json::Document Parse(std::u16string_view text) {
    return nvk::json::Document::Parse(text);
  }
  static nvk::json::Document Parse(std::string_view utf8) {
    return nvk::json::Document::ParseUtf8(utf8);
  }

  static size_t TopLevelCount(const Node& root) {
    if (!root.IsArray()) Fail(kRootPath, u"the top-level value is not an array", root);
    return root.Length();
  }
  // The member's text; `scratch` holds it when the parsed text has no view
  // of it (an array or object written as text).
  static std::u16string_view Text(const Node& obj, std::u16string_view key, const Path& at,
                                  String& scratch) {
    return TextOf(obj.Member(key), obj, key, at, scratch);
  }
  // Text of the member `v` that obj.Member(key) gave.
  static std::u16string_view TextOf(const Node& v, const Node&, std::u16string_view, const Path&,
                                    String& scratch) {
    if (v.IsArray() || v.IsObject()) {
      scratch = v.Text();
      return scratch;
    }
    return v.TextView();
  }
  static int64_t Size(const Node& entry, const Path&) { return entry.Member(u"Size").Integer(); }
  static bool IsFieldEntry(const Node& entry, const Path&) {
    const Node t = entry.Member(u"Type");
    return t.IsString() && t.StringView() == u"string";
  }
  static Node Items(const Node& obj, const Path& at) {
    const Node items = obj.Member(u"Items");
    if (!items.Exists()) Fail(at, u"\"Items\" is missing", obj);
    if (!items.IsArray()) Fail(at.Items(), u"\"Items\" is not an array", items);
    return items;
  }
};

// The rules of the uLkJSON reader: every key read must be there, and values
// convert through Variant as the framework converts them.
struct LkJSONDialect {
  static constexpr nvk::json::Syntax kSyntax = nvk::json::Syntax::LkJSON;
  static constexpr int kMaxDepth = nvk::json::kLkJSONMaxDepth;
  static nvk::json::Document Parse(std::u16string_view text) {
    return nvk::json::Document::ParseLkJSON(text);
  }
  static nvk::json::Document Parse(std::string_view utf8) {
    return nvk::json::Document::ParseLkJSONUtf8(utf8);
  }

  static size_t TopLevelCount(const Node& root) {
    // Walked by count and child: a scalar has no children. An object's
    // children would be member values, not dataset objects.
    if (root.IsObject()) Fail(kRootPath, u"the top-level value is an object, not an array", root);
    return root.IsArray() ? root.Length() : 0;
  }
  static Node Required(const Node& obj, std::u16string_view key, const Path& at) {
    const Node v = obj.Member(key);
    if (!v.Exists()) Fail(at, u"missing key " + Quoted(key), obj);
    return v;
  }
  static std::u16string_view Text(const Node& obj, std::u16string_view key, const Path& at,
                                  String& scratch) {
    return TextOf(obj.Member(key), obj, key, at, scratch);
  }
  static std::u16string_view TextOf(const Node& v, const Node& obj, std::u16string_view key,
                                    const Path& at, String& scratch) {
    if (!v.Exists()) Fail(at, u"missing key " + Quoted(key), obj);
    if (v.IsString()) return v.StringView();
    scratch = v.AsVariant().AsString();
    return scratch;
  }
  static int64_t Size(const Node& entry, const Path& at) {
    const nvk::rtl::Variant v = Required(entry, u"Size", at).AsVariant();
    if (v == nvk::rtl::Variant(0)) return 0;
    return v.AsInteger();
  }
  static bool IsFieldEntry(const Node& entry, const Path& at) {
    return Required(entry, u"Type", at).AsVariant() == nvk::rtl::Variant(u"string");
  }
  static Node Items(const Node& obj, const Path& at) {
    const Node items = Required(obj, u"Items", at);
    if (!items.IsArray()) Fail(at.Items(), u"\"Items\" is not an array", items);
    return items;
  }
};

// a == b, for the few bytes of a field name without a call: two loads
// from either end, overlapping, up to 16 bytes.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  auto load8 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  auto load4 = [](const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  if (n >= 8 && n <= 16)
    return load8(a.data()) == load8(b.data()) && load8(a.data() + n - 8) == load8(b.data() + n - 8);
  if (n >= 4 && n < 8)
    return load4(a.data()) == load4(b.data()) && load4(a.data() + n - 4) == load4(b.data() + n - 4);
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

// A size as the field takes it: the field itself refuses negative sizes,
// and a size beyond its 32-bit range is refused alike.
int FieldSize(int64_t size) {
  if (size < INT_MIN || size > INT_MAX)
    throw nvk::rtl::EDatabaseError(u"Invalid field size " + nvk::rtl::IntToStr(size));
  return static_cast<int>(size);
}

template <class D, class C>
class Stream;

template <class D>
class Reader {
 public:
  explicit Reader(const DataSetClass& cls) : cls_(cls), list_(new nvk::rtl::TObjectList(false)) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Frees everything built unless the list was handed over.
  ~Reader() {
    for (auto it = data_sets_.rbegin(); it != data_sets_.rend(); ++it) delete *it;
    for (auto it = sources_.rbegin(); it != sources_.rend(); ++it) delete *it;
  }

  // The whole text parsed first, then walked. Text: std::u16string_view, or
  // std::string_view of UTF-8.
  template <class Text>
  nvk::rtl::TObjectList* Read(Text text) {
    if (!text.empty()) {
      const nvk::json::Document doc = D::Parse(text);
      const Node root = doc.Root();
      const size_t count = D::TopLevelCount(root);
      for (size_t i = 0; i < count; ++i) {
        const Node obj = root.At(i);
        const Path at = kRootPath.Index(i);
        if (!obj.IsObject()) Fail(at, u"the dataset object is not an object", obj);
        Plan& plan = Build(obj, nullptr, at);
        Load(D::Items(obj, at), plan, at.Items());
      }
    }
    return Release();
  }

  // The text walked as it stands (see Stream); raises NotStreamed where it
  // holds anything that walk does not take.
  // `direct_only`: raise NotStreamed where a field entry the walk loads
  // is not read straight off the text (ReadPath::DirectOnly).
  template <class Text>
  nvk::rtl::TObjectList* ReadStreamed(Text text, const LoadThreads& threads, bool direct_only) {
    using Unit = std::remove_cv_t<std::remove_reference_t<decltype(text[0])>>;
    using C = std::conditional_t<sizeof(Unit) == 1, unsigned char, char16_t>;
    Stream<D, C>(*this, text, threads, direct_only).Run();
    return Release();
  }

 private:
  template <class, class>
  friend class Stream;

  // The field last found at one entry position, by its name: the name's
  // code units, and the code units of the text it was read from where an
  // entry read straight off the text found it (`raw_known`). The bytes of
  // a name without escapes tell the name, so equal bytes find the same
  // field without decoding or comparing the name.
  struct FieldSlot {
    String name;
    nvk::db::TField* field = nullptr;
    std::string raw;
    bool raw_known = false;
  };

  // A built dataset, and where each record holds its details' records.
  struct Plan {
    DataSetClass::Built built{};
    nvk::db::TDataSet* DataSet() const { return built.data_set; }
    // Entry position in a record, and the detail built from the entry at
    // that position of the first record; in the order the details were
    // linked (the reverse of the document's).
    std::vector<std::pair<size_t, Plan*>> details;
    // The same by position: the detail read from each entry position, or
    // null; and the first position of a detail.
    std::vector<Plan*> detail_at;
    size_t first_detail = SIZE_MAX;
    // The field found for the name at each entry position of the previous
    // record: records written alike ask for the same names.
    std::vector<FieldSlot> field_at;
  };

  nvk::rtl::TObjectList* Release() {
    // Masters before their details: each detail then follows its master's
    // current record, as it would have had it been told of every change.
    for (nvk::db::TDataSet* ds : data_sets_) ds->EnableControls();
    data_sets_.clear();
    sources_.clear();
    return list_.release();
  }

  DataSetClass::Built New() {
    data_sets_.push_back(nullptr);  // room first, so the new dataset is never lost
    const DataSetClass::Built built = cls_.New();
    data_sets_.back() = built.data_set;
    // Nothing outside the reader sees the dataset until it returns: its
    // details need not follow every record while it loads (Release tells
    // them once).
    built.data_set->DisableControls();
    return built;
  }

  // A new data source over the dataset, appended to the result.
  nvk::db::TDataSource* AddSource(const DataSetClass::Built& built) {
    auto owned_source = std::make_unique<nvk::db::TDataSource>();
    nvk::db::TDataSource* source = owned_source.get();
    sources_.push_back(source);
    owned_source.release();
    source->SetDataSet(built.data_set);
    list_->Add(source);
    return source;
  }

  Plan& Build(const Node& obj, nvk::db::TDataSource* master, const Path& at) {
    String scratch;
    const DataSetClass::Built built = New();
    cls_.SetName(built, String(D::Text(obj, u"Name", at, scratch)));
    nvk::db::TDataSource* source = AddSource(built);

    if (master != nullptr) {
      String index_field_names(D::Text(obj, u"IndexFieldNames", at, scratch));
      cls_.SetMaster(built, master, index_field_names,
                     String(D::Text(obj, u"MasterFields", at, scratch)));
    }

    const Node items = D::Items(obj, at);
    const Path items_at = at.Items();
    if (items.Length() == 0)
      Fail(items_at, u"\"Items\" is empty, and its first record is needed for the fields", items);
    return Shape(built, source, items.At(0), items_at.Index(0));
  }

  // The fields and details of a dataset from its first record, then the
  // dataset opened.
  Plan& Shape(const DataSetClass::Built& built, nvk::db::TDataSource* source, const Node& first,
              const Path& first_at) {
    if (!first.IsArray()) Fail(first_at, u"the record is not an array", first);
    plans_.push_back(std::make_unique<Plan>());
    Plan& plan = *plans_.back();
    plan.built = built;
    // From the last entry to the first: the fields end up in the reverse of
    // the entries' order, and the details are linked in reverse too.
    for (size_t e = first.Length(); e-- > 0;) {
      const Node entry = first.At(e);
      const Path entry_at = first_at.Index(e);
      if (!entry.IsObject()) Fail(entry_at, u"the entry is not an object", entry);
      if (D::IsFieldEntry(entry, entry_at)) {
        AddField(*built.data_set, entry, entry_at);
      } else {
        Plan* detail = &Build(entry, source, entry_at);
        plan.details.emplace_back(e, detail);
        if (plan.detail_at.size() <= e) plan.detail_at.resize(e + 1);
        plan.detail_at[e] = detail;
        plan.first_detail = e;
      }
    }
    cls_.CreateDataSet(built);
    return plan;
  }

  void AddField(nvk::db::TDataSet& ds, const Node& entry, const Path& at) {
    String scratch;
    auto field = std::make_unique<nvk::db::TStringField>();
    if (const int64_t size = D::Size(entry, at); size != 0) field->SetSize(FieldSize(size));
    field->SetDisplayWidth(20);
    const String name(D::Text(entry, u"Name", at, scratch));
    // The component name is internal to the dataset: a field name that is
    // no identifier ("Valor Total") leaves it empty.
    if (nvk::rtl::IsValidIdent(name)) field->SetName(name);
    field->SetFieldName(name);
    field->SetDisplayLabel(name);
    field->SetDataSet(&ds);
    field.release();  // the dataset frees its fields
  }

  void Load(const Node& items, Plan& plan, const Path& at) {
    const size_t count = items.Length();
    for (size_t r = 0; r < count; ++r) LoadRecord(items.At(r), plan, at.Index(r));
  }

  void LoadRecord(const Node& record, Plan& plan, const Path& record_at) {
    nvk::db::TDataSet& ds = *plan.DataSet();
    if (!record.IsArray()) Fail(record_at, u"the record is not an array", record);
    ds.Append();
    const size_t fields = FieldsOf(plan);
    const size_t needed = fields + plan.details.size();
    if (record.Length() < needed)
      Fail(record_at,
           u"the record holds " + nvk::rtl::IntToStr(static_cast<int64_t>(record.Length())) +
               u" of the " + nvk::rtl::IntToStr(static_cast<int64_t>(needed)) +
               u" entries that its fields and details need",
           record);
    // The first entries are field entries, matched by name.
    for (size_t j = 0; j < fields; ++j) LoadField(record.At(j), plan, j, record_at.Index(j));
    // Each detail takes its records from the entry it was built from.
    for (auto& [position, detail] : plan.details) {
      const Node entry = record.At(position);
      const Path entry_at = record_at.Index(position);
      if (!entry.IsObject()) Fail(entry_at, u"the entry is not an object", entry);
      Load(D::Items(entry, entry_at), *detail, entry_at.Items());
    }
    ds.Post();
  }

  // The number of fields of the plan's dataset, with room for them in the
  // plan's field cache.
  static size_t FieldsOf(Plan& plan) {
    const size_t fields = static_cast<size_t>(plan.DataSet()->FieldCount());
    if (plan.field_at.size() < fields) plan.field_at.resize(fields);
    return fields;
  }

  // The value of the field entry at position j of a record.
  void LoadField(const Node& entry, Plan& plan, size_t j, const Path& entry_at) {
    if (!entry.IsObject()) Fail(entry_at, u"the entry is not an object", entry);
    const auto [name_node, value_node] = entry.Members(u"Name", u"Value");
    const std::u16string_view name = D::TextOf(name_node, entry, u"Name", entry_at, scratch_);
    FieldFor(plan.field_at[j], *plan.DataSet(), name)
        ->SetAsStringView(D::TextOf(value_node, entry, u"Value", entry_at, scratch_));
  }

  // The field named `name` of `ds`, through the slot of its entry position.
  static nvk::db::TField* FieldFor(FieldSlot& slot, nvk::db::TDataSet& ds,
                                   std::u16string_view name) {
    if (slot.field == nullptr ||
        !SameBytes({reinterpret_cast<const char*>(name.data()), name.size() * sizeof(char16_t)},
                   {reinterpret_cast<const char*>(slot.name.data()),
                    slot.name.size() * sizeof(char16_t)})) {
      slot.field = nullptr;
      slot.raw_known = false;
      slot.field = ds.FieldByName(name);
      slot.name.assign(name);
    }
    return slot.field;
  }

  const DataSetClass& cls_;
  std::unique_ptr<nvk::rtl::TObjectList> list_;
  std::vector<nvk::db::TDataSet*> data_sets_;   // built so far, freed on error
  std::vector<nvk::db::TDataSource*> sources_;  // likewise
  std::vector<std::unique_ptr<Plan>> plans_;
  String scratch_;
};

// The fast path: the outer structure of the document (top-level array,
// dataset objects, "Items", records, detail entries) walked over the text
// itself, and only the pieces in between parsed, one at a time, into one
// reused tape: each entry of a record, each member value of a dataset
// object or detail entry that is not "Items". The first record of a
// top-level dataset is parsed whole, and the datasets are built from it as
// the tree reader builds them; the records after it are loaded entry by
// entry, a detail's records recursively, and a field entry of the plain
// shape that nearly every document has is not even parsed (DirectEntry). So the memory beyond the
// text and the datasets is that of one first record, whatever the document holds.
//
// The walk takes a subset of what the tree reader takes, and gives the same
// datasets where it takes a text: the text must parse as a whole, with the
// syntax's whitespace but without the missing or trailing commas of the
// uLkJSON syntax; no walked key may hold an escape, and "Items" may stand
// once in a walked object; a record must have all its field entries before
// its detail entries (in its dataset's first record). Anything else, and
// every error, raises NotStreamed or the error: the caller then reads the
// text with the tree reader, which gives the one true result or error. The
// dataset name of a top-level dataset object is set when the object closes
// (its "Name" follows its "Items" in the SuperObject form); details of a
// record are loaded in document order (the tree reader's order is the
// reverse): neither shows in the result, as the datasets are independent of
// their names and of one another.
template <class D, class C>
class Stream {
  using Plan = typename Reader<D>::Plan;

 public:
  template <class Text>
  Stream(Reader<D>& reader, Text text, const LoadThreads& threads, bool direct_only)
      : reader_(reader),
        base_(reinterpret_cast<const C*>(text.data())),
        end_(base_ + text.size()),
        threads_(threads),
        values_(text, D::kSyntax),
        direct_only_(direct_only) {}

  void Run() {
    const C* p = base_;
    if (D::kSyntax == nvk::json::Syntax::LkJSON && end_ - p >= 3 && p[0] == 0xEF && p[1] == 0xBB &&
        p[2] == 0xBF)
      p += 3;
    p = SkipWs(p);
    Expect(On(p, u'['));
    p = SkipWs(p + 1);
    if (On(p, u']')) {
      ++p;
    } else {
      for (;;) {
        p = SkipWs(TopLevelObject(p));
        Expect(p < end_);
        if (*p == u',') {
          p = SkipWs(p + 1);
          continue;
        }
        Expect(*p == u']');
        ++p;
        break;
      }
    }
    // The uLkJSON parser does not look past the value.
    if (D::kSyntax == nvk::json::Syntax::Lenient) Expect(SkipWs(p) == end_);
  }

 private:
  enum class Key : uint8_t { Items, Name, Other };

  static void Expect(bool condition) {
    if (!condition) throw NotStreamed();
  }
  // Whether p stands on `c`, before the end.
  bool On(const C* p, char16_t c) const { return p < end_ && *p == c; }

  const C* SkipWs(const C* p) const {
    if (p<end_&& * p> u' ') return p;  // mostly no whitespace at all
    if constexpr (D::kSyntax == nvk::json::Syntax::LkJSON) {
      while (p < end_ && *p <= u' ') ++p;
    } else {
      while (p < end_ && (*p == u' ' || *p == u'\n' || *p == u'\r' || *p == u'\t')) ++p;
    }
    return p;
  }

  // The value at p, standing inside `depth` arrays and objects, parsed into
  // values_; where it ends.
  const C* Parse(const C* p, int depth) {
    return base_ + values_.ParseAt(static_cast<size_t>(p - base_), depth);
  }

  // The closing quotation mark of the string that opens at p, or null when
  // it holds a backslash or does not end.
  const C* StringEnd(const C* p) const {
    const C* q = Scan(p + 1);
    return q < end_ && *q == u'"' ? q : nullptr;
  }

  // The first quotation mark or backslash from q on, or end_.
  const C* Scan(const C* q) const { return nvk::json::FindQuoteOrBackslash(q, end_); }

  // Past a value that is not read, checked as the parser checks it.
  const C* Skip(const C* p, int depth) {
    if (On(p, u'"') && depth <= D::kMaxDepth)
      if (const C* q = StringEnd(p)) return q + 1;
    return Parse(p, depth);
  }

  // The key that opens at p, and past it, its colon and the whitespace
  // after that.
  const C* MemberKey(const C* p, Key& key) const {
    Expect(On(p, u'"'));
    const C* q = StringEnd(p);
    Expect(q != nullptr);
    auto is = [&](std::u16string_view word) {
      if (static_cast<size_t>(q - p - 1) != word.size()) return false;
      for (size_t k = 0; k < word.size(); ++k)
        if (p[1 + k] != word[k]) return false;
      return true;
    };
    key = is(u"Items") ? Key::Items : is(u"Name") ? Key::Name : Key::Other;
    q = SkipWs(q + 1);
    Expect(On(q, u':'));
    return SkipWs(q + 1);
  }

  // Past the comma and whitespace after a member (true), or past the
  // closing brace (false).
  bool NextMember(const C*& p) const {
    p = SkipWs(p);
    Expect(p < end_);
    if (*p == u',') {
      p = SkipWs(p + 1);
      return true;
    }
    Expect(*p == u'}');
    ++p;
    return false;
  }
  // The same for an element and the closing bracket.
  bool NextElement(const C*& p) const {
    p = SkipWs(p);
    Expect(p < end_);
    if (*p == u',') {
      p = SkipWs(p + 1);
      return true;
    }
    Expect(*p == u']');
    ++p;
    return false;
  }

  // A top-level dataset object: its dataset built and loaded from "Items",
  // then named.
  const C* TopLevelObject(const C* p) {
    Expect(On(p, u'{'));
    p = SkipWs(p + 1);
    Expect(p < end_ && *p != u'}');
    Plan* plan = nullptr;
    String name;
    bool named = false;
    do {
      Key key;
      p = MemberKey(p, key);
      if (key == Key::Items) {
        Expect(plan == nullptr);
        plan = &TopLevelItems(p);
      } else if (key == Key::Name) {
        p = Parse(p, 2);
        const Node v = values_.Root();
        name.assign(D::TextOf(v, v, u"Name", kRootPath, reader_.scratch_));
        named = true;
      } else {
        p = Skip(p, 2);
      }
    } while (NextMember(p));
    Expect(plan != nullptr);
    Expect(named || D::kSyntax == nvk::json::Syntax::Lenient);  // uLkJSON needs the key
    reader_.cls_.SetName(plan->built, name);
    return p;
  }

  // The "Items" of a top-level dataset object, p at its bracket.
  Plan& TopLevelItems(const C*& p) {
    Expect(On(p, u'['));
    p = SkipWs(p + 1);
    Expect(On(p, u'['));
    const DataSetClass::Built built = reader_.New();
    nvk::db::TDataSource* source = reader_.AddSource(built);
    const C* first = p;
    p = Parse(p, 3);
    Plan& plan = reader_.Shape(built, source, values_.Root(), kRootPath);
    reader_.LoadRecord(values_.Root(), plan, kRootPath);
    if (NextElement(p)) p = LaterRecords(first, p, plan);
    return plan;
  }

  // The records of a top-level dataset after its first (which starts at
  // `first`), p at the second: where the closing bracket of its "Items"
  // ends.
  const C* LaterRecords(const C* first, const C* p, Plan& plan) {
    const unsigned threads = LoadThreadCount(threads_, static_cast<size_t>(end_ - p));
    if (threads > 1) return ParallelRecords(first, p, plan, threads);
    do p = Record(p, plan, 3);
    while (NextElement(p));
    return p;
  }

  // The records of a top-level dataset from p, where one starts, up to the
  // first one that starts at or after `until`: where that one starts, or,
  // `closed`, where the closing bracket of "Items" ends. A stop asked for
  // ends the walk early, raising NotStreamed.
  const C* RecordsUntil(const C* p, const C* until, Plan& plan, bool& closed,
                        const std::stop_token& stop = {}) {
    closed = false;
    for (;;) {
      Expect(!stop.stop_requested());
      p = Record(p, plan, 3);
      if (!NextElement(p)) {
        closed = true;
        return p;
      }
      if (p >= until) return p;
    }
  }

  // A range of records loaded on a thread of its own, into datasets of its
  // own.
  struct Piece {
    std::unique_ptr<Reader<D>> reader;
    Plan* plan = nullptr;
    const C* start = nullptr;  // where its first record starts
    const C* stop = nullptr;   // as RecordsUntil gives it
    bool closed = false;
    bool loaded = false;  // from start to stop, without a fault
  };

  // The records from the first plausible start at or after `from` up to
  // the first record that starts at or after `until`, into the datasets of
  // a new reader built from the first record as this one's were. Any fault
  // leaves the piece not loaded; the calling thread then walks its range.
  void LoadPiece(const C* first, const C* from, const C* until, Piece& piece,
                 const std::stop_token& stop) noexcept {
    try {
      piece.reader = std::make_unique<Reader<D>>(reader_.cls_);
      Stream walk(*piece.reader, Whole(), threads_, direct_only_);
      walk.Parse(first, 3);
      const DataSetClass::Built built = piece.reader->New();
      nvk::db::TDataSource* source = piece.reader->AddSource(built);
      piece.plan = &piece.reader->Shape(built, source, walk.values_.Root(), kRootPath);
      const std::vector<String> detail_names = DetailNames(walk.values_.Root(), *piece.plan);
      piece.start = walk.FirstStart(from, until, *piece.plan, detail_names);
      if (piece.start == nullptr) return;
      piece.stop = walk.RecordsUntil(piece.start, until, *piece.plan, piece.closed, stop);
      piece.loaded = true;
    } catch (...) {
      piece.loaded = false;
    }
  }

  // The first place in [from, until) where a record of `plan`'s dataset
  // seems to start (NextRecordCandidate, then Plausible), or null: a range
  // of anything else is given up after a few tries.
  const C* FirstStart(const C* from, const C* until, const Plan& plan,
                      const std::vector<String>& detail_names) {
    constexpr int kTries = 64;
    for (int tries = 0; tries < kTries; ++tries) {
      const C* q = NextRecordCandidate(from, until, base_, end_);
      if (q == nullptr || Plausible(q, plan, detail_names)) return q;
      from = q + 1;
    }
    return nullptr;
  }

  // The "Name" written in each detail entry of a first record, by
  // position (empty where there is none, or no string).
  static std::vector<String> DetailNames(const Node& first, const Plan& plan) {
    std::vector<String> names(plan.detail_at.size());
    for (size_t j = 0; j < names.size(); ++j) {
      if (plan.detail_at[j] == nullptr) continue;
      const Node name = first.At(j).Member(u"Name");
      if (name.Exists() && name.IsString()) names[j] = name.TextView();
    }
    return names;
  }

  // Whether the array at q parses and holds what a record of `plan`'s
  // dataset holds (an entry naming a field at each field position, an
  // object with "Items" at each detail position, of the first record's
  // detail name where it writes one), followed by a comma or the closing
  // bracket.
  bool Plausible(const C* q, const Plan& plan, const std::vector<String>& detail_names) {
    try {
      const C* after = SkipWs(Parse(q, 3));
      if (after == end_ || (*after != u',' && *after != u']')) return false;
      const Node record = values_.Root();
      const size_t needed = static_cast<size_t>(plan.DataSet()->FieldCount()) + plan.details.size();
      if (!record.IsArray() || record.Length() < needed) return false;
      for (size_t j = 0; j < needed; ++j) {
        const Node entry = record.At(j);
        if (!entry.IsObject()) return false;
        if (j < plan.detail_at.size() && plan.detail_at[j] != nullptr) {
          if (!entry.Member(u"Items").IsArray()) return false;
          const Node name = entry.Member(u"Name");
          if (!detail_names[j].empty() && name.Exists() && name.IsString() &&
              name.TextView() != detail_names[j])
            return false;
        } else {
          const std::u16string_view name = D::Text(entry, u"Name", kRootPath, reader_.scratch_);
          if (plan.DataSet()->FindField(name) == nullptr) return false;
        }
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  // The later records on `threads` threads: the text from p on is cut into
  // a few ranges per thread. This thread walks the first into this
  // reader's datasets while the others load the rest (LoadPiece), taking
  // them in order, and then helps them; no range after one that closed
  // "Items" is started. Then each range in turn joins this reader's
  // datasets when it starts where the walk so far ended, or is walked here.
  // The cuts span the rest of the text, beyond "Items" too (its end is not
  // known yet): the ranges past it find no record of the dataset and end at
  // once.
  const C* ParallelRecords(const C* first, const C* p, Plan& plan, unsigned threads) {
    constexpr unsigned kRangesPerThread = 4;
    const unsigned ranges = threads * kRangesPerThread;
    std::vector<const C*> cuts(ranges + 1);
    for (unsigned k = 0; k <= ranges; ++k) cuts[k] = CutOf(p, end_, k, ranges);
    std::vector<Piece> pieces(ranges);
    std::atomic<unsigned> next{1};
    std::atomic<unsigned> closed_at{ranges};  // the first range known to close "Items"
    const auto close_at = [&closed_at](unsigned k) {
      unsigned seen = closed_at.load();
      while (k < seen && !closed_at.compare_exchange_weak(seen, k)) {
      }
    };
    const auto help = [&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        const unsigned k = next.fetch_add(1);
        if (k >= ranges) return;
        if (k > closed_at.load()) continue;
        LoadPiece(first, cuts[k], cuts[k + 1], pieces[k], stop);
        if (pieces[k].loaded && pieces[k].closed) close_at(k);
      }
    };
    bool closed = false;
    {
      std::vector<std::jthread> workers;  // joined before the pieces go
      try {
        workers.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) workers.emplace_back(help);
      } catch (const std::system_error&) {
        // Fewer threads to be had: this one does the rest.
      }
      // Leaving the block on a fault asks the workers to stop (jthread);
      // else they finish their ranges.
      p = RecordsUntil(p, cuts[1], plan, closed);
      if (closed) close_at(0);
      help(std::stop_token());
      for (std::jthread& w : workers) w.join();
    }
    for (unsigned k = 1; k < ranges && !closed; ++k) {
      Piece& piece = pieces[k];
      if (p >= cuts[k + 1]) {
        // A record longer than the range took it all: the next range starts
        // at the first record at or after its cut, which p is.
      } else if (piece.loaded && piece.start == p) {
        Join(plan, *piece.plan);
        if (threads_.counts != nullptr) ++threads_.counts->joined;
        p = piece.stop;
        closed = piece.closed;
      } else {
        p = RecordsUntil(p, cuts[k + 1], plan, closed);
        if (threads_.counts != nullptr) ++threads_.counts->walked_again;
      }
      piece.reader.reset();
    }
    if (!closed) {
      do p = Record(p, plan, 3);
      while (NextElement(p));
    }
    return p;
  }

  // The records of `from`'s datasets after those of `into`'s, detail by
  // detail.
  static void Join(Plan& into, Plan& from) {
    into.DataSet()->TakeRecords(*from.DataSet());
    for (size_t d = 0; d < into.details.size(); ++d)
      Join(*into.details[d].second, *from.details[d].second);
  }

  // The whole text, as the reader was given it.
  auto Whole() const {
    const size_t size = static_cast<size_t>(end_ - base_);
    if constexpr (sizeof(C) == 1)
      return std::string_view(reinterpret_cast<const char*>(base_), size);
    else
      return std::u16string_view(base_, size);
  }

  // A record of `plan`'s dataset that stands inside `depth` containers.
  const C* Record(const C* p, Plan& plan, int depth) {
    Expect(On(p, u'[') && depth <= D::kMaxDepth);
    nvk::db::TDataSet& ds = *plan.DataSet();
    if (plan.first_detail < static_cast<size_t>(ds.FieldCount())) {
      // Detail entries among the field entries: the record is read whole.
      p = Parse(p, depth);
      reader_.LoadRecord(values_.Root(), plan, kRootPath);
      return p;
    }
    ds.Append();
    const size_t fields = Reader<D>::FieldsOf(plan);
    const size_t needed = fields + plan.details.size();
    size_t j = 0;
    p = SkipWs(p + 1);
    if (On(p, u']')) {
      ++p;
    } else {
      do {
        if (j < fields) {
          Expect(On(p, u'{'));
          if (const C* past = DirectEntry(p, plan, j, depth + 1)) {
            p = past;
          } else {
            Expect(!direct_only_);
            p = Parse(p, depth + 1);
            reader_.LoadField(values_.Root(), plan, j, kRootPath);
          }
        } else if (j < plan.detail_at.size() && plan.detail_at[j] != nullptr) {
          p = DetailEntry(p, *plan.detail_at[j], depth + 1);
        } else {
          p = Skip(p, depth + 1);
        }
        ++j;
      } while (NextElement(p));
    }
    Expect(j >= needed);
    ds.Post();
    return p;
  }

  // A detail entry of a record after the first: the records of its "Items"
  // loaded into `plan`'s dataset, its other members passed over.
  const C* DetailEntry(const C* p, Plan& plan, int depth) {
    Expect(On(p, u'{') && depth + 1 <= D::kMaxDepth);
    p = SkipWs(p + 1);
    Expect(p < end_ && *p != u'}');
    bool loaded = false;
    do {
      Key key;
      p = MemberKey(p, key);
      if (key == Key::Items) {
        Expect(!loaded && On(p, u'['));
        loaded = true;
        p = SkipWs(p + 1);
        if (On(p, u']')) {
          ++p;
        } else {
          do p = Record(p, plan, depth + 2);
          while (NextElement(p));
        }
      } else {
        p = Skip(p, depth + 1);
      }
    } while (NextMember(p));
    Expect(loaded);
    return p;
  }

  // Past a plain number at p (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
  // which both syntaxes read alike), or null.
  const C* PlainNumber(const C* p) const {
    auto digit = [&](const C* q) { return q < end_ && *q >= u'0' && *q <= u'9'; };
    if (On(p, u'-')) ++p;
    if (!digit(p)) return nullptr;
    if (*p == u'0') {
      ++p;
    } else {
      while (digit(p)) ++p;
    }
    if (On(p, u'.')) {
      if (!digit(++p)) return nullptr;
      while (digit(p)) ++p;
    }
    if (On(p, u'e') || On(p, u'E')) {
      ++p;
      if (On(p, u'+') || On(p, u'-')) ++p;
      if (!digit(p)) return nullptr;
      while (digit(p)) ++p;
    }
    return p;
  }

  // The field entry at p, an object standing inside `depth` containers,
  // read straight off the text into field j of `plan`'s pending record;
  // past it, or null (nothing done) where it is not of the plain shape:
  // keys without escapes, "Name" and "Value" present and strings, every
  // other value a string or a plain number, the syntax's whitespace and a
  // comma between members, every escape one of the syntax's. A key twice:
  // the last counts, as in the parsed entry. Such an entry parses as this
  // reads it in either syntax (its strings decoded as the parser decodes
  // them), so the parsed read would set the same value.
  const C* DirectEntry(const C* p, Plan& plan, size_t j, int depth) {
    if (depth + 1 > D::kMaxDepth) return nullptr;
    const C* name = nullptr;
    const C* name_end = nullptr;
    const C* value = nullptr;
    const C* value_end = nullptr;
    bool name_escaped = false;
    bool value_escaped = false;
    const C* q = SkipWs(p + 1);
    for (;;) {
      // The keys read, quotation marks and all, are known at once.
      const bool is_name = Spells(q, "\"Name\"");
      const bool is_value = !is_name && Spells(q, "\"Value\"");
      const C* key_end = is_name ? q + 5 : is_value ? q + 6 : nullptr;
      if (key_end == nullptr) {
        if (!On(q, u'"')) return nullptr;
        key_end = StringEnd(q);
        if (key_end == nullptr) return nullptr;
      }
      q = SkipWs(key_end + 1);
      if (!On(q, u':')) return nullptr;
      q = SkipWs(q + 1);
      if (On(q, u'"')) {
        bool escaped = false;
        const C* end = EscapedStringEnd(q, escaped);
        if (end == nullptr) return nullptr;
        if (is_name) {
          name = q + 1;
          name_end = end;
          name_escaped = escaped;
        } else if (is_value) {
          value = q + 1;
          value_end = end;
          value_escaped = escaped;
        }
        q = end + 1;
      } else {
        if (is_name || is_value) return nullptr;
        q = PlainNumber(q);
        if (q == nullptr) return nullptr;
      }
      q = SkipWs(q);
      if (On(q, u',')) {
        q = SkipWs(q + 1);
        continue;
      }
      if (!On(q, u'}')) return nullptr;
      break;
    }
    if (name == nullptr || value == nullptr) return nullptr;
    LoadDirect(plan, j, {name, name_end, name_escaped}, {value, value_end, value_escaped});
    return q + 1;
  }

  // The code units of a string in the text, between its quotation marks.
  struct Span {
    const C* from;
    const C* to;
    bool escaped;  // holds backslashes, each the start of a valid escape
  };

  // The code unit of the escape at q (a backslash) by the rules of the
  // syntax, or -1; `size` its length in the text.
  int EscapeAt(const C* q, size_t& size) const {
    return nvk::json::DecodeEscape(q, end_, D::kSyntax == nvk::json::Syntax::LkJSON, size);
  }

  // The closing quotation mark of the string that opens at p, or null where
  // it does not end or holds an escape the syntax refuses; `escaped`, whether
  // it holds escapes.
  const C* EscapedStringEnd(const C* p, bool& escaped) const {
    for (const C* q = Scan(p + 1); q < end_; q = Scan(q)) {
      if (*q == u'"') return q;
      size_t size;
      if (EscapeAt(q, size) < 0) return nullptr;
      escaped = true;
      q += size;
    }
    return nullptr;
  }

  // Whether the text at p spells `word` (ASCII), within the text.
  bool Spells(const C* p, std::string_view word) const {
    if (static_cast<size_t>(end_ - p) < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (p[k] != static_cast<unsigned char>(word[k])) return false;
    return true;
  }

  // The string `value` of the text set into field j of `plan`'s pending
  // record, the field found by the string `name`.
  void LoadDirect(Plan& plan, size_t j, const Span& name, const Span& value) {
    typename Reader<D>::FieldSlot& slot = plan.field_at[j];
    // The text of a name, escapes and all, tells the name.
    const std::string_view raw(reinterpret_cast<const char*>(name.from),
                               static_cast<size_t>(name.to - name.from) * sizeof(C));
    nvk::db::TField* field = slot.field;
    if (!slot.raw_known || !SameBytes(raw, slot.raw)) {
      field = Reader<D>::FieldFor(slot, *plan.DataSet(), Units(name, name_units_));
      slot.raw.assign(raw);
      slot.raw_known = true;
    }
    field->SetAsStringView(Units(value, value_units_));
  }

  // The code units of a string: a view of the text (UTF-16 without
  // escapes), or decoded into `room` as the parser decodes it.
  std::u16string_view Units(const Span& s, std::u16string& room) const {
    const size_t n = static_cast<size_t>(s.to - s.from);
    if constexpr (sizeof(C) == sizeof(char16_t)) {
      if (!s.escaped) return {s.from, n};
    }
    // No string decodes into more code units than it has in the text.
    if (room.size() < n + nvk::rtl::kUtf8DecodeSlack) room.resize(n + nvk::rtl::kUtf8DecodeSlack);
    char16_t* out = room.data();
    const C* from = s.from;
    for (;;) {
      // Inside the string, quotation marks stand only in escapes, which
      // are stepped over: the scan stops at a backslash or at the end.
      const C* to = s.escaped ? Scan(from) : s.to;
      out += Run(from, to, out);
      if (to == s.to) break;
      size_t size;
      *out++ = static_cast<char16_t>(EscapeAt(to, size));
      from = to + size;
    }
    return {room.data(), static_cast<size_t>(out - room.data())};
  }

  // The run [from, to) of the text, without escapes, written at out; the
  // code units written.
  size_t Run(const C* from, const C* to, char16_t* out) const {
    const size_t n = static_cast<size_t>(to - from);
    if constexpr (sizeof(C) == sizeof(char16_t)) {
      std::memcpy(out, from, n * sizeof(char16_t));
      return n;
    } else {
      return nvk::rtl::DecodeUtf8(from, n, static_cast<size_t>(end_ - from), out);
    }
  }

  Reader<D>& reader_;
  const C* const base_;
  const C* const end_;
  const LoadThreads threads_;
  nvk::json::ValueParser values_;
  const bool direct_only_;
  // Decoded names and values of UTF-8 text.
  std::u16string name_units_;
  std::u16string value_units_;
};

template <class D, class Text>
nvk::rtl::TObjectList* ReadWith(Text text, const DataSetClass& cls, ReadPath path,
                                const LoadThreads& threads) {
  if (path != ReadPath::Tree && !text.empty()) {
    try {
      return Reader<D>(cls).ReadStreamed(text, threads, path == ReadPath::DirectOnly);
    } catch (...) {
      // Whatever the walk met, the tree reader tells the one result.
      if (path == ReadPath::StreamOnly || path == ReadPath::DirectOnly) throw;
    }
  }
  return Reader<D>(cls).Read(text);
}

}  // namespace

const char* NotStreamed::what() const noexcept {
  return "the text holds what the streamed reader does not take";
}

nvk::rtl::TObjectList* ReadDataSourceList(std::u16string_view text, nvk::json::TextForm form,
                                          const DataSetClass& cls, ReadPath path,
                                          LoadThreads threads) {
  if (form == nvk::json::TextForm::LkJSON) return ReadWith<LkJSONDialect>(text, cls, path, threads);
  return ReadWith<SuperObjectDialect>(text, cls, path, threads);
}

nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text, nvk::json::TextForm form,
                                              const DataSetClass& cls, ReadPath path,
                                              LoadThreads threads) {
  if (form == nvk::json::TextForm::LkJSON) return ReadWith<LkJSONDialect>(text, cls, path, threads);
  return ReadWith<SuperObjectDialect>(text, cls, path, threads);
}

}  // namespace nvk::serialization::detail
