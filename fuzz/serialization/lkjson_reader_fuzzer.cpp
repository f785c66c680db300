// nvkSerializer's reader on any text (see reader_check.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/serialization/reader_check.h"
#include "serialization/nvkSerializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const rtl::String text =
      rtl::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  serialization_fuzz::CheckReader(text, nvkSerializer::SerializeTDataSourceList,
                                  nvkSerializer::DeSerializeTDataSourceList);
  return 0;
}
