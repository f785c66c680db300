/*
 * Measures UTF-16 text in terminal columns. DisplayWidth and CutToWidth share one walk: At decodes
 * a code point and says how many code units it took, CodePointWidth gives its columns, and the
 * index moves on by those units. Nothing is kept between calls.
 */
#include <nvk/rtl/port.h>
#include <nvk/tools/display_width.h>

namespace nvk::tool {

namespace {

// The code point at text[i] and how many code units it takes.
char32_t At(std::u16string_view text, std::size_t i, std::size_t* units) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    *units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  *units = 1;
  return c;
}

}  // namespace

int CodePointWidth(char32_t c) {
  if (c >= 0x1160 && c <= 0x11FF) return 0;
  return nvk::rtl::port::CodePointColumns(c);
}

std::size_t DisplayWidth(std::u16string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0, units = 0; i < text.size(); i += units) {
    columns += static_cast<std::size_t>(CodePointWidth(At(text, i, &units)));
  }
  return columns;
}

std::u16string_view CutToWidth(std::u16string_view text, std::size_t columns) {
  std::size_t used = 0, i = 0;
  while (i < text.size()) {
    std::size_t units = 0;
    const auto w = static_cast<std::size_t>(CodePointWidth(At(text, i, &units)));
    // A wide character that would overshoot ends the cut: two of width 2 in 3 columns keep one.
    // Zero-width marks still pass when used equals columns.
    if (used + w > columns) break;
    used += w;
    i += units;
  }
  return text.substr(0, i);
}

}  // namespace nvk::tool
