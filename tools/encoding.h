#pragma once
// The byte encodings in which the nvk tool reads and writes documents.
// Documents are UTF-8 unless told otherwise; applications older than the
// Unicode releases keep them in Windows-1252. The 8-bit encodings go through
// the system's converters (rtl/port.h); UTF-16 is taken code unit for code unit, so a lone
// surrogate passes as it does in UTF-8 (in the generalized form).

#include <nvk/rtl/string.h>

#include <string>
#include <string_view>
#include <vector>

namespace nvk::tool {

// The names --encoding and --output-encoding take: utf-8, windows-1252,
// iso-8859-1, utf-16le, utf-16be.
const std::vector<std::string>& EncodingNames();

// The encodings of the command being run: its --encoding (for the document
// it reads) and --output-encoding (for the document it writes); empty when
// not given. The tool runs one command per process, so the options land
// here rather than in each command's options.
struct CommandEncodings {
  std::string input;
  std::string output;
};
CommandEncodings& Encodings();

// True when the bytes of a document read in encoding are UTF-8 as they
// stand: encoding "utf-8", or none given and no UTF-16 byte order mark.
bool IsUtf8Input(std::string_view bytes, const std::string& encoding);

// True when a document written in encoding is UTF-8 ("" or "utf-8").
bool IsUtf8Output(const std::string& encoding);

// The text of the bytes of a document, read in encoding; label names the
// input in messages. With encoding empty, bytes that start with a UTF-16
// byte order mark (FF FE, FE FF) are UTF-16 of that order and all others
// UTF-8. UTF-8 must be well-formed, lone surrogates allowed in the
// generalized form; a leading byte order mark (of the encoding read) is
// dropped. Raises ToolError "<label>: invalid UTF-8 at byte N (...)" or
// "<label>: ... UTF-16 ..." naming the byte (from 0).
nvk::rtl::String DecodeText(std::string_view bytes, const std::string& encoding,
                            const std::string& label);

// The bytes of text in encoding (empty: UTF-8), with no byte order mark.
// A character that the encoding cannot hold is an error, never a
// replacement: ToolError "<label>: U+4E2D '中' at character 12 cannot be
// written in windows-1252" (characters counted from 0, a surrogate pair
// being one character).
std::string EncodeText(std::u16string_view text, const std::string& encoding,
                       const std::string& label);

// Writes the document text to path (standard output for "" and "-") in the
// command's --output-encoding, as WriteOutput does.
void WriteDocumentText(const std::string& path, std::u16string_view text);

}  // namespace nvk::tool
