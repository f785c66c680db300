#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/show.h>

#include <algorithm>
#include <map>

namespace nvk::tool {

namespace {

size_t code_points(std::u16string_view text) {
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
nvk::rtl::String display(std::u16string_view value, size_t max_width) {
  nvk::rtl::String out;
  for (char16_t c : value) {
    if (c == u'\t') {
      out += u"\\t";
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c < 0x20 || c == 0x7F) {
      static const char16_t hex[] = u"0123456789ABCDEF";
      out += u"\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(c);
    }
  }
  if (code_points(out) <= max_width || max_width == 0) return out;
  nvk::rtl::String cut;
  size_t n = 0;
  for (size_t i = 0; i < out.size() && n + 1 < max_width; ++i, ++n) {
    cut.push_back(out[i]);
    if (out[i] >= 0xD800 && out[i] <= 0xDBFF && i + 1 < out.size()) cut.push_back(out[++i]);
  }
  return cut + u"\u2026";
}

std::vector<nvk::db::TDataSet*> details_of(const nvk::db::TDataSet& data) {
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
  void measure(nvk::db::TDataSet& data) {
    std::vector<nvk::db::TField*> fields = document_order(data);
    std::vector<size_t>& w = widths_[&data];
    if (w.empty()) {
      for (nvk::db::TField* f : fields) w.push_back(code_points(display(f->FieldName(), max())));
    }
    std::vector<nvk::db::TDataSet*> details = details_of(data);
    for (data.First(); !data.Eof(); data.Next()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        w[i] = std::max(w[i], code_points(display(fields[i]->AsString(), max())));
      }
      for (nvk::db::TDataSet* d : details) measure(*d);
    }
  }

  void render(nvk::db::TDataSet& data, size_t level) {
    const nvk::rtl::String pad(level * options_.indent, u' ');
    const int count = data.RecordCount();
    nvk::rtl::String title = data.Name().empty() ? nvk::rtl::String(u"(unnamed)") : data.Name();
    if (count == 0) {
      line(pad + title + u" (no records)");
      return;
    }
    line(pad + title + u" (" + nvk::rtl::IntToStr(count) +
         (count == 1 ? u" record)" : u" records)"));
    std::vector<nvk::db::TField*> fields = document_order(data);
    const std::vector<size_t>& w = widths_[&data];
    if (fields.empty()) {
      line(pad + u" (no fields)");
    } else {
      std::vector<nvk::rtl::String> names;
      for (nvk::db::TField* f : fields) names.push_back(display(f->FieldName(), max()));
      row(pad, names, w);
      nvk::rtl::String rule;
      for (size_t i = 0; i < w.size(); ++i) {
        if (i) rule += u"+";
        rule += nvk::rtl::String(w[i] + 2, u'-');
      }
      line(pad + rule);
    }
    std::vector<nvk::db::TDataSet*> details = details_of(data);
    for (data.First(); !data.Eof(); data.Next()) {
      if (!fields.empty()) {
        std::vector<nvk::rtl::String> cells;
        for (nvk::db::TField* f : fields) cells.push_back(display(f->AsString(), max()));
        row(pad, cells, w);
      }
      for (nvk::db::TDataSet* d : details) render(*d, level + 1);
    }
  }

  std::string take() { return nvk::rtl::ToUtf8(out_); }
  void blank() { out_ += u"\n"; }

 private:
  size_t max() const { return options_.max_width; }

  void line(const nvk::rtl::String& text) {
    out_ += text;
    out_ += u"\n";
  }

  void row(const nvk::rtl::String& pad, const std::vector<nvk::rtl::String>& cells,
           const std::vector<size_t>& w) {
    nvk::rtl::String text = pad;
    for (size_t i = 0; i < cells.size(); ++i) {
      text += i ? u" | " : u" ";
      text += cells[i];
      if (i + 1 < cells.size()) text.append(w[i] - code_points(cells[i]), u' ');
    }
    // An empty last value leaves the padding of the column before it.
    while (!text.empty() && text.back() == u' ') text.pop_back();
    line(text);
  }

  const TableOptions& options_;
  std::map<const nvk::db::TDataSet*, std::vector<size_t>> widths_;
  nvk::rtl::String out_;
};

}  // namespace

std::vector<nvk::db::TField*> document_order(const nvk::db::TDataSet& data) {
  std::vector<nvk::db::TField*> fields;
  const nvk::db::TFieldList* list = data.FieldList();
  for (int i = list->Count() - 1; i >= 0; --i) fields.push_back(list->Fields(i));
  return fields;
}

bool has_master(const nvk::db::TDataSet& data) {
  const auto* client = dynamic_cast<const nvk::db::TClientDataSet*>(&data);
  return client != nullptr && client->MasterSource() != nullptr &&
         client->MasterSource()->DataSet() != nullptr;
}

std::string render_tables(const nvk::rtl::TObjectList& list, const TableOptions& options) {
  Renderer r(options);
  for (nvk::rtl::TObject* item : list) {
    nvk::db::TDataSet* data = nvk::rtl::As<nvk::db::TDataSource>(item)->DataSet();
    if (data == nullptr || has_master(*data)) continue;
    r.measure(*data);
    r.render(*data, 0);
    r.blank();
  }
  return r.take();
}

}  // namespace nvk::tool
