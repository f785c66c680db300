#include <nvk/serialization/nvkSerializer.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/nvkSerializer3.h>
#include <nvk/serialization/nvkSerializer4.h>
#include <nvk/serialization/nvkSerializer5.h>
#include <nvk/serialization/nvkSerializer6.h>
#include <nvk/tools/units.h>

#include <array>
#include <cassert>

namespace nvk::tool {

namespace {

constexpr std::array<Unit, 6> kUnits{{
    {1, "nvkSerializer", "uLkJSON", nvkSerializer::SerializeTDataSourceList,
     nvkSerializer::DeSerializeTDataSourceList},
    {2, "nvkSerializer2", "SuperObject", nvkSerializer2::SerializeTDataSourceList,
     nvkSerializer2::DeSerializeTDataSourceList},
    {3, "nvkSerializer3", "SuperObject", nvkSerializer3::SerializeTDataSourceList,
     nvkSerializer3::DeSerializeTDataSourceList},
    {4, "nvkSerializer4", "SuperObject", nvkSerializer4::SerializeTDataSourceList,
     nvkSerializer4::DeSerializeTDataSourceList},
    {5, "nvkSerializer5", "SuperObject", nvkSerializer5::SerializeTDataSourceList,
     nvkSerializer5::DeSerializeTDataSourceList},
    {6, "nvkSerializer6", "SuperObject", nvkSerializer6::SerializeTDataSourceList,
     nvkSerializer6::DeSerializeTDataSourceList},
}};

}  // namespace

const Unit& GetUnit(int number) {
  assert(number >= kFirstUnit && number <= kLastUnit);
  return kUnits[static_cast<size_t>(number - kFirstUnit)];
}

nvk::serialization::DataSourceListPtr ReadList(const Unit& u, std::u16string_view text) {
  return nvk::serialization::DataSourceListPtr(u.deserialize(text));
}

}  // namespace nvk::tool
