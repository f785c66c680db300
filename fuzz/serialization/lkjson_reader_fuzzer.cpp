// nvkSerializer's reader on any text (see reader_check.h).

#include <nvk/serialization/nvkSerializer.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "serialization/reader_check.h"

// Decodes the input bytes from UTF-8 and gives CheckReader the text with nvkSerializer's writer
// and reader; a broken property aborts, while a text refused with an expected error returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nvk::rtl::String text =
      nvk::rtl::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  nvk::serialization_fuzz::CheckReader(text, nvkSerializer::SerializeTDataSourceList,
                                       nvkSerializer::DeSerializeTDataSourceList);
  return 0;
}
