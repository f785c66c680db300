#include <nvk/db/detail/text_fold.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace nvk::db::detail {

namespace {

// The whole fold through ICU.
nvk::rtl::String FoldWithIcu(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) nfd->normalize(source, decomposed, status);
  // A text ICU will not decompose keeps its accents but still has its case
  // folded.
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.foldCase();
  return nvk::rtl::String(reinterpret_cast<const char16_t*>(bare.getBuffer()),
                          static_cast<size_t>(bare.length()));
}

// Below U+0250 (Latin-1 and Latin Extended-A and -B, where Portuguese text
// lives) each character folds on its own (decomposition, removing marks and
// case folding all work a character at a time), so the folds are made once
// through ICU and looked up.
constexpr char16_t kTableEnd = 0x250;

const std::vector<nvk::rtl::String>& FoldTable() {
  static const std::vector<nvk::rtl::String> kTable = [] {
    std::vector<nvk::rtl::String> table(kTableEnd);
    for (char16_t c = 0; c < kTableEnd; ++c) table[c] = FoldWithIcu(std::u16string_view(&c, 1));
    return table;
  }();
  return kTable;
}

}  // namespace

nvk::rtl::String FoldAccentsAndCase(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= kTableEnd) return FoldWithIcu(text);
  }
  const std::vector<nvk::rtl::String>& table = FoldTable();
  nvk::rtl::String out;
  out.reserve(text.size());
  for (char16_t c : text) out += table[c];
  return out;
}

}  // namespace nvk::db::detail
