#include <nvk/db/fields.h>
#include <nvk/json/document.h>
#include <nvk/json/error.h>
#include <nvk/rtl/variant.h>
#include <nvk/serialization/detail/reader.h>

#include <climits>
#include <cstdint>
#include <memory>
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

// A size as the field takes it: the field itself refuses negative sizes,
// and a size beyond its 32-bit range is refused alike.
int FieldSize(int64_t size) {
  if (size < INT_MIN || size > INT_MAX)
    throw nvk::rtl::EDatabaseError(u"Invalid field size " + nvk::rtl::IntToStr(size));
  return static_cast<int>(size);
}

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

  // Text: std::u16string_view, or std::string_view of UTF-8.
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
    data_sets_.clear();
    sources_.clear();
    return list_.release();
  }

 private:
  // A built dataset, and where each record holds its details' records.
  struct Plan {
    nvk::db::TDataSet* data_set = nullptr;
    // Entry position in a record, and the detail built from the entry at
    // that position of the first record; in the order the details were
    // linked (the reverse of the document's).
    std::vector<std::pair<size_t, Plan*>> details;
    // The field found for the name at each entry position of the previous
    // record: records written alike ask for the same names.
    std::vector<std::pair<String, nvk::db::TField*>> field_at;
  };

  Plan& Build(const Node& obj, nvk::db::TDataSource* master, const Path& at) {
    String scratch;
    data_sets_.push_back(nullptr);  // room first, so the new dataset is never lost
    const DataSetClass::Built built = cls_.New();
    data_sets_.back() = built.data_set;
    cls_.SetName(built, String(D::Text(obj, u"Name", at, scratch)));

    auto owned_source = std::make_unique<nvk::db::TDataSource>();
    nvk::db::TDataSource* source = owned_source.get();
    sources_.push_back(source);
    owned_source.release();
    source->SetDataSet(built.data_set);
    list_->Add(source);

    if (master != nullptr) {
      String index_field_names(D::Text(obj, u"IndexFieldNames", at, scratch));
      cls_.SetMaster(built, master, index_field_names,
                     String(D::Text(obj, u"MasterFields", at, scratch)));
    }

    const Node items = D::Items(obj, at);
    const Path items_at = at.Items();
    if (items.Length() == 0)
      Fail(items_at, u"\"Items\" is empty, and its first record is needed for the fields", items);
    const Node first = items.At(0);
    const Path first_at = items_at.Index(0);
    if (!first.IsArray()) Fail(first_at, u"the record is not an array", first);

    plans_.push_back(std::make_unique<Plan>());
    Plan& plan = *plans_.back();
    plan.data_set = built.data_set;
    // From the last entry to the first: the fields end up in the reverse of
    // the entries' order, and the details are linked in reverse too.
    for (size_t e = first.Length(); e-- > 0;) {
      const Node entry = first.At(e);
      const Path entry_at = first_at.Index(e);
      if (!entry.IsObject()) Fail(entry_at, u"the entry is not an object", entry);
      if (D::IsFieldEntry(entry, entry_at))
        AddField(*built.data_set, entry, entry_at);
      else
        plan.details.emplace_back(e, &Build(entry, source, entry_at));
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
    nvk::db::TDataSet& ds = *plan.data_set;
    String scratch;
    const size_t count = items.Length();
    for (size_t r = 0; r < count; ++r) {
      const Node record = items.At(r);
      const Path record_at = at.Index(r);
      if (!record.IsArray()) Fail(record_at, u"the record is not an array", record);
      ds.Append();
      const size_t fields = static_cast<size_t>(ds.FieldCount());
      const size_t needed = fields + plan.details.size();
      if (record.Length() < needed)
        Fail(record_at,
             u"the record holds " + nvk::rtl::IntToStr(static_cast<int64_t>(record.Length())) +
                 u" of the " + nvk::rtl::IntToStr(static_cast<int64_t>(needed)) +
                 u" entries that its fields and details need",
             record);
      if (plan.field_at.size() < fields) plan.field_at.resize(fields);
      // The first entries are field entries, matched by name.
      for (size_t j = 0; j < fields; ++j) {
        const Node entry = record.At(j);
        const Path entry_at = record_at.Index(j);
        if (!entry.IsObject()) Fail(entry_at, u"the entry is not an object", entry);
        const auto [name_node, value_node] = entry.Members(u"Name", u"Value");
        const std::u16string_view name = D::TextOf(name_node, entry, u"Name", entry_at, scratch);
        auto& [cached_name, field] = plan.field_at[j];
        if (field == nullptr || name != cached_name) {
          field = nullptr;
          field = ds.FieldByName(name);
          cached_name.assign(name);
        }
        field->SetAsString(String(D::TextOf(value_node, entry, u"Value", entry_at, scratch)));
      }
      // Each detail takes its records from the entry it was built from.
      for (auto& [position, detail] : plan.details) {
        const Node entry = record.At(position);
        const Path entry_at = record_at.Index(position);
        if (!entry.IsObject()) Fail(entry_at, u"the entry is not an object", entry);
        Load(D::Items(entry, entry_at), *detail, entry_at.Items());
      }
      ds.Post();
    }
  }

  const DataSetClass& cls_;
  std::unique_ptr<nvk::rtl::TObjectList> list_;
  std::vector<nvk::db::TDataSet*> data_sets_;   // built so far, freed on error
  std::vector<nvk::db::TDataSource*> sources_;  // likewise
  std::vector<std::unique_ptr<Plan>> plans_;
};

}  // namespace

nvk::rtl::TObjectList* ReadDataSourceList(std::u16string_view text, nvk::json::TextForm form,
                                          const DataSetClass& cls) {
  if (form == nvk::json::TextForm::LkJSON) return Reader<LkJSONDialect>(cls).Read(text);
  return Reader<SuperObjectDialect>(cls).Read(text);
}

nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text, nvk::json::TextForm form,
                                              const DataSetClass& cls) {
  if (form == nvk::json::TextForm::LkJSON) return Reader<LkJSONDialect>(cls).Read(text);
  return Reader<SuperObjectDialect>(cls).Read(text);
}

}  // namespace nvk::serialization::detail
