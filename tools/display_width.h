#pragma once
// How many terminal columns text takes: what aligns the tables of
// `nvk show` when values hold accents written as combining marks, or wide
// (East Asian) characters.

#include <cstddef>
#include <string_view>

namespace nvk::tool {

// The columns of one code point: 0 for combining marks (general categories
// Mn and Me), format characters (Cf, such as U+200B) and the Hangul vowels
// and finals that join a syllable (U+1160-U+11FF); 2 for characters of East
// Asian width Wide or Fullwidth (CJK, Hangul syllables, most emoji); 1 for
// everything else.
int CodePointWidth(char32_t c);

// The columns of UTF-16 text, a code point at a time (a lone surrogate
// counts 1).
std::size_t DisplayWidth(std::u16string_view text);

// The longest start of text that takes at most columns columns, never
// splitting a surrogate pair; combining marks that follow a kept character
// stay with it.
std::u16string_view CutToWidth(std::u16string_view text, std::size_t columns);

}  // namespace nvk::tool
