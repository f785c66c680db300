#pragma once
// The six serializer units as the nvk tool numbers them: 1 is nvkSerializer
// (the uLkJSON form), 2 to 6 are nvkSerializer2 to nvkSerializer6 (the
// SuperObject form).

#include <nvk/json/text.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/serialization/data_source_list.h>

#include <string_view>

namespace nvk::tool {

struct Unit {
  int number;        // 1 to 6
  const char* name;  // "nvkSerializer2"
  const char* form;  // "uLkJSON" or "SuperObject"
  nvk::json::TextForm text_form;
  nvk::rtl::String (*serialize)(const nvk::rtl::TObjectList* List);
  nvk::rtl::TObjectList* (*deserialize)(std::u16string_view Text);
};

inline constexpr int kFirstUnit = 1;
inline constexpr int kLastUnit = 6;

// The unit of that number. REQUIRES: kFirstUnit <= number <= kLastUnit.
const Unit& GetUnit(int number);

// Reads text with the unit's reader; the list, its data sources and its
// datasets are freed when the result goes. Raises what the reader raises.
nvk::serialization::DataSourceListPtr ReadList(const Unit& u, std::u16string_view text);

// The same from UTF-8 text, read without a UTF-16 copy of it (error offsets
// count bytes).
nvk::serialization::DataSourceListPtr ReadListUtf8(const Unit& u, std::string_view text);

}  // namespace nvk::tool
