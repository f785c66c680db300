#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/object.h>
#include <nvk/serialization/detail/writer.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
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

struct FieldPlan {
  nvk::db::TField* field;
  Fragments fragments;  // around "Value"
};

// What the walk needs of one dataset, gathered once per call: its details
// are fixed while the document is written, and so are its fields (checked
// on every record, since a record takes the field count anew).
struct DataSetPlan {
  nvk::db::TDataSet* data_set = nullptr;
  std::vector<DataSetPlan*> details;  // in the order the dataset reports them
  std::vector<FieldPlan> fields;
  bool fields_known = false;
  bool walking = false;               // being written, further up the current chain
  std::unique_ptr<Fragments> plain;   // as a top-level dataset object
  std::unique_ptr<Fragments> linked;  // as a detail entry
};

// Where the document's text goes. The text is written by a nvk::json::Writer;
// between two records the sink may move what was written out of it, so
// that the document never sits in a buffer that doubled past its size and
// the caller gets one string of (about) its length:
//  - at first a small writer; at a boundary between two top-level records,
//    once a sample of the text is written, the length of the whole
//    document is estimated from the dataset's record count, and a writer
//    with that capacity takes over (the sample is copied into it);
//  - a writer that would outgrow its capacity, or a small writer that
//    grows big before an estimate is possible (in one long record of a
//    master), hands its text over as a part, and a small writer goes on;
//  - at the end, the one writer's text is the document, or the parts are
//    joined into one string of the exact length.
// Peak memory so stays about one document beyond the result when an
// estimate fails, and near none when it holds.
class TextSink {
 public:
  explicit TextSink(TextForm form) : form_(form), out_(std::make_unique<nvk::json::Writer>(form)) {}

  nvk::json::Writer& Out() noexcept { return *out_; }
  // Code units written so far, parts included.
  size_t Position() const noexcept { return parts_length_ + out_->Length(); }

  // Called between two records, before the second one: everything written
  // so far is followed by a comma, whatever moves where.
  // `records_left` > 0 at a boundary of a top-level dataset's records:
  // `done` records of it were written since `start` (a Position()).
  void Boundary(size_t start, size_t done, size_t records_left) {
    const size_t length = out_->Length();
    if (sized_) {
      if (length + kMargin <= capacity_) return;
      // The estimate fell short: the text goes as it is, without a copy.
      parts_.push_back(out_->Take());
      parts_.back().push_back(u',');
      parts_length_ += parts_.back().size();
      out_ = std::make_unique<nvk::json::Writer>(form_);
      sized_ = false;
      return;
    }
    if (records_left > 0 && Position() >= kSample) {
      const double per_record = static_cast<double>(Position() - start) / static_cast<double>(done);
      const size_t capacity =
          length + static_cast<size_t>(per_record * static_cast<double>(records_left) * 1.05) +
          kMargin;
      auto sized = std::make_unique<nvk::json::Writer>(form_, capacity);
      sized->Raw(out_->View());  // counts as the values written so far: a comma follows
      out_ = std::move(sized);
      capacity_ = capacity;
      sized_ = true;
      return;
    }
    if (length < kSample) return;
    // Copied out at its length; the small writer's buffer is used again.
    parts_.emplace_back();
    parts_.back().reserve(length + 1);
    parts_.back().append(out_->View()).push_back(u',');
    parts_length_ += parts_.back().size();
    out_->Clear();  // a cleared writer puts no comma before its next value
  }

  nvk::rtl::String Take() {
    if (parts_.empty()) return sized_ ? out_->Take() : nvk::rtl::String(out_->View());
    nvk::rtl::String text;
    text.reserve(Position());
    for (nvk::rtl::String& part : parts_) {
      text += part;
      nvk::rtl::String().swap(part);  // gone as soon as it is copied
    }
    text += out_->View();
    return text;
  }

 private:
  static constexpr size_t kSample = size_t{1} << 17;  // code units
  static constexpr size_t kMargin = size_t{1} << 15;  // room for one more record

  TextForm form_;
  std::unique_ptr<nvk::json::Writer> out_;
  bool sized_ = false;
  size_t capacity_ = 0;  // of a sized writer
  std::vector<nvk::rtl::String> parts_;
  size_t parts_length_ = 0;
};

class DocumentWriter {
 public:
  explicit DocumentWriter(TextForm form) : form_(form), sink_(form) {}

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

  void WriteTopLevel(DataSetPlan* plan) {
    if (!plan->plain) plan->plain = std::make_unique<Fragments>(Plain(*plan->data_set));
    WriteDataSet(*plan, *plan->plain);
  }

  void BeginArray() { sink_.Out().BeginArray(); }
  void EndArray() { sink_.Out().EndArray(); }
  nvk::rtl::String Take() { return sink_.Take(); }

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
    return {f, MakeFragments(form_, kFieldKeys, kValueKey, [&](nvk::json::Writer& w, size_t k) {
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
            })};
  }

  // The fields of the dataset's field list now; rebuilt only if they changed.
  const std::vector<FieldPlan>& Fields(DataSetPlan& plan) {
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
  void WriteDataSet(DataSetPlan& plan, const Fragments& frame) {
    nvk::db::TDataSet& ds = *plan.data_set;
    // The framework refuses circular links, but any data link can report a
    // detail: a dataset inside its own records would never end.
    if (plan.walking)
      throw nvk::rtl::EDatabaseError(u"Circular master/detail link: dataset '" + ds.Name() +
                                     u"' is a detail of itself");
    plan.walking = true;
    nvk::json::Writer* out = &sink_.Out();
    out->BeginObject();
    if (!frame.before.empty()) out->Raw(frame.before);
    out->Key(u"Items");
    out->BeginArray();
    ds.First();
    // A top-level dataset's record count lets the sink size the document.
    const size_t records = depth_ == 0 ? static_cast<size_t>(std::max(ds.RecordCount(), 0)) : 0;
    const size_t start = sink_.Position();
    size_t done = 0;
    ++depth_;
    do {
      if (done > 0) {
        sink_.Boundary(start, done, records > done ? records - done : 0);
        out = &sink_.Out();
      }
      out->BeginArray();
      for (const FieldPlan& fp : Fields(plan)) {
        out->BeginObject();
        if (!fp.fragments.before.empty()) out->Raw(fp.fragments.before);
        out->Key(u"Value");
        out->String(fp.field->AsStringView(scratch_));
        if (!fp.fragments.after.empty()) out->Raw(fp.fragments.after);
        out->EndObject();
      }
      for (DataSetPlan* detail : plan.details) {
        if (!detail->linked)
          detail->linked = std::make_unique<Fragments>(Linked(*detail->data_set));
        WriteDataSet(*detail, *detail->linked);
        out = &sink_.Out();  // a detail's records may have moved the text on
      }
      out->EndArray();
      ++done;
      ds.Next();
    } while (!ds.Eof());
    --depth_;
    out->EndArray();
    if (!frame.after.empty()) out->Raw(frame.after);
    out->EndObject();
    plan.walking = false;
  }

  TextForm form_;
  TextSink sink_;
  int depth_ = 0;             // of the dataset being written; 0 at the top level
  nvk::rtl::String scratch_;  // the text of a value that is not held as text
  std::unordered_map<const nvk::db::TDataSet*, std::unique_ptr<DataSetPlan>> plans_;
};

}  // namespace

nvk::rtl::String WriteDataSourceList(const nvk::rtl::TObjectList* list, TextForm form) {
  if (list == nullptr || list->Count() <= 0) return {};

  // Every item is checked before any cursor moves.
  std::vector<nvk::db::TDataSet*> data_sets;
  data_sets.reserve(static_cast<size_t>(list->Count()));
  for (int i = 0; i < list->Count(); ++i) {
    nvk::rtl::TObject* item = list->Items(i);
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

  DocumentWriter writer(form);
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

  writer.BeginArray();
  for (DataSetPlan* plan : plans)
    if (!details_of_list.contains(plan->data_set)) writer.WriteTopLevel(plan);
  writer.EndArray();
  return writer.Take();
}

}  // namespace nvk::serialization::detail
