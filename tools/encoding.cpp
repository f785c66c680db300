#include <nvk/tools/cli_io.h>
#include <nvk/tools/encoding.h>
#include <nvk/tools/text_rules.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace nvk::tool {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// An ICU converter that stops at the first character it cannot convert.
Converter OpenConverter(const std::string& encoding) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(encoding.c_str(), &status));
  if (U_FAILURE(status) || !c) {
    throw ToolError("encoding " + encoding + ": ICU has no converter (" + u_errorName(status) +
                    ")");
  }
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return c;
}

bool IsUtf16(const std::string& encoding, bool* little) {
  *little = encoding == "utf-16le";
  return encoding == "utf-16le" || encoding == "utf-16be";
}

nvk::rtl::String DecodeUtf16(std::string_view bytes, bool little, const std::string& label) {
  if (bytes.size() % 2 != 0) {
    throw ToolError(label + ": UTF-16 ends in half a code unit at byte " +
                    std::to_string(bytes.size() - 1));
  }
  nvk::rtl::String text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    text.push_back(static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b));
  }
  if (!text.empty() && text.front() == u'\uFEFF') text.erase(0, 1);
  return text;
}

nvk::rtl::String DecodeUtf8(std::string_view bytes, const std::string& label) {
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
  if (!encoding.empty()) return encoding == "utf-8";
  return bytes.substr(0, 2) != "\xFF\xFE" && bytes.substr(0, 2) != "\xFE\xFF";
}

bool IsUtf8Output(const std::string& encoding) { return encoding.empty() || encoding == "utf-8"; }

nvk::rtl::String DecodeText(std::string_view bytes, const std::string& encoding,
                            const std::string& label) {
  bool little = false;
  if (encoding.empty()) {
    if (bytes.substr(0, 2) == "\xFF\xFE") return DecodeUtf16(bytes, true, label);
    if (bytes.substr(0, 2) == "\xFE\xFF") return DecodeUtf16(bytes, false, label);
    return DecodeUtf8(bytes, label);
  }
  if (encoding == "utf-8") return DecodeUtf8(bytes, label);
  if (IsUtf16(encoding, &little)) return DecodeUtf16(bytes, little, label);

  Converter c = OpenConverter(encoding);
  // A single-byte encoding gives at most one code unit per byte.
  nvk::rtl::String text(bytes.size() + 1, u'\0');
  char16_t* target = text.data();
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(c.get(), &target, text.data() + text.size(), &source, bytes.data() + bytes.size(),
                 nullptr, true, &status);
  if (U_FAILURE(status)) {
    char invalid[32];
    int8_t length = sizeof invalid;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(c.get(), invalid, &length, &ignored);
    const size_t at = static_cast<size_t>(source - bytes.data()) - static_cast<size_t>(length);
    throw ToolError(label + ": byte " + std::to_string(at) + " is no character of " + encoding);
  }
  text.resize(static_cast<size_t>(target - text.data()));
  return text;
}

std::string EncodeText(std::u16string_view text, const std::string& encoding,
                       const std::string& label) {
  bool little = false;
  if (encoding.empty() || encoding == "utf-8") return nvk::rtl::ToUtf8(text);
  if (IsUtf16(encoding, &little)) {
    std::string bytes(text.size() * 2, '\0');
    char* out = bytes.data();
    for (char16_t u : text) {
      const auto low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      *out++ = little ? low : high;
      *out++ = little ? high : low;
    }
    return bytes;
  }
  Converter c = OpenConverter(encoding);
  // The 8-bit encodings all hold ASCII as it is; ICU converts the runs of
  // other characters.
  std::string bytes(text.size() * static_cast<size_t>(ucnv_getMaxCharSize(c.get())) + 1, '\0');
  char* target = bytes.data();
  for (size_t i = 0; i < text.size();) {
    if (text[i] < 0x80) {
      *target++ = static_cast<char>(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= 0x80) ++end;
    const char16_t* source = text.data() + i;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(c.get(), &target, bytes.data() + bytes.size(), &source, text.data() + end,
                     nullptr, true, &status);
    if (U_FAILURE(status)) {
      UChar invalid[8];
      int8_t length = 8;
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidUChars(c.get(), invalid, &length, &ignored);
      const size_t at = static_cast<size_t>(source - text.data()) - static_cast<size_t>(length);
      throw ToolError(label + ": " + Describe(CodePointAt(text, at)) + " at character " +
                      std::to_string(CharactersBefore(text, at)) + " cannot be written in " +
                      encoding);
    }
    i = end;
  }
  bytes.resize(static_cast<size_t>(target - bytes.data()));
  return bytes;
}

void WriteDocumentText(const std::string& path, std::u16string_view text) {
  const std::string label = path.empty() || path == "-" ? "standard output" : path;
  WriteOutputBytes(path, EncodeText(text, Encodings().output, label));
}

}  // namespace nvk::tool
