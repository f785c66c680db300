/*
 * Turns document bytes into UTF-16 text and back. DecodeText lowers the case of the encoding name,
 * then picks a path: by byte order mark, falling back to UTF-8, when no name is given, else UTF-8,
 * UTF-16 or a system code page. EncodeText picks by name alone and takes no name as UTF-8. The
 * command's choice lives in the one object Encodings returns, which must be filled before
 * WriteDocumentText reads it.
 */
#include <nvk/rtl/port.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/encoding.h>
#include <nvk/tools/text_rules.h>

namespace nvk::tool {

namespace {

// The name of an encoding as EncodingNames() spells it: the options take
// any letter case.
std::string Canonical(std::string encoding) {
  for (char& c : encoding) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return encoding;
}

// The system's code page of an 8-bit encoding the tool takes.
unsigned CodePage(const std::string& encoding) {
  if (encoding == "windows-1252") return 1252;
  if (encoding == "iso-8859-1") return 28591;
  // A name that is neither UTF-8 nor UTF-16 and not listed here ends in this error; DecodeText and
  // EncodeText test for those two first.
  throw ToolError("encoding " + encoding + " is not known");
}

bool IsUtf16(const std::string& encoding, bool* little) {
  *little = encoding == "utf-16le";
  return encoding == "utf-16le" || encoding == "utf-16be";
}

nvk::rtl::String DecodeUtf16(std::string_view bytes, bool little, const std::string& label) {
  // Five bytes are two units and a half, so the message names byte 4. The loop below relies on an
  // even size when it reads i + 1.
  if (bytes.size() % 2 != 0) {
    throw ToolError(label + ": UTF-16 ends in half a code unit at byte " +
                    std::to_string(bytes.size() - 1));
  }
  nvk::rtl::String text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes 2D 4E read as U+4E2D in little-endian order and as U+2D4E in big-endian.
    text.push_back(static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b));
  }
  if (!text.empty() && text.front() == u'\uFEFF') text.erase(0, 1);
  return text;
}

nvk::rtl::String DecodeUtf8(std::string_view bytes, const std::string& label) {
  // Checked before the mark is removed, so that the reported byte counts from the start of the
  // document.
  if (const size_t bad = FindInvalidUtf8(bytes, true); bad != std::string::npos) {
    throw ToolError(label + ": invalid UTF-8 at byte " + std::to_string(bad) +
                    " (the input must be UTF-8, or name its encoding with --encoding)");
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return nvk::rtl::FromUtf8(bytes);
}

// "U+00E3 'ã'"; a control character or lone surrogate without the quote.
std::string Describe(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string out = code;
  if (c >= 0x20 && (c < 0xD800 || c > 0xDFFF) && c != 0x7F) {
    std::u16string unit;
    if (c >= 0x10000) {
      // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
      unit.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit.push_back(static_cast<char16_t>(c));
    }
    out += " '" + EscapeControlsUtf8(nvk::rtl::ToUtf8(unit)) + "'";
  }
  return out;
}

// The code point that starts at text[i].
char32_t CodePointAt(std::u16string_view text, size_t i) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  return c;
}

// Characters (code points) in text before offset.
size_t CharactersBefore(std::u16string_view text, size_t offset) {
  size_t n = 0;
  for (size_t i = 0; i < offset; ++i, ++n) {
    // The low half must lie before offset too, or the pair is not skipped as one. A pair and one
    // letter before offset 3 count as 2.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < offset && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
  }
  return n;
}

}  // namespace

const std::vector<std::string>& EncodingNames() {
  static const std::vector<std::string> kNames = {"utf-8", "windows-1252", "iso-8859-1", "utf-16le",
                                                  "utf-16be"};
  return kNames;
}

CommandEncodings& Encodings() {
  static CommandEncodings encodings;
  return encodings;
}

bool IsUtf8Input(std::string_view bytes, const std::string& encoding) {
  // A named encoding decides alone; a byte order mark is looked at only when none is given.
  if (!encoding.empty()) return Canonical(encoding) == "utf-8";
  return bytes.substr(0, 2) != "\xFF\xFE" && bytes.substr(0, 2) != "\xFE\xFF";
}

bool IsUtf8Output(const std::string& encoding) {
  return encoding.empty() || Canonical(encoding) == "utf-8";
}

nvk::rtl::String DecodeText(std::string_view bytes, const std::string& given,
                            const std::string& label) {
  const std::string encoding = Canonical(given);
  bool little = false;
  if (encoding.empty()) {
    if (bytes.substr(0, 2) == "\xFF\xFE") return DecodeUtf16(bytes, true, label);
    if (bytes.substr(0, 2) == "\xFE\xFF") return DecodeUtf16(bytes, false, label);
    return DecodeUtf8(bytes, label);
  }
  if (encoding == "utf-8") return DecodeUtf8(bytes, label);
  if (IsUtf16(encoding, &little)) return DecodeUtf16(bytes, little, label);

  nvk::rtl::String text;
  size_t bad = 0;
  if (!nvk::rtl::port::DecodeCodePage(bytes, CodePage(encoding), text, bad))
    throw ToolError(label + ": byte " + std::to_string(bad) + " is no character of " + given);
  return text;
}

std::string EncodeText(std::u16string_view text, const std::string& given,
                       const std::string& label) {
  const std::string encoding = Canonical(given);
  bool little = false;
  if (encoding.empty() || encoding == "utf-8") return nvk::rtl::ToUtf8(text);
  if (IsUtf16(encoding, &little)) {
    // Each code unit takes two bytes, lone surrogates included, so the loop fills the buffer
    // exactly.
    std::string bytes(text.size() * 2, '\0');
    char* out = bytes.data();
    for (char16_t u : text) {
      const auto low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      *out++ = little ? low : high;
      *out++ = little ? high : low;
    }
    return bytes;
  }
  std::string bytes;
  size_t at = 0;
  // at is an index in code units; CharactersBefore turns it into a count of characters for the
  // message.
  if (!nvk::rtl::port::EncodeCodePage(text, CodePage(encoding), bytes, at)) {
    throw ToolError(label + ": " + Describe(CodePointAt(text, at)) + " at character " +
                    std::to_string(CharactersBefore(text, at)) + " cannot be written in " + given);
  }
  return bytes;
}

void WriteDocumentText(const std::string& path, std::u16string_view text) {
  const std::string label = path.empty() || path == "-" ? "standard output" : path;
  // The text is encoded in full before WriteOutputBytes is called, so a character the encoding
  // lacks raises before any output is begun here.
  WriteOutputBytes(path, EncodeText(text, Encodings().output, label));
}

}  // namespace nvk::tool
