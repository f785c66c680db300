/*
 * Looks up a serializer unit by number and reads data source lists with it. A caller takes a table
 * row from GetUnit and passes it to ReadList, which calls the row's function pointer, or to
 * ReadListUtf8, which gives the row's number to a reader common to the units.
 */
#include <nvk/serialization/nvkSerializer.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/nvkSerializer3.h>
#include <nvk/serialization/nvkSerializer4.h>
#include <nvk/serialization/nvkSerializer5.h>
#include <nvk/serialization/nvkSerializer6.h>
#include <nvk/serialization/utf8_reader.h>
#include <nvk/tools/units.h>

#include <array>
#include <cassert>

namespace nvk::tool {

namespace {

// Rows must stay in number order without gaps, because GetUnit computes the index from the number
// instead of searching.
constexpr std::array<Unit, 6> kUnits{{
    {1, "nvkSerializer", "uLkJSON", nvk::json::TextForm::LkJSON,
     nvkSerializer::SerializeTDataSourceList, nvkSerializer::DeSerializeTDataSourceList},
    {2, "nvkSerializer2", "SuperObject", nvk::json::TextForm::SuperObject,
     nvkSerializer2::SerializeTDataSourceList, nvkSerializer2::DeSerializeTDataSourceList},
    {3, "nvkSerializer3", "SuperObject", nvk::json::TextForm::SuperObject,
     nvkSerializer3::SerializeTDataSourceList, nvkSerializer3::DeSerializeTDataSourceList},
    {4, "nvkSerializer4", "SuperObject", nvk::json::TextForm::SuperObject,
     nvkSerializer4::SerializeTDataSourceList, nvkSerializer4::DeSerializeTDataSourceList},
    {5, "nvkSerializer5", "SuperObject", nvk::json::TextForm::SuperObject,
     nvkSerializer5::SerializeTDataSourceList, nvkSerializer5::DeSerializeTDataSourceList},
    {6, "nvkSerializer6", "SuperObject", nvk::json::TextForm::SuperObject,
     nvkSerializer6::SerializeTDataSourceList, nvkSerializer6::DeSerializeTDataSourceList},
}};

}  // namespace

const Unit& GetUnit(int number) {
  // Checked only in builds without NDEBUG; otherwise the caller alone keeps the number in range.
  assert(number >= kFirstUnit && number <= kLastUnit);
  // Unit 3 is at index 2. The table is static, so the reference stays valid for the whole run.
  return kUnits[static_cast<size_t>(number - kFirstUnit)];
}

// The raw pointer from the unit's function goes straight into the owning pointer.
nvk::serialization::DataSourceListPtr ReadList(const Unit& u, std::u16string_view text) {
  return nvk::serialization::DataSourceListPtr(u.deserialize(text));
}

nvk::serialization::DataSourceListPtr ReadListUtf8(const Unit& u, std::string_view text) {
  return nvk::serialization::DataSourceListPtr(
      nvk::serialization::ReadDataSourceListUtf8(text, u.number));
}

}  // namespace nvk::tool
