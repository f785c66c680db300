/*
 * Renders datasets as aligned text tables, with the detail records nested under the master record
 * they belong to. For each top-level dataset Measure first walks all records and collects column
 * widths, then Render walks them again and writes the lines. Both rely on the dataset cursors:
 * moving a master to a record decides which detail records the recursive call sees. The widths are
 * shared through a map with one entry per dataset, so each table of the same detail has the same
 * columns.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/display_width.h>
#include <nvk/tools/show.h>
#include <nvk/tools/text_rules.h>

#include <algorithm>
#include <map>

namespace nvk::tool {

namespace {

// The value as one line of at most max_width columns.
nvk::rtl::String Display(std::u16string_view value, size_t max_width) {
  // Escaping comes before measuring, since an escape is wider than the character it stands for.
  // With max_width 40 a longer value keeps at most 39 columns, which leaves one for the ellipsis.
  const nvk::rtl::String out = EscapeControls(value);
  if (max_width == 0 || DisplayWidth(out) <= max_width) return out;
  return nvk::rtl::String(CutToWidth(out, max_width - 1)) + u"\u2026";
}

}  // namespace

std::vector<nvk::db::TDataSet*> DetailsOf(const nvk::db::TDataSet& data) {
  nvk::rtl::TList list;
  data.GetDetailDataSets(&list);
  std::vector<nvk::db::TDataSet*> out;
  for (nvk::rtl::TObject* item : list) out.push_back(static_cast<nvk::db::TDataSet*>(item));
  return out;
}

namespace {

class Renderer {
 public:
  explicit Renderer(const TableOptions& options) : options_(options) {}

  // Column widths of data and of its details, over every record shown.
  void Measure(nvk::db::TDataSet& data) {
    std::vector<nvk::db::TField*> fields = DocumentOrder(data);
    // A detail is visited once per master record, so its widths start from the field names on the
    // first visit and only grow afterwards. The reference stays valid while the recursion adds
    // entries, because std::map does not move its elements.
    std::vector<size_t>& w = widths_[&data];
    if (w.empty()) {
      for (nvk::db::TField* f : fields) w.push_back(DisplayWidth(Display(f->FieldName(), Max())));
    }
    std::vector<nvk::db::TDataSet*> details = DetailsOf(data);
    for (data.First(); !data.Eof(); data.Next()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        w[i] = std::max(w[i], DisplayWidth(Display(fields[i]->AsString(), Max())));
      }
      for (nvk::db::TDataSet* d : details) Measure(*d);
    }
  }

  // Measure must have run on the same dataset first, as the widths are looked up here and not
  // computed.
  void Render(nvk::db::TDataSet& data, size_t level) {
    const nvk::rtl::String pad(level * options_.indent, u' ');
    const int count = data.RecordCount();
    nvk::rtl::String title =
        data.Name().empty() ? nvk::rtl::String(u"(unnamed)") : EscapeControls(data.Name());
    if (count == 0) {
      Line(pad + title + u" (no records)");
      return;
    }
    Line(pad + title + u" (" + nvk::rtl::IntToStr(count) +
         (count == 1 ? u" record)" : u" records)"));
    std::vector<nvk::db::TField*> fields = DocumentOrder(data);
    const std::vector<size_t>& w = widths_[&data];
    if (fields.empty()) {
      Line(pad + u" (no fields)");
    } else {
      std::vector<nvk::rtl::String> names;
      for (nvk::db::TField* f : fields) names.push_back(Display(f->FieldName(), Max()));
      Row(pad, names, w);
      nvk::rtl::String rule;
      for (size_t i = 0; i < w.size(); ++i) {
        if (i) rule += u"+";
        // Two dashes more than the width cover the blanks around a value. Widths 3 and 5 give five
        // dashes, a plus and seven dashes, which puts the plus right under the bar.
        rule += nvk::rtl::String(w[i] + 2, u'-');
      }
      Line(pad + rule);
    }
    std::vector<nvk::db::TDataSet*> details = DetailsOf(data);
    for (data.First(); !data.Eof(); data.Next()) {
      if (!fields.empty()) {
        std::vector<nvk::rtl::String> cells;
        for (nvk::db::TField* f : fields) cells.push_back(Display(f->AsString(), Max()));
        Row(pad, cells, w);
      }
      for (nvk::db::TDataSet* d : details) Render(*d, level + 1);
    }
  }

  std::string Take() { return nvk::rtl::ToUtf8(out_); }
  void Blank() { out_ += u"\n"; }

 private:
  size_t Max() const { return options_.max_width; }

  void Line(const nvk::rtl::String& text) {
    out_ += text;
    out_ += u"\n";
  }

  void Row(const nvk::rtl::String& pad, const std::vector<nvk::rtl::String>& cells,
           const std::vector<size_t>& w) {
    nvk::rtl::String text = pad;
    for (size_t i = 0; i < cells.size(); ++i) {
      text += i ? u" | " : u" ";
      text += cells[i];
      // The subtraction is unsigned and would wrap for a cell wider than its column. That cannot
      // happen as long as Measure and Render pass the same text through Display with the same
      // limit.
      if (i + 1 < cells.size()) text.append(w[i] - DisplayWidth(cells[i]), u' ');
    }
    // An empty last value leaves the padding of the column before it.
    while (!text.empty() && text.back() == u' ') text.pop_back();
    Line(text);
  }

  const TableOptions& options_;
  std::map<const nvk::db::TDataSet*, std::vector<size_t>> widths_;
  nvk::rtl::String out_;
};

}  // namespace

std::vector<nvk::db::TField*> DocumentOrder(const nvk::db::TDataSet& data) {
  std::vector<nvk::db::TField*> fields;
  const nvk::db::TFieldList* list = data.FieldList();
  for (int i = list->Count() - 1; i >= 0; --i) fields.push_back(list->Fields(i));
  return fields;
}

bool HasMaster(const nvk::db::TDataSet& data) {
  // Only a client dataset can have a master here; any other kind counts as top-level.
  const auto* client = dynamic_cast<const nvk::db::TClientDataSet*>(&data);
  return client != nullptr && client->MasterSource() != nullptr &&
         client->MasterSource()->DataSet() != nullptr;
}

std::string RenderTables(const nvk::rtl::TObjectList& list, const TableOptions& options) {
  std::vector<nvk::db::TDataSet*> tops;
  for (nvk::rtl::TObject* item : list) {
    nvk::db::TDataSet* data = nvk::rtl::As<nvk::db::TDataSource>(item)->DataSet();
    // Details are left out because they appear under the records of their master.
    if (data != nullptr && !HasMaster(*data)) tops.push_back(data);
  }
  return RenderTables(tops, options);
}

std::string RenderTables(const std::vector<nvk::db::TDataSet*>& tops, const TableOptions& options) {
  Renderer r(options);
  for (nvk::db::TDataSet* data : tops) {
    r.Measure(*data);
    r.Render(*data, 0);
    r.Blank();
  }
  return r.Take();
}

}  // namespace nvk::tool
