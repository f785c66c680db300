// nvk import: every dataset of a document into a table of its own, typed,
// with the document's links as foreign keys.
//
// Each dataset is read once, into a spool of its stored records as UTF-8
// (typing its columns, checking its text and gathering integer link keys
// on the way), the datasets each on a thread of its own: a scan reads only
// its own dataset, its cursor and fields, which no other thread touches
// once the details are detached. Meanwhile the tables are stored in
// document order, each as soon as its scan is over and its link checked
// against its master's spool. An engine that stores spools (SQLite) gets
// the rows from them, and the document is freed on another thread once
// the last link is checked; the others read the datasets, and the document
// is freed while the indexes are built and the transaction commits.
//
// Failures keep the order of a run that scanned everything first: a
// failing scan (the first in document order) is the error raised, before
// any of the database's, and --pk is checked before any scan.

#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/database.h>
#include <nvk/tools/documents.h>
#include <nvk/tools/show.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace nvk::tool {

namespace {

namespace dbi = nvk::database;

const std::string kCommand = "import";

std::string Utf8(std::u16string_view text) { return nvk::rtl::ToUtf8(text); }

// The values of a column that a link of one field names, as integers, for
// a link check on numbers instead of text; whole while every stored value
// of the column is an exact integer (IsExactInteger), whose text is then
// equal to another's exactly when its number is.
struct IntegerKeys {
  size_t column = 0;
  std::vector<int64_t> values;  // one per stored row
  bool whole = true;
};

// A dataset of the document and what its table declares.
struct Table {
  nvk::db::TDataSet* data = nullptr;     // gone once the document is freed
  nvk::rtl::String name;                 // the dataset's, and the table's
  std::vector<nvk::db::TField*> fields;  // in document order
  dbi::TableSchema schema;
  dbi::RowSpool rows;  // the stored records
  // The document's link, when the dataset is a detail.
  nvk::db::TDataSet* master = nullptr;
  std::vector<nvk::rtl::String> index_fields, master_fields;
  std::vector<IntegerKeys> integer_keys;  // gathered by ScanTable
};

// A decimal integer exactly as SQLite writes it back: no "+", no leading
// zero, no "-0", within 64 bits.
bool IsExactInteger(std::u16string_view text) {
  const size_t start = !text.empty() && text[0] == u'-' ? 1 : 0;
  if (start == text.size()) return false;
  if (text[start] == u'0') return start == 0 && text.size() == 1;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
  }
  // Within 64 bits: fewer than 19 digits always, 19 up to the limit.
  const std::u16string_view digits = text.substr(start);
  if (digits.size() != 19) return digits.size() < 19;
  return digits <= (start == 0 ? std::u16string_view(u"9223372036854775807")
                               : std::u16string_view(u"9223372036854775808"));
}

// The number of text, for a text that IsExactInteger.
int64_t IntegerOf(std::u16string_view text) {
  const bool negative = text[0] == u'-';
  uint64_t magnitude = 0;
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i)
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - u'0');
  // Modulo 2^64: the most negative number's magnitude does not fit.
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

// True for a plain decimal that is written back as itself: an optional
// minus, an integer part without leading zeros, and a fraction, if any,
// that does not end in 0; at most 15 significant digits, and at least
// 0.00001 in size. Such a text is the only one of at most 15 significant
// digits that reads as its double, so the shortest text of that double is
// the text itself, written in the fixed form. Other texts may still be
// exact (IsExactReal tells).
bool IsPlainExactReal(std::u16string_view text) {
  size_t i = !text.empty() && text[0] == u'-' ? 1 : 0;
  const size_t whole_start = i;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
  const size_t whole = i - whole_start;
  if (whole == 0 || (whole > 1 && text[whole_start] == u'0')) return false;
  const bool zero_whole = text[whole_start] == u'0';
  if (i == text.size()) return !zero_whole && whole <= 15;
  if (text[i] != u'.') return false;
  const size_t fraction_start = ++i;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
  const size_t fraction = i - fraction_start;
  if (i != text.size() || fraction == 0 || text[i - 1] == u'0') return false;
  if (!zero_whole) return whole + fraction <= 15;
  size_t zeros = 0;
  while (text[fraction_start + zeros] == u'0') ++zeros;
  return zeros <= 4 && fraction - zeros <= 15;
}

// A number whose double the export writes back as this very text.
bool IsExactReal(std::u16string_view text) {
  if (text == u"-0") return false;  // SQLite may keep -0.0 as 0
  if (IsPlainExactReal(text)) return true;
  const std::optional<double> value = nvk::rtl::TryStrToFloat(text);
  if (!value || !std::isfinite(*value)) return false;
  // The same text reads as the same value again.
  return nvk::rtl::FloatToStr(*value) == text;
}

// The first lone surrogate of text, or 0.
char16_t LoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return c;
    }
  }
  return 0;
}

std::string Hex4(char16_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 15];
  return out;
}

std::vector<nvk::rtl::String> SplitNames(std::u16string_view names) {
  std::vector<nvk::rtl::String> out;
  for (const std::string& name : SplitFieldNames(Utf8(names)))
    out.push_back(nvk::rtl::FromUtf8(name));
  return out;
}

std::string JoinNames(const std::vector<nvk::rtl::String>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ";" : "") + Utf8(names[i]);
  return out;
}

bool SameNames(const std::vector<nvk::rtl::String>& a, const std::vector<nvk::rtl::String>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!nvk::rtl::SameText(a[i], b[i])) return false;
  }
  return true;
}

// The tables of the document's datasets, with their links, which are read
// off before the details are detached.
std::vector<Table> TablesOf(const std::vector<nvk::db::TDataSet*>& datasets,
                            const std::string& label) {
  std::vector<Table> tables;
  for (size_t i = 0; i < datasets.size(); ++i) {
    nvk::db::TDataSet* data = datasets[i];
    const nvk::rtl::String& name = data->Name();
    if (name.empty()) {
      throw ToolError(label + ": dataset " + std::to_string(i + 1) +
                      " has no name, and a table needs one");
    }
    for (const Table& t : tables) {
      if (nvk::rtl::SameText(t.data->Name(), name)) {
        throw ToolError(label + ": two datasets are named " + Utf8(name) +
                        ", and one table cannot take both");
      }
    }
    if (data->FieldCount() == 0) {
      throw ToolError(label + ": dataset " + Utf8(name) +
                      " has no fields, and a table needs a column");
    }
    Table t;
    t.data = data;
    t.name = name;
    t.fields = DocumentOrder(*data);
    if (HasMaster(*data)) {
      const auto& client = dynamic_cast<const nvk::db::TClientDataSet&>(*data);
      t.master = client.MasterSource()->DataSet();
      t.master_fields = SplitNames(client.MasterFields());
      // Without index fields a detail links by its fields named as the
      // master's.
      t.index_fields =
          client.IndexFieldNames().empty() ? t.master_fields : SplitNames(client.IndexFieldNames());
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

// Reads every record of the table once: its stored records into t.rows as
// UTF-8 (records without values left out), and its column types, from
// every value that will be stored; and no lone surrogate anywhere, since
// SQLite TEXT is UTF-8.
void ScanTable(Table& t, bool text_only, const std::string& label) {
  const std::string where = label + ": dataset " + Utf8(t.name);
  const size_t columns = t.fields.size();
  std::vector<bool> integer(columns, true), real(columns, true), seen(columns, false);
  std::vector<char> null(columns);
  std::vector<std::u16string_view> values(columns);
  std::vector<nvk::rtl::String> scratch(columns);
  for (size_t c = 0; c < columns; ++c) {
    if (char16_t s = LoneSurrogate(t.fields[c]->FieldName())) {
      throw ToolError(where + ": a field name holds a lone surrogate (" + Hex4(s) +
                      "), which SQLite text cannot hold");
    }
    t.rows.names.push_back(t.fields[c]->FieldName());
  }
  const auto records = static_cast<size_t>(std::max(t.data->RecordCount(), 0));
  t.rows.cells.reserve(records * columns);
  for (IntegerKeys& keys : t.integer_keys) keys.values.reserve(records);
  constexpr int64_t kSample = 1024;
  int64_t record = 0;
  for (t.data->First(); !t.data->Eof(); t.data->Next()) {
    ++record;
    // Room for the text of every record, as the first ones foretell, so the
    // spool is not copied as it grows.
    if (record == kSample) t.rows.text.reserve(t.rows.text.size() * records / kSample * 5 / 4);
    bool any_value = false;
    for (size_t c = 0; c < columns; ++c) {
      // A field without a value shows no text, so text is a value.
      values[c] = t.fields[c]->AsStringView(scratch[c]);
      null[c] = values[c].empty() && t.fields[c]->IsNull();
      any_value = any_value || !null[c];
    }
    if (!any_value) {
      ++t.rows.skipped;
      continue;
    }
    // Room for the whole record at once, given back once it is written.
    size_t room = 0;
    for (size_t c = 0; c < columns; ++c) room += values[c].size();
    std::string& text = t.rows.text;
    const size_t row_start = text.size();
    text.resize(row_start + 3 * room);
    char* const base = text.data();
    char* p = base + row_start;
    for (size_t c = 0; c < columns; ++c) {
      nvk::db::TField* field = t.fields[c];
      if (null[c]) {
        t.rows.EndCell(true, static_cast<size_t>(p - base));
        continue;
      }
      const std::u16string_view value = values[c];
      size_t lone = 0;
      p = nvk::rtl::EncodeUtf8(value, p, &lone);
      if (p == nullptr) {
        throw ToolError(where + ", record " + std::to_string(record) + ", field " +
                        Utf8(field->FieldName()) + ": the value holds a lone surrogate (" +
                        Hex4(value[lone]) + "), which SQLite text cannot hold");
      }
      t.rows.EndCell(false, static_cast<size_t>(p - base));
      if (text_only) continue;
      seen[c] = true;
      const bool exact_integer = integer[c] && IsExactInteger(value);
      integer[c] = exact_integer;
      // An integer of up to 15 digits is a double that is written back as
      // its own text.
      if (real[c] && !(exact_integer && value.size() <= 15)) real[c] = IsExactReal(value);
    }
    text.resize(static_cast<size_t>(p - base));
    for (IntegerKeys& keys : t.integer_keys) {
      if (!keys.whole) continue;
      const std::u16string_view value = values[keys.column];
      // The typing has checked the value already, unless all is text.
      keys.whole = !null[keys.column] && (text_only ? IsExactInteger(value) : integer[keys.column]);
      if (keys.whole) keys.values.push_back(IntegerOf(value));
    }
  }
  for (IntegerKeys& keys : t.integer_keys) {
    if (!keys.whole) keys.values = std::vector<int64_t>();
  }
  for (size_t c = 0; c < columns; ++c) {
    dbi::ColumnType type = dbi::ColumnType::Text;
    if (!text_only && seen[c] && integer[c]) type = dbi::ColumnType::Integer;
    if (!text_only && seen[c] && !integer[c] && real[c]) type = dbi::ColumnType::Real;
    t.schema.columns.push_back({t.fields[c], type});
  }
}

// ScanTable for every table, the largest first, on threads of their own
// (as many at a time as the machine runs threads), while the caller goes on:
// Wait(i) returns once table i is scanned. The error raised is always that
// of the first table in document order that fails, whichever is waited for.
// Without a thread to be had the tables are scanned at once, in order.
class Scans {
 public:
  Scans(std::vector<Table>& tables, bool text_only, const std::string& label)
      : tables_(tables),
        text_only_(text_only),
        label_(label),
        errors_(tables.size()),
        done_(tables.size(), false) {
    for (size_t i = 0; i < tables.size(); ++i) order_.push_back(i);
    std::vector<int> sizes;
    for (const Table& t : tables) sizes.push_back(t.data->RecordCount());
    std::stable_sort(order_.begin(), order_.end(),
                     [&sizes](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    const size_t threads =
        std::min<size_t>(tables.size(), std::max(1u, std::thread::hardware_concurrency()));
    // Room first, so that a thread once started is always held, and joined.
    workers_.reserve(threads);
    for (size_t k = 0; k < threads; ++k) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // no thread to be had: fewer threads then
      }
    }
    if (workers_.empty()) Work();
  }
  ~Scans() { Join(); }
  Scans(const Scans&) = delete;
  Scans& operator=(const Scans&) = delete;

  void Wait(size_t i) {
    bool failed = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, [&] { return done_[i]; });
      failed = errors_[i] != nullptr;
    }
    if (failed) RethrowFirstError();
  }
  // Waits for every scan; raises the first error in document order.
  void RethrowFirstError() {
    Join();
    for (const std::exception_ptr& error : errors_) {
      if (error) std::rethrow_exception(error);
    }
  }

 private:
  void Work() {
    for (size_t k = next_++; k < order_.size(); k = next_++) {
      const size_t i = order_[k];
      std::exception_ptr error;
      try {
        ScanTable(tables_[i], text_only_, label_);
      } catch (...) {
        error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        errors_[i] = error;
        done_[i] = true;
      }
      finished_.notify_all();
    }
  }
  void Join() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  std::vector<Table>& tables_;
  const bool text_only_;
  const std::string label_;
  std::vector<size_t> order_;
  std::atomic<size_t> next_{0};
  std::vector<std::exception_ptr> errors_;  // guarded by mutex_ until joined
  std::vector<bool> done_;                  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
};

Table* FindTable(std::vector<Table>& tables, std::u16string_view name) {
  for (Table& t : tables) {
    if (nvk::rtl::SameText(t.name, name)) return &t;
  }
  return nullptr;
}

// The keys ScanTable gathers for t's column of the named field, or null
// when the dataset has no such field (LinkTables says so later).
IntegerKeys* PlanKeys(Table& t, std::u16string_view name) {
  const nvk::db::TField* field = t.data->FindField(name);
  const auto at = std::find(t.fields.begin(), t.fields.end(), field);
  if (field == nullptr || at == t.fields.end()) return nullptr;
  const auto column = static_cast<size_t>(at - t.fields.begin());
  for (IntegerKeys& keys : t.integer_keys) {
    if (keys.column == column) return &keys;
  }
  t.integer_keys.push_back({column, {}, true});
  return &t.integer_keys.back();
}

// Which columns ScanTable gathers as integer keys: both ends of every link
// of one field.
void PlanIntegerKeys(std::vector<Table>& tables) {
  for (Table& t : tables) {
    if (t.master == nullptr || t.index_fields.size() != 1 || t.master_fields.size() != 1) continue;
    Table* m = FindTable(tables, t.master->Name());
    if (m == nullptr) continue;
    PlanKeys(t, t.index_fields[0]);
    PlanKeys(*m, t.master_fields[0]);
  }
}

// The keys ScanTable gathered for t's column of field, when every one is
// an integer; null otherwise.
const std::vector<int64_t>* IntegerKeysOf(const Table& t, const nvk::rtl::String& name) {
  const nvk::db::TField* field = t.data->FindField(name);
  for (const IntegerKeys& keys : t.integer_keys) {
    if (t.fields[keys.column] == field) return keys.whole ? &keys.values : nullptr;
  }
  return nullptr;
}

// The field names as the dataset spells them. Raises ToolError.
std::vector<nvk::rtl::String> FieldNames(nvk::db::TDataSet& data,
                                         const std::vector<nvk::rtl::String>& names,
                                         const std::string& where) {
  std::vector<nvk::rtl::String> out;
  try {
    for (const nvk::rtl::String& name : names) out.push_back(data.FieldByName(name)->FieldName());
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(where + ": " + e.what());
  }
  return out;
}

void SetPrimaryKeys(std::vector<Table>& tables, const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    const size_t eq = option.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == option.size())
      throw UsageError("--pk \"" + option + "\": give DATASET=FIELDS");
    Table* t = FindTable(tables, nvk::rtl::FromUtf8(option.substr(0, eq)));
    if (t == nullptr)
      throw UsageError("--pk \"" + option + "\": the document has no dataset " +
                       option.substr(0, eq));
    if (!t->schema.primary_key.empty())
      throw UsageError("--pk: " + option.substr(0, eq) + " has two primary keys");
    t->schema.primary_key = FieldNames(
        *t->data, SplitNames(nvk::rtl::FromUtf8(option.substr(eq + 1))), "--pk " + option);
  }
}

// The link values of each stored row of t, from its spool: the cells of
// the named fields (one view into the spool for one field, joined with a
// U+0000 after each into arena for several). A key with a null part
// references nothing, as SQLite reads it, and is a view without data.
std::vector<std::string_view> KeysOf(const Table& t, const std::vector<nvk::rtl::String>& names,
                                     std::string& arena) {
  std::vector<size_t> columns;
  for (const nvk::rtl::String& name : names) {
    const nvk::db::TField* field = t.data->FieldByName(name);
    columns.push_back(
        static_cast<size_t>(std::find(t.fields.begin(), t.fields.end(), field) - t.fields.begin()));
  }
  const dbi::RowSpool& rows = t.rows;
  const size_t width = rows.Columns(), count = rows.RowCount();
  std::vector<std::string_view> keys(count);
  if (columns.size() == 1) {
    for (size_t row = 0, cell = columns[0]; row < count; ++row, cell += width) {
      if (!rows.IsNull(cell)) keys[row] = rows.Value(cell);
    }
    return keys;
  }
  // The keys' ends in arena first, their views once arena holds them all.
  constexpr size_t kNull = ~size_t{0};
  std::vector<size_t> ends(count, kNull);
  for (size_t row = 0; row < count; ++row) {
    const size_t start = arena.size();
    bool null = false;
    for (size_t c : columns) {
      const size_t cell = row * width + c;
      null = null || rows.IsNull(cell);
      if (null) break;
      arena += rows.Value(cell);
      arena += '\0';
    }
    if (null) {
      arena.resize(start);
    } else {
      ends[row] = arena.size();
    }
  }
  size_t start = 0;
  for (size_t row = 0; row < count; ++row) {
    if (ends[row] == kNull) continue;
    keys[row] = std::string_view(arena).substr(start, ends[row] - start);
    start = ends[row];
  }
  return keys;
}

// Keys in the order of ascending integer ids: shorter ones first, then by
// their bytes.
bool KeyBefore(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool InKeyOrder(const std::vector<std::string_view>& keys, bool strictly) {
  std::string_view last;
  for (std::string_view key : keys) {
    if (key.data() == nullptr) continue;
    if (last.data() != nullptr && (strictly ? !KeyBefore(last, key) : KeyBefore(key, last)))
      return false;
    last = key;
  }
  return true;
}

struct LinkCounts {
  int64_t repeated = 0;   // master keys that an earlier master row has too
  int64_t unmatched = 0;  // detail keys that no master row has
};

// The link check over the keys of KeysOf (null keys count for nothing).
// When the master keys rise and the detail keys never fall (KeyBefore; the
// common case of ascending ids), one walk through both; otherwise a set of
// the master keys.
LinkCounts CountLinks(const std::vector<std::string_view>& master,
                      const std::vector<std::string_view>& detail) {
  LinkCounts counts;
  if (InKeyOrder(master, true) && InKeyOrder(detail, false)) {
    size_t m = 0;
    for (std::string_view key : detail) {
      if (key.data() == nullptr) continue;
      while (m < master.size() && (master[m].data() == nullptr || KeyBefore(master[m], key))) ++m;
      if (m == master.size() || master[m] != key) ++counts.unmatched;
    }
    return counts;
  }
  std::unordered_set<std::string_view> master_keys;
  master_keys.reserve(master.size());
  for (std::string_view key : master) {
    if (key.data() != nullptr && !master_keys.insert(key).second) ++counts.repeated;
  }
  // A master's detail rows mostly come one after another: a key like the
  // one before it needs no look-up.
  std::string_view last;
  bool last_matched = true;
  for (std::string_view key : detail) {
    if (key.data() == nullptr) continue;
    if (last.data() == nullptr || key != last) {
      last = key;
      last_matched = master_keys.count(key) != 0;
    }
    if (!last_matched) ++counts.unmatched;
  }
  return counts;
}

// CountLinks for keys that are all integers (IntegerKeys): one walk when
// the master keys rise and the detail keys never fall, otherwise a search
// among the master keys sorted.
LinkCounts CountIntegerLinks(const std::vector<int64_t>& master,
                             const std::vector<int64_t>& detail) {
  LinkCounts counts;
  const bool rising = std::adjacent_find(master.begin(), master.end(), [](int64_t a, int64_t b) {
                        return a >= b;
                      }) == master.end();
  if (rising && std::is_sorted(detail.begin(), detail.end())) {
    size_t m = 0;
    for (int64_t key : detail) {
      while (m < master.size() && master[m] < key) ++m;
      if (m == master.size() || master[m] != key) ++counts.unmatched;
    }
    return counts;
  }
  std::vector<int64_t> sorted = master;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) counts.repeated += sorted[i] == sorted[i - 1];
  bool last_matched = true;
  for (size_t i = 0; i < detail.size(); ++i) {
    // A master's detail rows mostly come one after another.
    if (i == 0 || detail[i] != detail[i - 1])
      last_matched = std::binary_search(sorted.begin(), sorted.end(), detail[i]);
    if (!last_matched) ++counts.unmatched;
  }
  return counts;
}

struct Index {
  nvk::rtl::String table;
  std::vector<nvk::rtl::String> columns;
  bool unique;
};

// The link of t, a detail of m, becomes a foreign key when the master's
// rows can be referenced (their link values unique) and every detail row
// references one; the indexes that go with it are added to indexes.
// Otherwise standard error says why the table has no foreign key. Needs
// both tables scanned, and their datasets.
void LinkTable(Table& t, Table* m, std::vector<Index>& indexes) {
  const std::string name = Utf8(t.data->Name());
  const std::string link = name + " -> " + Utf8(t.master->Name());
  t.index_fields = FieldNames(*t.data, t.index_fields, "the link " + link);
  t.master_fields = FieldNames(*m->data, t.master_fields, "the link " + link);
  indexes.push_back({t.data->Name(), t.index_fields, false});

  LinkCounts counts;
  int64_t master_rows = 0, detail_rows = 0;
  const std::vector<int64_t>* master_numbers =
      t.master_fields.size() == 1 ? IntegerKeysOf(*m, t.master_fields[0]) : nullptr;
  const std::vector<int64_t>* detail_numbers =
      t.index_fields.size() == 1 ? IntegerKeysOf(t, t.index_fields[0]) : nullptr;
  if (master_numbers != nullptr && detail_numbers != nullptr) {
    master_rows = static_cast<int64_t>(master_numbers->size());
    detail_rows = static_cast<int64_t>(detail_numbers->size());
    counts = CountIntegerLinks(*master_numbers, *detail_numbers);
  } else {
    std::string master_arena, detail_arena;
    const std::vector<std::string_view> master_list = KeysOf(*m, t.master_fields, master_arena);
    const std::vector<std::string_view> detail_list = KeysOf(t, t.index_fields, detail_arena);
    master_rows = static_cast<int64_t>(master_list.size());
    detail_rows = static_cast<int64_t>(detail_list.size());
    counts = CountLinks(master_list, detail_list);
  }
  const int64_t repeated = counts.repeated, unmatched = counts.unmatched;
  const std::string no_key = name + ": no foreign key to " + Utf8(m->data->Name()) + ": ";
  if (repeated > 0) {
    PrintMessage(kCommand, no_key + "its fields " + JoinNames(t.master_fields) +
                               " are not unique (" + std::to_string(repeated) + " of " +
                               std::to_string(master_rows) + " rows repeat a value)");
    return;
  }
  if (unmatched > 0) {
    PrintMessage(kCommand, no_key + std::to_string(unmatched) + " of " +
                               std::to_string(detail_rows) + " rows match no " +
                               Utf8(m->data->Name()) + " row");
    return;
  }
  t.schema.foreign_keys.push_back({t.index_fields, m->data->Name(), t.master_fields});
  bool known = SameNames(m->schema.primary_key, t.master_fields);
  for (const Index& index : indexes) {
    known = known || (index.unique && nvk::rtl::SameText(index.table, m->data->Name()) &&
                      SameNames(index.columns, t.master_fields));
  }
  if (!known) indexes.push_back({m->data->Name(), t.master_fields, true});
}

struct Stored {
  int64_t rows = 0, skipped = 0;
  std::string summary;  // "orders 2, items 3"
  std::string label;    // the database, as messages name it
};

// Frees the read document on a thread of its own once Start is called, while
// the database goes on working; the destructor waits for it. Without a
// thread to be had the document is freed at once.
class Release {
 public:
  explicit Release(nvk::serialization::DataSourceListPtr list) : list_(std::move(list)) {}
  ~Release() {
    if (thread_.joinable()) thread_.join();
  }
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;

  const nvk::serialization::DataSourceListPtr& List() const noexcept { return list_; }

  void Start() {
    if (!list_ || thread_.joinable()) return;
    try {
      thread_ = std::thread([list = std::move(list_)]() mutable { list.reset(); });
    } catch (const std::system_error&) {
      list_.reset();
    }
  }

 private:
  nvk::serialization::DataSourceListPtr list_;
  std::thread thread_;
};

// Stores each table once its scan (and its master's) is over, checking its
// link first, while the later tables are still being scanned; release
// holds the document they were read from, which is freed as soon as
// nothing needs it any more. A failure of the document (a scan) is raised
// before one of the database, as if every scan came first.
Stored Store(const ImportOptions& o, std::vector<Table>& tables, Scans& scans, Progress& progress,
             Release& release) {
  Stored stored;
  std::unique_ptr<dbi::Database> database;
  try {
    database = dbi::Open(o.database, dbi::OpenMode::ReadWrite);
  } catch (const nvk::rtl::Exception& e) {
    scans.RethrowFirstError();
    throw ToolError(e.what());
  }
  const std::string& label = database->Label();
  stored.label = label;
  // The index of each table's master among tables, and how many of its
  // details are still to check their link against its rows.
  constexpr size_t kNone = ~size_t{0};
  std::vector<size_t> master(tables.size(), kNone);
  std::vector<int> details_left(tables.size(), 0);
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i].master == nullptr) continue;
    if (Table* m = FindTable(tables, tables[i].master->Name())) {
      master[i] = static_cast<size_t>(m - tables.data());
      ++details_left[master[i]];
    }
  }
  std::vector<bool> written(tables.size(), false);
  std::vector<Index> indexes;
  try {
    // One transaction for the whole document: all tables or none.
    database->Begin();
    if (!o.replace) {
      for (const Table& t : tables) {
        if (database->HasTable(t.name)) {
          throw ToolError(label + ": table " + Utf8(t.name) +
                          " exists already (--replace replaces it)");
        }
      }
    }
    const bool from_rows = database->StoresRows();
    for (size_t i = 0; i < tables.size(); ++i) {
      Table& t = tables[i];
      scans.Wait(i);
      if (master[i] != kNone) {
        scans.Wait(master[i]);
        LinkTable(t, &tables[master[i]], indexes);
        // A master's rows are kept until its last detail has checked them.
        if (--details_left[master[i]] == 0 && written[master[i]])
          tables[master[i]].rows = dbi::RowSpool();
      }
      // Every link is checked before the last table is stored: then the
      // spools hold all that is stored, and the datasets can go.
      if (from_rows && i + 1 == tables.size()) {
        scans.RethrowFirstError();
        release.Start();
      }
      const std::string name = Utf8(t.name);
      try {
        const dbi::ProgressFn count = [&](int64_t done) {
          progress.Count("import: " + name, done);
        };
        dbi::StoreResult r =
            from_rows ? database->StoreRows(t.rows, t.schema, t.name, {o.replace, true}, count)
                      : database->StoreDataset(*t.data, t.schema, t.name, {o.replace, true}, count);
        written[i] = true;
        if (details_left[i] == 0) t.rows = dbi::RowSpool();
        stored.rows += r.stored;
        PrintStep("table " + name + ": " + std::to_string(r.stored) + " rows stored");
        stored.skipped += r.skipped;
        stored.summary +=
            (stored.summary.empty() ? "" : ", ") + name + " " + std::to_string(r.stored);
      } catch (const nvk::rtl::Exception& e) {
        throw ToolError(label + ": table " + name + ": " + e.what());
      }
    }
    scans.RethrowFirstError();
    release.Start();
    for (const Index& index : indexes) {
      try {
        database->CreateIndex(index.table, index.columns, index.unique);
      } catch (const nvk::rtl::Exception& e) {
        throw ToolError(label + ": table " + Utf8(index.table) + ": " + e.what());
      }
    }
    if (stored.rows >= kManyRecords) progress.Phase("import: committing");
    database->Commit();
  } catch (...) {
    // Nothing of a failed import stays: not its rows, nor a database it made.
    database->Rollback();
    database->Discard();
    // A failing document is said first, as when the scans ran before.
    scans.RethrowFirstError();
    try {
      throw;
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(e.what());
    }
  }
  progress.Finish();
  return stored;
}

}  // namespace

void RunImport(const ImportOptions& o) {
  Progress progress;
  const std::string label = InputLabel(o.input);
  Release release(ReadDocument(kCommand, o.input, o.from, progress));
  std::vector<Table> tables;
  {
    const nvk::serialization::DataSourceListPtr& list = release.List();
    std::vector<nvk::db::TDataSet*> datasets = DatasetsOf(*list);
    tables = TablesOf(datasets, label);
    DetachDetails(datasets);
  }
  // Before the scans start: it reads the datasets' fields.
  SetPrimaryKeys(tables, o.primary_keys);
  PlanIntegerKeys(tables);
  Scans scans(tables, o.text, label);
  const Stored stored = Store(o, tables, scans, progress, release);
  std::string line = stored.label + ": " + std::to_string(tables.size()) +
                     (tables.size() == 1 ? " table, " : " tables, ") + std::to_string(stored.rows) +
                     (stored.rows == 1 ? " row" : " rows");
  if (!stored.summary.empty()) line += " (" + stored.summary + ")";
  if (stored.skipped > 0)
    line += "; " + std::to_string(stored.skipped) + " records without values left out";
  PrintSummary(line + "\n");
}

}  // namespace nvk::tool
