#include <nvk/db/detail/text_fold.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace nvk::db::detail {

nvk::rtl::String FoldAccentsAndCase(std::u16string_view text) {
  // Plain ASCII, the common case, needs only its letters lowered.
  bool ascii = true;
  for (char16_t c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    nvk::rtl::String out(text);
    for (char16_t& c : out) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) nfd->normalize(source, decomposed, status);
  // A text ICU will not decompose (it never is: lone surrogates pass) keeps
  // its accents but still has its case folded.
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

}  // namespace nvk::db::detail
