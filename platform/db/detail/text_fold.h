#pragma once
// Internal to platform/db, not part of the library interface.
//
// Text compared without regard to accents or letter case, for the
// FoldAccents options of Locate and Filter: "JOSE" and "José", "acao" and
// "Ação" fold to the same text.

#include <nvk/rtl/string.h>

#include <string_view>

namespace nvk::db::detail {

// The text decomposed (NFD), without its combining marks (general category
// Mn: accents, cedillas, tildes), and case-folded, as
// nvk::rtl::port::FoldAccentsAndCase does it (full folding on POSIX, so "ß"
// becomes "ss"; one code unit to one on Windows). Two texts that differ only in accents and
// letter case fold to the same text; a lone surrogate is kept as it is.
nvk::rtl::String FoldAccentsAndCase(std::u16string_view text);

}  // namespace nvk::db::detail
