#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/object.h>
#include <nvk/serialization/detail/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nvk::serialization::detail {

namespace {

using nvk::json::TextForm;

constexpr std::u16string_view kFieldKeys[] = {u"Name", u"Value", u"Size", u"Type"};
constexpr std::u16string_view kPlainKeys[] = {u"Name", u"Items"};
constexpr std::u16string_view kDetailKeys[] = {u"Name", u"Items", u"Type", u"IndexFieldNames",
                                               u"MasterFields"};
constexpr size_t kValueKey = 1;  // in kFieldKeys
constexpr size_t kItemsKey = 1;  // in kPlainKeys and kDetailKeys

// The members of one object that stand before and after its one varying
// member, already in the form's order and escaped: `before` opens the
// object's member list, `after` closes it (no braces in either).
struct Fragments {
  nvk::rtl::String before, after;
};

// Builds the fragments of an object whose member `varying` is written by the
// walk and whose other members are the constant `write(writer, key_index)`.
template <size_t N, typename WriteMember>
Fragments MakeFragments(TextForm form, const std::u16string_view (&keys)[N], size_t varying,
                        WriteMember write) {
  const std::array<size_t, N> order = nvk::json::MemberOrder(form, keys);
  Fragments f;
  nvk::json::Writer w(form);
  nvk::rtl::String* target = &f.before;
  auto flush = [&] {
    // Everything written since BeginObject, without the brace.
    *target = nvk::rtl::String(w.View().substr(1));
    w.Clear();
  };
  w.BeginObject();
  for (size_t k : order) {
    if (k == varying) {
      flush();
      target = &f.after;
      w.BeginObject();
      continue;
    }
    w.Key(keys[k]);
    write(w, k);
  }
  flush();
  return f;
}

void WriteSize(nvk::json::Writer& w, int size) {
  // The uLkJSON form passes a size through a double.
  if (w.Form() == TextForm::LkJSON)
    w.Double(static_cast<double>(size));
  else
    w.Integer(size);
}

// A dataset object is its records framed by fixed text: `open` up to the
// "Items" array's opening bracket, `close` from its closing one.
struct Frame {
  nvk::rtl::String open, close;
  explicit Frame(const Fragments& around) : open(u"{"), close(u"]") {
    if (!around.before.empty()) open.append(around.before).push_back(u',');
    open.append(u"\"Items\":[");
    if (!around.after.empty()) close.append(u",").append(around.after);
    close.push_back(u'}');
  }
};

// A field entry is its value framed by fixed text: `open` up to the value's
// opening quotation mark, `close` from its closing one.
struct FieldPlan {
  nvk::db::TField* field;
  nvk::rtl::String open, close;
};

// What the walk needs of one dataset, gathered once per call: its details
// are fixed while the document is written, and so are its fields (checked
// on every record, by the field list's version, since a record takes the
// field count anew).
struct DataSetPlan {
  nvk::db::TDataSet* data_set = nullptr;
  std::vector<DataSetPlan*> details;  // in the order the dataset reports them
  std::vector<FieldPlan> fields;
  bool fields_known = false;
  uint64_t fields_version = 0;    // the dataset's FieldsVersion that `fields` are of
  bool walking = false;           // being written, further up the current chain
  std::unique_ptr<Frame> plain;   // as a top-level dataset object
  std::unique_ptr<Frame> linked;  // as a detail entry
};

// Walks the datasets record by record and writes the document through one
// nvk::json::Writer, whose text is kept (made room for ahead, see Expect)
// or given to a sink in pieces as it is written.
class DocumentWriter {
 public:
  // Into the writer's own text, sized ahead from the top-level records.
  explicit DocumentWriter(TextForm form) : form_(form), out_(form), sized_(true) {}
  // Into `sink`, in pieces.
  DocumentWriter(TextForm form, nvk::json::Sink& sink)
      : form_(form), out_(form, sink), sized_(false) {}

  // The plan of `ds` and of every dataset below it, with their details.
  DataSetPlan* Plan(nvk::db::TDataSet* ds) {
    auto [it, inserted] = plans_.try_emplace(ds);
    if (!inserted) return it->second.get();
    it->second = std::make_unique<DataSetPlan>();
    DataSetPlan* plan = it->second.get();
    plan->data_set = ds;
    nvk::rtl::TList details;
    ds->GetDetailDataSets(&details);
    plan->details.reserve(static_cast<size_t>(details.Count()));
    for (nvk::rtl::TObject* d : details) {
      auto* detail = dynamic_cast<nvk::db::TClientDataSet*>(d);
      if (detail == nullptr)
        throw nvk::rtl::EInvalidCast(u"Detail dataset '" + NameOf(d) + u"' of dataset '" +
                                     ds->Name() + u"' is not a client dataset");
      plan->details.push_back(Plan(detail));
    }
    return plan;
  }

  // `later`: the records of the top-level datasets still to come, which
  // the projection of the text's length counts as this dataset's.
  void WriteTopLevel(DataSetPlan* plan, size_t later) {
    if (!plan->plain) plan->plain = std::make_unique<Frame>(Plain(*plan->data_set));
    later_ = later;
    WriteDataSet(*plan, *plan->plain);
  }

  void BeginArray() { out_.BeginArray(); }
  void EndArray() { out_.EndArray(); }
  // The text. One that outgrew every projection (a long record, or no
  // record count to project from) grew geometrically and is trimmed to its
  // length, at the cost of one copy then.
  nvk::rtl::String Take() {
    nvk::rtl::String text = out_.Take();
    if (text.capacity() - text.size() > text.size() / 4 + 64) text.shrink_to_fit();
    return text;
  }
  void Flush() { out_.Flush(); }

 private:
  static nvk::rtl::String NameOf(nvk::rtl::TObject* obj) {
    if (auto* c = dynamic_cast<nvk::rtl::TComponent*>(obj)) return c->Name();
    return obj ? obj->ClassName() : nvk::rtl::String(u"nil");
  }

  Fragments Plain(nvk::db::TDataSet& ds) const {
    return MakeFragments(form_, kPlainKeys, kItemsKey,
                         [&](nvk::json::Writer& w, size_t) { w.String(ds.Name()); });
  }

  Fragments Linked(nvk::db::TDataSet& ds) const {
    auto& cds = static_cast<nvk::db::TClientDataSet&>(ds);  // checked in Plan
    return MakeFragments(form_, kDetailKeys, kItemsKey, [&](nvk::json::Writer& w, size_t k) {
      switch (k) {
        case 0:
          w.String(cds.Name());
          break;
        case 2:
          w.String(u"dataset");
          break;
        case 3:
          w.String(cds.IndexFieldNames());
          break;
        default:
          w.String(cds.MasterFields());
          break;
      }
    });
  }

  FieldPlan FieldOf(nvk::db::TField* f) const {
    const Fragments around =
        MakeFragments(form_, kFieldKeys, kValueKey, [&](nvk::json::Writer& w, size_t k) {
          switch (k) {
            case 0:
              w.String(f->FieldName());
              break;
            case 2:
              WriteSize(w, f->Size());
              break;
            default:
              w.String(u"string");
              break;
          }
        });
    FieldPlan plan{f, u"{", u"\""};
    if (!around.before.empty()) plan.open.append(around.before).push_back(u',');
    plan.open.append(u"\"Value\":\"");
    if (!around.after.empty()) plan.close.append(u",").append(around.after);
    plan.close.push_back(u'}');
    return plan;
  }

  // The fields of the dataset's field list now; rebuilt only if they changed.
  const std::vector<FieldPlan>& Fields(DataSetPlan& plan) {
    const uint64_t version = plan.data_set->FieldsVersion();
    if (plan.fields_known && plan.fields_version == version) [[likely]]
      return plan.fields;
    plan.fields_version = version;
    const nvk::db::TFieldList& list = *plan.data_set->FieldList();
    const size_t count = static_cast<size_t>(list.Count());
    bool same = plan.fields_known && plan.fields.size() == count;
    for (size_t i = 0; same && i < count; ++i)
      same = plan.fields[i].field == list.Fields(static_cast<int>(i));
    if (!same) {
      plan.fields.clear();
      plan.fields.reserve(count);
      for (size_t i = 0; i < count; ++i)
        plan.fields.push_back(FieldOf(list.Fields(static_cast<int>(i))));
      plan.fields_known = true;
    }
    return plan.fields;
  }

  // Writes the dataset object: every record from the first, and at least
  // one, since the walk tests Eof only after a record is written.
  void WriteDataSet(DataSetPlan& plan, const Frame& frame) {
    nvk::db::TDataSet& ds = *plan.data_set;
    // The framework refuses circular links, but any data link can report a
    // detail: a dataset inside its own records would never end.
    if (plan.walking)
      throw nvk::rtl::EDatabaseError(u"Circular master/detail link: dataset '" + ds.Name() +
                                     u"' is a detail of itself");
    plan.walking = true;
    nvk::json::Writer* out = &out_;
    out->BeginRaw(frame.open);
    ds.First();
    // A top-level dataset's record count lets the text be sized ahead.
    const size_t records =
        sized_ && depth_ == 0 ? static_cast<size_t>(std::max(ds.RecordCount(), 0)) : 0;
    const size_t start = out->Length();
    size_t done = 0;
    ++depth_;
    do {
      if (done > 0 && records > done) Expect(start, done, records - done + later_);
      out->BeginArray();
      for (const FieldPlan& fp : Fields(plan))
        out->Framed(fp.open, fp.field->AsStringView(scratch_), fp.close);
      for (DataSetPlan* detail : plan.details) {
        if (!detail->linked) detail->linked = std::make_unique<Frame>(Linked(*detail->data_set));
        WriteDataSet(*detail, *detail->linked);
      }
      out->EndArray();
      ++done;
      ds.Next();
    } while (!ds.Eof());
    --depth_;
    out->EndRaw(frame.close);
    plan.walking = false;
  }

  // Between two top-level records: `done` records of the dataset were
  // written since `start` (a Length()), `left` remain. Once a sample of the
  // text is written, the records so far project the length of the whole
  // text: their mean length for every record left, with room to spare for
  // how much the lengths vary (two and a half standard errors of that
  // projection, and at least 1/32 of it, for records that grow slowly, as
  // with rising numbers). The text is made room for at once; a
  // later projection beyond that room makes room again. So on data whose
  // records vary alike all along (most data), the text is moved once, while
  // it is still the sample; on any data it is never copied in parts, and
  // never zero-filled.
  void Expect(size_t start, size_t done, size_t left) {
    const size_t length = out_.Length();
    if (done == 1) sum_ = squares_ = 0;
    const double record = static_cast<double>(length - (done == 1 ? start : last_));
    last_ = length;
    sum_ += record;
    squares_ += record * record;
    if (length < kSample) return;
    const double n = static_cast<double>(done), rest = static_cast<double>(left);
    const double mean = sum_ / n;
    const double sd = std::sqrt(std::max(0.0, squares_ / n - mean * mean));
    const double projected = static_cast<double>(length) + mean * rest;
    if (projected + static_cast<double>(kMargin) <= static_cast<double>(room_)) return;
    const double spare =
        std::max(2.5 * (sd / std::sqrt(n) * rest + sd * std::sqrt(rest)), projected / 32);
    room_ = static_cast<size_t>(projected + spare) + kMargin;
    out_.ReserveText(room_);
  }

  static constexpr size_t kSample = size_t{1} << 15;  // code units
  static constexpr size_t kMargin = size_t{1} << 13;  // room for a record or two

  TextForm form_;
  nvk::json::Writer out_;
  bool sized_;                // the writer keeps its text: size it ahead
  size_t room_ = 0;           // of the text, once projected
  size_t later_ = 0;          // records of the top-level datasets after this one
  size_t last_ = 0;           // Length() after the last top-level record
  double sum_ = 0;            // of the lengths of the top-level records so far
  double squares_ = 0;        // of their squares
  int depth_ = 0;             // of the dataset being written; 0 at the top level
  nvk::rtl::String scratch_;  // the text of a value that is not held as text
  std::unordered_map<const nvk::db::TDataSet*, std::unique_ptr<DataSetPlan>> plans_;
};

// Checks every item of `list` (not empty), then writes its document.
void WriteList(const nvk::rtl::TObjectList& list, DocumentWriter& writer) {
  // Every item is checked before any cursor moves.
  std::vector<nvk::db::TDataSet*> data_sets;
  data_sets.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    nvk::rtl::TObject* item = list.Items(i);
    auto* source = dynamic_cast<nvk::db::TDataSource*>(item);
    if (source == nullptr)
      throw nvk::rtl::EInvalidCast(u"List item " + nvk::rtl::IntToStr(i) +
                                   u" is not a data source (" +
                                   (item ? item->ClassName() : nvk::rtl::String(u"nil")) + u")");
    if (source->DataSet() == nullptr)
      throw nvk::rtl::EDatabaseError(u"Data source at list position " + nvk::rtl::IntToStr(i) +
                                     u" has no dataset");
    data_sets.push_back(source->DataSet());
  }

  // A dataset stays off the top level when any dataset of the list reports
  // it as a detail: one pass collects every reported detail.
  std::vector<DataSetPlan*> plans;
  plans.reserve(data_sets.size());
  std::unordered_set<const nvk::db::TDataSet*> details_of_list;
  for (nvk::db::TDataSet* ds : data_sets) {
    DataSetPlan* plan = writer.Plan(ds);
    plans.push_back(plan);
    for (const DataSetPlan* d : plan->details) details_of_list.insert(d->data_set);
  }

  std::vector<std::pair<DataSetPlan*, size_t>> top_level;  // with its record count
  size_t later = 0;
  for (DataSetPlan* plan : plans)
    if (!details_of_list.contains(plan->data_set)) {
      const size_t count = static_cast<size_t>(std::max(plan->data_set->RecordCount(), 1));
      top_level.emplace_back(plan, count);
      later += count;
    }
  writer.BeginArray();
  for (auto [plan, count] : top_level) {
    later -= count;
    writer.WriteTopLevel(plan, later);
  }
  writer.EndArray();
}

}  // namespace

nvk::rtl::String WriteDataSourceList(const nvk::rtl::TObjectList* list, TextForm form) {
  if (list == nullptr || list->Count() <= 0) return {};
  DocumentWriter writer(form);
  WriteList(*list, writer);
  return writer.Take();
}

void WriteDataSourceList(const nvk::rtl::TObjectList* list, TextForm form, nvk::json::Sink& sink) {
  if (list == nullptr || list->Count() <= 0) return;
  DocumentWriter writer(form, sink);
  WriteList(*list, writer);
  writer.Flush();
}

}  // namespace nvk::serialization::detail
