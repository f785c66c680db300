/*
 * Moves whole documents between bytes and lists of datasets, and helps commands work on those
 * lists. ReadDocument parses the input with the unit chosen by number; WriteDocument streams UTF-8
 * through Output, or builds the full text first when another output encoding is set. For parallel
 * work over a read list, DatasetsOf collects the datasets, DetachDetails must then cut their
 * master links, and RunEach spreads the calls over threads; with the links in place, moving a
 * master's cursor would change what its details show.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/exception.h>
#include <nvk/serialization/utf8_writer.h>
#include <nvk/tools/documents.h>
#include <nvk/tools/encoding.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace nvk::tool {

std::string UnitLabel(const Unit& u) {
  return "unit " + std::to_string(u.number) + " (" + u.name + ")";
}

nvk::serialization::DataSourceListPtr ReadDocument(const std::string& command,
                                                   const std::string& input, int from,
                                                   Progress& progress, bool* large) {
  const std::string label = InputLabel(input);
  const InputBytes bytes = ReadInput(input);
  const std::string_view text = bytes.Text();
  const Unit& u = GetUnit(from);
  // Only a message: the empty text still goes to the parser below, and the call returns its list.
  if (text.empty()) PrintMessage(command, label + ": empty document");
  // Sized in bytes: about a code unit each in the documents that matter.
  if (large != nullptr) *large = text.size() >= kLargeDocument;
  if (text.size() >= kLargeDocument) progress.Phase("reading " + label);
  try {
    nvk::serialization::DataSourceListPtr list = ReadListUtf8(u, text);
    progress.Finish();
    PrintStep(label + ": " + UnitLabel(u) + " read " + std::to_string(list->Count()) +
              (list->Count() == 1 ? " dataset" : " datasets"));
    return list;
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(label + ": " + UnitLabel(u) + " cannot read the document: " + e.what());
  }
}

void WriteDocument(const Unit& to, const nvk::rtl::TObjectList* list, const std::string& path) {
  const std::string& encoding = Encodings().output;
  if (!IsUtf8Output(encoding)) {
    // Another encoding: the whole text, converted at once (the documents
    // that need one are those of older applications, not the large ones).
    nvk::rtl::String text;
    try {
      text = to.serialize(list);
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(UnitLabel(to) + " cannot write the document: " + e.what());
    }
    WriteDocumentText(path, text);
    return;
  }
  Output out(path);
  size_t written = 0;
  try {
    nvk::serialization::WriteDataSourceListUtf8(list, to.text_form,
                                                [&out, &written](std::string_view chunk) {
                                                  out.Write(chunk);
                                                  written += chunk.size();
                                                });
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(UnitLabel(to) + " cannot write the document: " + e.what());
  }
  // Reached only once the writer has delivered every chunk; an exception above leaves the function
  // with out uncommitted.
  out.Commit();
  PrintWrote(path, written);
}

std::vector<nvk::db::TDataSet*> DatasetsOf(const nvk::rtl::TObjectList& list) {
  std::vector<nvk::db::TDataSet*> out;
  for (nvk::rtl::TObject* item : list) {
    nvk::db::TDataSet* data = nvk::rtl::As<nvk::db::TDataSource>(item)->DataSet();
    if (data != nullptr) out.push_back(data);
  }
  return out;
}

void DetachDetails(const std::vector<nvk::db::TDataSet*>& datasets) {
  for (nvk::db::TDataSet* data : datasets) {
    if (auto* client = dynamic_cast<nvk::db::TClientDataSet*>(data))
      client->SetMasterSource(nullptr);
  }
}

void RunEach(size_t count, const std::function<void(size_t)>& work) {
  // One slot per index, so threads store errors without a lock; a failed call does not stop the
  // others.
  std::vector<std::exception_ptr> errors(count);
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  // hardware_concurrency may return 0, hence the floor of 1. Three items on eight hardware threads
  // give 3, the calling thread and two helpers; a count of 0 starts no helper.
  const size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads then; this one does the rest
    }
  }
  run();
  // The helpers must end before errors is read and before the locals that run captures by
  // reference go away.
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

bool Valueless(const nvk::db::TDataSet& data) {
  for (int i = 0; i < data.FieldCount(); ++i) {
    if (!data.Fields()->Fields(i)->IsNull()) return false;
  }
  return true;
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t semicolon = names.find(';', start);
    // At the last name semicolon is npos, and substr clips the huge length to the end. "id;line"
    // gives "id" and "line", "id;" gives "id" and an empty name, and an empty string gives one
    // empty name.
    out.push_back(names.substr(start, semicolon - start));
    if (semicolon == std::string::npos) return out;
    start = semicolon + 1;
  }
}

}  // namespace nvk::tool
