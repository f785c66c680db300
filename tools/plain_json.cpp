/*
 * Turns linked datasets into plain nested JSON text, and turns such text back into a list of
 * linked client datasets. For writing, one JsonWriter surveys the records first when typed output
 * is wanted, then walks them again and nests each detail in its master's record; both passes move
 * the datasets' cursors. For reading, PlainReader flattens the nested arrays into one table per
 * dataset name, where each detail row remembers the index of its master row. ReadPlainJson then
 * builds datasets of string fields from these tables and, in a second loop, links details to
 * masters. Tables and data sources share their indexes, so their orders must stay in step.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/json/document.h>
#include <nvk/json/error.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/documents.h>
#include <nvk/tools/plain_json.h>
#include <nvk/tools/show.h>

#include <algorithm>
#include <map>
#include <memory>

namespace nvk::tool {

namespace {

// ASCII digits only. Record narrows the characters of a surveyed number to single bytes, so digits
// of other scripts must not pass here.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A JSON number as RFC 8259 writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::u16string_view s) {
  // Tracing "-2.5": i is 1 after the sign, 2 after the whole part, 3 after the point and 4 at the
  // end, which equals the size, so it passes. "-" alone and "" stop at the next check for lack of
  // a digit.
  size_t i = 0;
  if (i < s.size() && s[i] == u'-') ++i;
  if (i >= s.size() || !IsDigit(s[i])) return false;
  // A leading zero is a whole part by itself. For "007" i stays at 1 and the length test at the
  // end refuses the text, so codes with leading zeros keep them by staying strings.
  if (s[i] == u'0') {
    ++i;
  } else {
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == u'.') {
    ++i;
    // A point needs a digit after it: "1." is refused, as is "1e+" by the same test on the
    // exponent.
    if (i >= s.size() || !IsDigit(s[i])) return false;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  // Leftover characters, such as the space in "1 ", make the text no number.
  return i == s.size();
}

// Fields of these kinds count as numeric without a look at their values; Survey judges the fields
// of other kinds by their contents.
bool IsNumericKind(nvk::db::TFieldType type) {
  using nvk::db::TFieldType;
  return type == TFieldType::ftInteger || type == TFieldType::ftLargeint ||
         type == TFieldType::ftFloat;
}

// Appends one code point in one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 gives C3
// and 0x80 | 0x29 gives A9. The caller must join surrogate pairs first and keep lone surrogates
// out, as they would be encoded here like ordinary three-byte characters.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendEscape(std::string& out, char16_t c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 15]);
}

// The records of a dataset and its details, and which fields are written
// as numbers.
class JsonWriter {
 public:
  explicit JsonWriter(const PlainJsonOptions& options) : options_(options) {}

  // Decides the typed fields of data and its details over every record that
  // will be written.
  void Survey(nvk::db::TDataSet& data) {
    // Without typed output numeric_ stays empty, and Record, finding no entry, writes each value
    // as a string.
    if (!options_.typed) return;
    std::vector<nvk::db::TField*> fields = DocumentOrder(data);
    std::vector<nvk::db::TDataSet*> details = DetailsOf(data);
    for (nvk::db::TField* f : fields) {
      // Entered before a record is read, so an empty value of a numeric field becomes null even if
      // the field is empty throughout.
      if (IsNumericKind(f->DataType())) numeric_.emplace(f, true);
    }
    // Runs through all the records, as the last one can still turn a field back into strings. The
    // details are surveyed again under each master record, and their verdicts add up in the same
    // map.
    for (data.First(); !data.Eof(); data.Next()) {
      if (Valueless(data)) continue;
      for (nvk::db::TField* f : fields) {
        if (IsNumericKind(f->DataType())) continue;
        const nvk::rtl::String value = f->AsString();
        // Empty values have no say. A text field that is empty in every record thus gets no entry
        // and is written as "", not null.
        if (value.empty()) continue;
        // emplace keeps an entry that is already there, and the && below never lets a false become
        // true again. Values "10", "" and "007" give true, no change, then false, so all three are
        // written as strings.
        auto [at, fresh] = numeric_.emplace(f, true);
        at->second = at->second && IsJsonNumber(value);
      }
      for (nvk::db::TDataSet* d : details) Survey(*d);
    }
  }

  // The current record of data as an object.
  void Record(std::string& out, nvk::db::TDataSet& data) {
    out.push_back('{');
    bool first = true;
    for (nvk::db::TField* f : DocumentOrder(data)) {
      if (!first) out.push_back(',');
      first = false;
      AppendJsonString(out, f->FieldName());
      out.push_back(':');
      const nvk::rtl::String value = f->AsString();
      // Needs the finished survey: a verdict that changed between two records would give one field
      // both numbers and strings.
      auto typed = numeric_.find(f);
      if (typed != numeric_.end() && typed->second) {
        if (value.empty()) {
          out += "null";
        } else {
          // One byte per character is enough for surveyed values, since IsJsonNumber admits ASCII
          // characters only.
          for (char16_t c : value) out.push_back(static_cast<char>(c));
        }
      } else {
        AppendJsonString(out, value);
      }
    }
    // Details share the flag first with the fields, so the comma before a detail is right even
    // when the record has no fields.
    for (nvk::db::TDataSet* d : DetailsOf(data)) {
      if (!first) out.push_back(',');
      first = false;
      AppendJsonString(out, d->Name());
      out += ":[";
      bool first_record = true;
      // Restarted for each master record. The recursive call moves the cursors of d's own details,
      // so this loop keeps its place in d.
      for (d->First(); !d->Eof(); d->Next()) {
        if (Valueless(*d)) continue;
        if (!first_record) out.push_back(',');
        // Cleared only after the valueless check, so a skipped record leaves no stray comma.
        first_record = false;
        Record(out, *d);
      }
      out.push_back(']');
    }
    out.push_back('}');
  }

 private:
  // A reference, so the options must outlive the writer.
  const PlainJsonOptions& options_;
  // Keyed by field object, not by name: an id in a master and an id in its detail are judged
  // apart.
  std::map<const nvk::db::TField*, bool> numeric_;
};

}  // namespace

void AppendJsonString(std::string& out, std::u16string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Each case continues the for loop, so the code after the switch sees only characters without
    // a short escape.
    switch (c) {
      case u'"':
        out += "\\\"";
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'\b':
        out += "\\b";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\f':
        out += "\\f";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      AppendEscape(out, c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      // Joins the pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, written as four bytes. The extra ++i below steps over the low half, which would
      // otherwise be escaped as a lone surrogate.
      AppendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate has no valid UTF-8 form; the escape keeps both the output well formed and
      // the value intact.
      AppendEscape(out, c);
    } else {
      AppendUtf8(out, c);
    }
  }
  out.push_back('"');
}

std::string RenderJson(const std::vector<nvk::db::TDataSet*>& tops,
                       const PlainJsonOptions& options) {
  JsonWriter writer(options);
  // All the datasets are surveyed before anything is written, and one writer serves them all. The
  // pointers in tops must not be null.
  for (nvk::db::TDataSet* data : tops) writer.Survey(*data);
  std::string out = "{";
  for (size_t t = 0; t < tops.size(); ++t) {
    nvk::db::TDataSet& data = *tops[t];
    if (t) out += ",\n";
    AppendJsonString(out, data.Name());
    out += ":[";
    bool first = true;
    for (data.First(); !data.Eof(); data.Next()) {
      if (Valueless(data)) continue;
      // The line break goes before a record, not after it, so a dataset with no written record
      // closes as [] on the line of its name. With no datasets at all the result is {} and a line
      // break.
      out += first ? "\n" : ",\n";
      first = false;
      writer.Record(out, data);
    }
    out += first ? "]" : "\n]";
  }
  out += "}\n";
  return out;
}

std::string RenderNdjson(nvk::db::TDataSet& data, const PlainJsonOptions& options) {
  JsonWriter writer(options);
  // Reads the whole dataset once before the first line is made, then starts over from First. A
  // dataset with no written record gives an empty string.
  writer.Survey(data);
  std::string out;
  for (data.First(); !data.Eof(); data.Next()) {
    if (Valueless(data)) continue;
    writer.Record(out, data);
    out.push_back('\n');
  }
  return out;
}

// ---------------------------------------------------------------------------

namespace {

using nvk::json::Node;
using nvk::rtl::String;

// A dataset of the input as it is gathered: its fields (first-met order),
// its records' values, and for a detail its master and the master record of
// each of its records.
struct Gathered {
  String name;
  // A master is always gathered before its details, so this index is lower than the detail's own.
  size_t master = SIZE_MAX;  // index of the master in the gathered list
  // fields, longest and every row of values have the same length and order; whoever adds a field
  // must extend all three.
  std::vector<String> fields;
  // In UTF-16 units and starting at 1; it becomes the size of the string field.
  std::vector<size_t> longest;
  std::vector<std::vector<String>> values;  // per record, per field ("" when absent)
  // Row numbers in the master's values; 0, and without meaning, for a top-level dataset.
  std::vector<size_t> master_record;        // per record: its master's record
  std::string first_at;                     // where it is first met, for messages
};

// Gathers one document into sets_. Read returns a reference to that member, so the reader must
// live as long as the tables are used.
class PlainReader {
 public:
  explicit PlainReader(std::string label) : label_(std::move(label)) {}

  std::vector<Gathered>& Read(const Node& root) {
    if (!root.IsObject()) Fail("$", "the top is not an object of dataset names");
    for (size_t i = 0; i < root.Length(); ++i) {
      const String name(root.KeyAt(i));
      const std::string at = nvk::rtl::ToUtf8(name);
      // Anything but SIZE_MAX is refused, including the "taken elsewhere" result: after
      // {"a":[{"b":[]}]} a top-level "b" fails here too.
      if (Find(name, SIZE_MAX) != SIZE_MAX) Fail(at, "a second dataset of that name");
      Gather(root.ValueAt(i), name, SIZE_MAX, 0, at);
    }
    return sets_;
  }

 private:
  [[noreturn]] void Fail(const std::string& at, const std::string& what) const {
    throw ToolError(label_ + ": " + at + ": " + what);
  }

  // Three results: the index of the dataset, SIZE_MAX when the name is new, and SIZE_MAX - 1 when
  // it belongs to a dataset under another master. Names are compared without regard to case.
  size_t Find(const String& name, size_t master) const {
    for (size_t i = 0; i < sets_.size(); ++i) {
      if (nvk::rtl::SameText(sets_[i].name, name)) {
        if (sets_[i].master != master) return SIZE_MAX - 1;  // a name taken elsewhere
        return i;
      }
    }
    return SIZE_MAX;
  }

  // The records of array under the dataset name (a detail of master when
  // master is not SIZE_MAX, its records belonging to master record row).
  void Gather(const Node& array, const String& name, size_t master, size_t row,
              const std::string& at) {
    if (!array.IsArray()) Fail(at, "a dataset is an array of records");
    size_t index = Find(name, master);
    if (index == SIZE_MAX - 1)
      Fail(at, "two datasets of the input are named " + nvk::rtl::ToUtf8(name));
    if (index == SIZE_MAX) {
      // Registered even when the array is empty. If no record anywhere gives the dataset a field,
      // ReadPlainJson refuses it later.
      index = sets_.size();
      sets_.push_back(Gathered{name, master, {}, {}, {}, {}, at});
    }
    for (size_t r = 0; r < array.Length(); ++r) {
      const Node record = array.At(r);
      // Paths are spelled only when a message or a detail needs one.
      auto record_at = [&at, r] { return at + "[" + std::to_string(r) + "]"; };
      if (!record.IsObject()) Fail(record_at(), "a record is an object of field names and values");
      const size_t record_index = sets_[index].values.size();
      // The new row starts with an empty string for each field known so far, which is what a key
      // absent from this record leaves behind.
      sets_[index].values.emplace_back(sets_[index].fields.size());
      sets_[index].master_record.push_back(row);
      for (size_t m = 0; m < record.Length(); ++m) {
        const std::u16string_view key = record.KeyAt(m);
        const Node value = record.ValueAt(m);
        auto member_at = [&] { return record_at() + "." + nvk::rtl::ToUtf8(key); };
        if (value.IsArray()) {
          // May append to sets_ and so move its elements. That is why this function goes through
          // sets_[index] and takes the reference g only after this call, anew for each member.
          Gather(value, String(key), index, record_index, member_at());
          continue;
        }
        if (value.IsObject()) Fail(member_at(), "a value is a string, number, true, false or null");
        Gathered& g = sets_[index];
        // Records mostly hold their fields in one order: try the same place.
        size_t f = m < g.fields.size() && g.fields[m] == key ? m : 0;
        if (f != m) {
          while (f < g.fields.size() && !nvk::rtl::SameText(g.fields[f], key)) ++f;
        }
        if (f == g.fields.size()) {
          g.fields.emplace_back(key);
          g.longest.push_back(1);
          // Earlier records get an empty value for the new field. After {"id":"1"}, a record
          // {"id":"2","note":"x"} turns the first row into "1", "".
          for (std::vector<String>& v : g.values) v.resize(g.fields.size());
        }
        String text = value.Text();
        g.longest[f] = std::max(g.longest[f], text.size());
        g.values[record_index][f] = std::move(text);
      }
    }
  }

  std::string label_;
  std::vector<Gathered> sets_;
};

size_t FieldIndex(const Gathered& g, const String& name) {
  for (size_t f = 0; f < g.fields.size(); ++f) {
    if (nvk::rtl::SameText(g.fields[f], name)) return f;
  }
  return SIZE_MAX;
}

// True when every record of detail holds, in the fields index, the values of
// its master record in the fields of master.
bool Agrees(const Gathered& detail, const Gathered& master, const std::vector<size_t>& index,
            const std::vector<size_t>& of_master) {
  // Compares the texts exactly, so "1" and "1.0" do not agree. A detail without records agrees
  // with anything. The indexes must be valid, as they are not checked here.
  for (size_t r = 0; r < detail.values.size(); ++r) {
    const std::vector<String>& m = master.values[detail.master_record[r]];
    for (size_t k = 0; k < index.size(); ++k) {
      if (detail.values[r][index[k]] != m[of_master[k]]) return false;
    }
  }
  return true;
}

}  // namespace

nvk::serialization::DataSourceListPtr ReadPlainJson(const std::string& label,
                                                    std::u16string_view text,
                                                    const std::vector<PlainLink>& links) {
  // The lambda lets doc be initialized directly from the parser while a parse error is still
  // reported as a ToolError with the label.
  nvk::json::Document doc = [&] {
    try {
      return nvk::json::Document::Parse(text);
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(label + ": not plain JSON: " + e.what());
    }
  }();
  PlainReader reader(label);
  std::vector<Gathered>& sets = reader.Read(doc.Root());

  // The linking loop looks links up by the detail's name and would never come across one that
  // matches no dataset, so a misspelt name is reported here.
  for (const PlainLink& l : links) {
    bool found = false;
    for (const Gathered& g : sets) {
      found = found || nvk::rtl::SameText(g.name, nvk::rtl::FromUtf8(l.detail));
    }
    if (!found) throw UsageError("--link: the input has no dataset named " + l.detail);
  }

  nvk::serialization::DataSourceListPtr list(new nvk::rtl::TObjectList(false));
  // sources[i] belongs to sets[i]; the linking loop relies on this to reach a master by its index.
  std::vector<nvk::db::TDataSource*> sources;
  for (Gathered& g : sets) {
    if (g.fields.empty()) {
      throw ToolError(label + ": " + g.first_at + ": dataset " + nvk::rtl::ToUtf8(g.name) +
                      " has no field in any record, and a document needs one");
    }
    // Owned by the list from here, so that a failure frees them.
    auto* data = new nvk::db::TClientDataSet();
    auto* source = new nvk::db::TDataSource();
    source->SetDataSet(data);
    list->Add(source);
    sources.push_back(source);
    try {
      if (!nvk::rtl::IsValidIdent(g.name)) {
        throw ToolError(label + ": " + g.first_at + ": the dataset name " +
                        nvk::rtl::ToUtf8(g.name) + " is not an identifier (letters, digits, _)");
      }
      data->SetName(g.name);
      for (size_t f = 0; f < g.fields.size(); ++f) {
        // Held by the unique_ptr until SetDataSet has passed it on, so an exception from the
        // setters before that does not leak the field.
        auto field = std::make_unique<nvk::db::TStringField>();
        field->SetSize(static_cast<int>(std::min<size_t>(g.longest[f], INT32_MAX)));
        field->SetFieldName(g.fields[f]);
        field->SetDataSet(data);
        field.release();  // the dataset frees its fields
      }
      data->CreateDataSet();
      nvk::rtl::VariantArray row(static_cast<int>(g.fields.size()));
      for (const std::vector<String>& record : g.values) {
        // Each record has as many values as there are fields, so every slot of the reused row is
        // overwritten and nothing carries over from the record before.
        for (size_t f = 0; f < record.size(); ++f) row[static_cast<int>(f)] = record[f];
        data->AppendRecord(row);
      }
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(label + ": dataset " + nvk::rtl::ToUtf8(g.name) + ": " + e.what());
    }
  }
  // A second loop, so that every dataset already holds all its records and no record is appended
  // to a linked detail.
  for (size_t i = 0; i < sets.size(); ++i) {
    const Gathered& g = sets[i];
    if (g.master == SIZE_MAX) continue;
    const Gathered& m = sets[g.master];
    const std::string name = nvk::rtl::ToUtf8(g.name);
    std::vector<size_t> index, of_master;
    String index_names, master_names;
    const PlainLink* given = nullptr;
    for (const PlainLink& l : links) {
      // No break: when several links name the same detail, the last one counts.
      if (nvk::rtl::SameText(g.name, nvk::rtl::FromUtf8(l.detail))) given = &l;
    }
    if (given != nullptr) {
      if (!nvk::rtl::SameText(m.name, nvk::rtl::FromUtf8(given->master))) {
        throw UsageError("--link " + given->detail + ":" + given->master + ": in the input " +
                         name + " is nested in " + nvk::rtl::ToUtf8(m.name));
      }
      const std::vector<std::string> a = SplitFieldNames(given->index_fields);
      const std::vector<std::string> b = SplitFieldNames(given->master_fields);
      if (a.size() != b.size()) {
        throw UsageError("--link " + given->detail + ": " + std::to_string(a.size()) +
                         " index fields and " + std::to_string(b.size()) + " master fields");
      }
      for (size_t k = 0; k < a.size(); ++k) {
        // index and of_master are parallel: entry k of each makes one pair of fields. Both must be
        // found before Agrees uses them as subscripts.
        index.push_back(FieldIndex(g, nvk::rtl::FromUtf8(a[k])));
        of_master.push_back(FieldIndex(m, nvk::rtl::FromUtf8(b[k])));
        if (index.back() == SIZE_MAX || of_master.back() == SIZE_MAX) {
          throw ToolError(label + ": --link " + given->detail + ": no field " +
                          (index.back() == SIZE_MAX ? name + "." + a[k]
                                                    : nvk::rtl::ToUtf8(m.name) + "." + b[k]));
        }
      }
      if (!Agrees(g, m, index, of_master)) {
        throw ToolError(label + ": --link " + given->detail + ":" + given->master + ":" +
                        given->index_fields + ":" + given->master_fields + ": some records of " +
                        name + " are nested in a master record whose fields do not match theirs");
      }
      index_names = nvk::rtl::FromUtf8(given->index_fields);
      master_names = nvk::rtl::FromUtf8(given->master_fields);
    } else {
      // Tries the pairs in field order and keeps the first that agrees. With items id "10",
      // order_id "1" under an order with id "1", id matches nothing and order_id is linked to id.
      // Were the item's id also "1" in every such record, id to id would be taken instead; a given
      // link settles such cases. Only single fields are tried, so a link over several fields has
      // to be given.
      for (size_t a = 0; a < g.fields.size() && index.empty(); ++a) {
        for (size_t b = 0; b < m.fields.size(); ++b) {
          if (!g.values.empty() && Agrees(g, m, {a}, {b})) {
            index = {a};
            of_master = {b};
            index_names = g.fields[a];
            master_names = m.fields[b];
            break;
          }
        }
      }
      if (index.empty()) {
        throw UsageError(label + ": " + g.first_at + ": no field of " + name +
                         " matches a field of its master " + nvk::rtl::ToUtf8(m.name) +
                         " in every record; give --link " + name + ":" + nvk::rtl::ToUtf8(m.name) +
                         ":INDEXFIELDS:MASTERFIELDS");
      }
    }
    // The cast holds because the first loop gave every source a TClientDataSet.
    auto* data = static_cast<nvk::db::TClientDataSet*>(sources[i]->DataSet());
    try {
      data->SetMasterSource(sources[g.master]);
      data->SetIndexFieldNames(index_names);
      data->SetMasterFields(master_names);
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(label + ": link of " + name + ": " + e.what());
    }
  }
  return list;
}

}  // namespace nvk::tool
