#pragma once
// Two rules about text at the edges of the nvk tool: which bytes are UTF-8,
// and how text is shown on a terminal.

#include <nvk/rtl/string.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace nvk::tool {

// The offset (from 0) of the first byte of bytes that does not belong to a
// well-formed UTF-8 sequence: a stray continuation byte, an overlong form
// (C0 80), a byte that never occurs (FF), a value beyond U+10FFFF, or a
// sequence cut short (E2 82 at the end). npos when every byte is in place.
// With generalized_surrogates, a surrogate spelled as a three-byte sequence
// (ED A0 80 for U+D800) counts as well-formed: it is how the tool itself
// writes a lone surrogate into a document.
// A large text is checked in pieces, as the overload below does.
size_t FindInvalidUtf8(std::string_view bytes, bool generalized_surrogates);
// FindInvalidUtf8 with the bytes checked in pieces of about piece bytes
// (at least 4), as many pieces at a time as the machine runs threads, but
// no more threads than MiBs of text (one when no thread can be had): the
// same answer as a check from the start.
size_t FindInvalidUtf8(std::string_view bytes, bool generalized_surrogates, size_t piece);

// The text with every character that could steer a terminal spelled as an
// escape, so that names and values in messages and tables can never move the
// cursor, change colours or reorder what is shown: tab, line feed and
// carriage return as \t, \n, \r; the other C0 controls and DEL as \xNN
// (ESC is \x1b); the C1 controls U+0080-U+009F, the bidirectional marks,
// embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) and lone surrogates as \uNNNN (U+202E is
// \u202e). Everything else is kept as it is.
nvk::rtl::String EscapeControls(std::u16string_view text);

// The same for UTF-8 text; a byte that is not UTF-8 is shown as \xNN.
std::string EscapeControlsUtf8(std::string_view text);

}  // namespace nvk::tool
