// nvkSerializer2's reader on any text (see reader_check.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/serialization/reader_check.h"
#include "serialization/nvkSerializer2.h"

// Converts the fuzzer's bytes to a string and has CheckReader read, write and reread it through
// nvkSerializer2; an exception type that CheckReader does not catch escapes from here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const rtl::String text =
      rtl::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  serialization_fuzz::CheckReader(text, nvkSerializer2::SerializeTDataSourceList,
                                  nvkSerializer2::DeSerializeTDataSourceList);
  return 0;
}
