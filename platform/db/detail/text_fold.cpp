#include <nvk/db/detail/text_fold.h>
#include <nvk/rtl/port.h>

#include <vector>

namespace nvk::db::detail {

namespace {

// Below U+0250 (Latin-1 and Latin Extended-A and -B, where Portuguese text
// lives) each character folds on its own (decomposition, removing marks and
// case folding all work a character at a time), so the folds are made once
// and looked up.
constexpr char16_t kTableEnd = 0x250;

const std::vector<nvk::rtl::String>& FoldTable() {
  static const std::vector<nvk::rtl::String> kTable = [] {
    std::vector<nvk::rtl::String> table(kTableEnd);
    for (char16_t c = 0; c < kTableEnd; ++c)
      table[c] = nvk::rtl::port::FoldAccentsAndCase(std::u16string_view(&c, 1));
    return table;
  }();
  return kTable;
}

}  // namespace

nvk::rtl::String FoldAccentsAndCase(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= kTableEnd) return nvk::rtl::port::FoldAccentsAndCase(text);
  }
  const std::vector<nvk::rtl::String>& table = FoldTable();
  nvk::rtl::String out;
  out.reserve(text.size());
  for (char16_t c : text) out += table[c];
  return out;
}

}  // namespace nvk::db::detail
