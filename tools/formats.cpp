/*
 * Turns the datasets of a document into the text that a show prints. RenderShow drives it: filters
 * are set first, then the datasets are picked, then the format name chooses a renderer. CSV is
 * written here; tables and JSON come from functions declared elsewhere. The datasets carry the
 * shared state: filters, a cut master link and the cursor position stay on them after the call, so
 * a second show of the same list starts from what the first one left. Requests that cannot be met
 * end in UsageError.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/documents.h>
#include <nvk/tools/formats.h>
#include <nvk/tools/plain_json.h>
#include <nvk/tools/show.h>

namespace nvk::tool {

namespace {

// The value a"b comes out as "a""b", while a plain or empty value is written without quotation
// marks.
void AppendCsvField(std::string& out, std::u16string_view value) {
  const std::string text = nvk::rtl::ToUtf8(value);
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string Names(const std::vector<nvk::db::TDataSet*>& datasets) {
  std::string out;
  for (const nvk::db::TDataSet* d : datasets) {
    out += (out.empty() ? "" : ", ") + nvk::rtl::ToUtf8(d->Name());
  }
  return out;
}

}  // namespace

std::vector<nvk::db::TDataSet*> SelectDatasets(const nvk::rtl::TObjectList& list,
                                               const std::string& dataset) {
  const std::vector<nvk::db::TDataSet*> all = DatasetsOf(list);
  if (dataset.empty()) {
    std::vector<nvk::db::TDataSet*> tops;
    for (nvk::db::TDataSet* d : all) {
      if (!HasMaster(*d)) tops.push_back(d);
    }
    return tops;
  }
  for (nvk::db::TDataSet* d : all) {
    if (!nvk::rtl::SameText(d->Name(), nvk::rtl::FromUtf8(dataset))) continue;
    // With the link cut, a detail is no longer narrowed to its master's current record. The link
    // is not put back afterwards.
    if (auto* client = dynamic_cast<nvk::db::TClientDataSet*>(d)) client->SetMasterSource(nullptr);
    return {d};
  }
  throw UsageError("--dataset " + dataset + ": the document has no dataset of that name (" +
                   (all.empty() ? std::string("it has none") : "it has " + Names(all)) + ")");
}

void ApplyFilters(const nvk::rtl::TObjectList& list, const std::vector<std::string>& filters,
                  bool fold) {
  const std::vector<nvk::db::TDataSet*> all = DatasetsOf(list);
  for (const std::string& option : filters) {
    // The split is at the first '=', so orders=id=3 gives the dataset orders and the expression
    // id=3. A '=' at position 0 would leave the name empty and is refused too.
    const size_t eq = option.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw UsageError("--filter \"" + option + "\": give DATASET=EXPRESSION");
    }
    const nvk::rtl::String name = nvk::rtl::FromUtf8(option.substr(0, eq));
    nvk::db::TDataSet* target = nullptr;
    for (nvk::db::TDataSet* d : all) {
      if (nvk::rtl::SameText(d->Name(), name)) target = d;
    }
    if (target == nullptr) {
      throw UsageError("--filter \"" + option + "\": the document has no dataset named " +
                       option.substr(0, eq) + " (it has " + Names(all) + ")");
    }
    try {
      // Folding is switched on before the expression is set and the filter is activated, so it is
      // already in place by then.
      if (fold) target->SetFilterOptions({nvk::db::TFilterOption::FoldAccents});
      target->SetFilter(nvk::rtl::FromUtf8(option.substr(eq + 1)));
      target->SetFiltered(true);
    } catch (const nvk::rtl::Exception& e) {
      // Puts the option's own text in front of the filter's message, so that the user sees which
      // of several --filter options failed. Filters set by earlier options stay set.
      throw UsageError("--filter \"" + option + "\": " + e.what());
    }
  }
}

std::string RenderCsv(nvk::db::TDataSet& data) {
  const std::vector<nvk::db::TField*> fields = DocumentOrder(data);
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    AppendCsvField(out, fields[i]->FieldName());
  }
  out += "\r\n";
  for (data.First(); !data.Eof(); data.Next()) {
    if (Valueless(data)) continue;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out.push_back(',');
      AppendCsvField(out, fields[i]->AsString());
    }
    out += "\r\n";
  }
  return out;
}

std::string RenderShow(const nvk::rtl::TObjectList& list, const ShowFormatOptions& options) {
  ApplyFilters(list, options.filters, options.fold);
  const std::vector<nvk::db::TDataSet*> datasets = SelectDatasets(list, options.dataset);
  const PlainJsonOptions json{options.typed};
  if (options.format == "table") {
    TableOptions table;
    table.max_width = options.max_width;
    return RenderTables(datasets, table);
  }
  if (options.format == "json") return RenderJson(datasets, json);
  // Table and JSON output have returned by now because they take several datasets. From here
  // exactly one is needed, and an empty selection is refused as well.
  if (datasets.size() != 1) {
    throw UsageError("--format " + options.format +
                     " shows one dataset; name it with --dataset (the document has " +
                     (datasets.empty() ? std::string("none") : Names(datasets)) + ")");
  }
  if (options.format == "csv") return RenderCsv(*datasets.front());
  return RenderNdjson(*datasets.front(), json);
}

}  // namespace nvk::tool
