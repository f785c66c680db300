#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/show.h>
#include <nvk/tools/text_rules.h>

#include <algorithm>
#include <map>

namespace nvk::tool {

namespace {

size_t CodePoints(std::u16string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
    ++n;
  }
  return n;
}

// The value as one line of at most max_width characters.
nvk::rtl::String Display(std::u16string_view value, size_t max_width) {
  const nvk::rtl::String out = EscapeControls(value);
  if (CodePoints(out) <= max_width || max_width == 0) return out;
  nvk::rtl::String cut;
  size_t n = 0;
  for (size_t i = 0; i < out.size() && n + 1 < max_width; ++i, ++n) {
    cut.push_back(out[i]);
    if (out[i] >= 0xD800 && out[i] <= 0xDBFF && i + 1 < out.size()) cut.push_back(out[++i]);
  }
  return cut + u"\u2026";
}

std::vector<nvk::db::TDataSet*> DetailsOf(const nvk::db::TDataSet& data) {
  nvk::rtl::TList list;
  data.GetDetailDataSets(&list);
  std::vector<nvk::db::TDataSet*> out;
  for (nvk::rtl::TObject* item : list) out.push_back(static_cast<nvk::db::TDataSet*>(item));
  return out;
}

class Renderer {
 public:
  explicit Renderer(const TableOptions& options) : options_(options) {}

  // Column widths of data and of its details, over every record shown.
  void Measure(nvk::db::TDataSet& data) {
    std::vector<nvk::db::TField*> fields = DocumentOrder(data);
    std::vector<size_t>& w = widths_[&data];
    if (w.empty()) {
      for (nvk::db::TField* f : fields) w.push_back(CodePoints(Display(f->FieldName(), Max())));
    }
    std::vector<nvk::db::TDataSet*> details = DetailsOf(data);
    for (data.First(); !data.Eof(); data.Next()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        w[i] = std::max(w[i], CodePoints(Display(fields[i]->AsString(), Max())));
      }
      for (nvk::db::TDataSet* d : details) Measure(*d);
    }
  }

  void Render(nvk::db::TDataSet& data, size_t level) {
    const nvk::rtl::String pad(level * options_.indent, u' ');
    const int count = data.RecordCount();
    nvk::rtl::String title = data.Name().empty() ? nvk::rtl::String(u"(unnamed)") : data.Name();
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
      if (i + 1 < cells.size()) text.append(w[i] - CodePoints(cells[i]), u' ');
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
  const auto* client = dynamic_cast<const nvk::db::TClientDataSet*>(&data);
  return client != nullptr && client->MasterSource() != nullptr &&
         client->MasterSource()->DataSet() != nullptr;
}

std::string RenderTables(const nvk::rtl::TObjectList& list, const TableOptions& options) {
  Renderer r(options);
  for (nvk::rtl::TObject* item : list) {
    nvk::db::TDataSet* data = nvk::rtl::As<nvk::db::TDataSource>(item)->DataSet();
    if (data == nullptr || HasMaster(*data)) continue;
    r.Measure(*data);
    r.Render(*data, 0);
    r.Blank();
  }
  return r.Take();
}

}  // namespace nvk::tool
