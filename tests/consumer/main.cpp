// A program built against an installed nvk: it writes a master/detail pair
// of datasets as a data-source list document (as a string, and streamed as
// UTF-8), reads the document back into new datasets, and reaches the shared
// telemetry object. It prints what went wrong and exits with 1, or prints
// "consumer: ok".

#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/lists.h>
#include <nvk/serialization/data_source_list.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/utf8_writer.h>
#include <nvk/telemetry/nvkTelemetria.h>

#include <cstdio>
#include <string>
#include <string_view>

// A program's own names beside the library's: every namespace of nvk is
// under nvk::, so these common ones stay free for the program.
namespace db {
struct Connection {};
}  // namespace db
namespace json {
using Text = std::string;
}  // namespace json
using rtl = int;

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  [[maybe_unused]] db::Connection connection;
  [[maybe_unused]] json::Text text;
  [[maybe_unused]] rtl unused = 0;
  try {
    nvk::db::TClientDataSet orders;
    orders.SetName(u"Pedidos");
    orders.FieldDefs()->Add(u"Numero", nvk::db::TFieldType::ftString, 10);
    orders.CreateDataSet();
    orders.AppendRecord({u"1001"});
    orders.AppendRecord({u"1002"});
    nvk::db::TDataSource source;
    source.SetDataSet(&orders);
    nvk::rtl::TObjectList list(false);
    list.Add(&source);

    const nvk::rtl::String text = nvkSerializer2::SerializeTDataSourceList(&list);
    Check(!text.empty(), "the document is empty");

    std::string utf8;
    nvk::serialization::WriteDataSourceListUtf8(
        &list, nvk::json::TextForm::SuperObject,
        [&](std::string_view chunk) { utf8.append(chunk.data(), chunk.size()); });
    Check(utf8 == nvk::rtl::ToUtf8(text), "the UTF-8 stream is not the document's UTF-8");

    nvk::serialization::DataSourceListPtr back(nvkSerializer2::DeSerializeTDataSourceList(text));
    Check(back->Count() == 1, "the document does not give back one data source");
    if (back->Count() == 1) {
      auto* read = static_cast<nvk::db::TDataSource*>(back->Items(0))->DataSet();
      Check(nvk::rtl::Is<nvk::db::TClientDataSet>(read), "the dataset read is no TClientDataSet");
      Check(read->Name() == u"Pedidos", "the dataset read lost its name");
      read->First();
      Check(read->FieldByName(u"Numero")->AsString() == u"1001", "the first record differs");
      Check(nvkSerializer2::SerializeTDataSourceList(back.get()) == text,
            "the document read back is written differently");
    }

    nvkTelemetria::TnvkTelemetria* telemetria = nvkTelemetria::GetTelemetria();
    Check(telemetria != nullptr && telemetria == nvkTelemetria::GetTelemetria(),
          "GetTelemetria does not give one shared object");
    Check(telemetria->ClassName() == u"TnvkTelemetria", "the telemetry object has another class");
    delete telemetria;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
  if (failures != 0) return 1;
  std::puts("consumer: ok");
  return 0;
}
