#include <nvk/tools/text_rules.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace nvk::tool {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at bytes[i], or 0.
size_t SequenceLength(std::string_view bytes, size_t i, bool generalized_surrogates) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The range the second byte must fall in, which rules out overlong
  // forms, surrogates and values beyond U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !generalized_surrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!IsContinuation(at(i + k))) return 0;
  }
  return length;
}

bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 15];
}

// The escape for one character, or "" when it is shown as it is.
std::string EscapeOf(char32_t c) {
  std::string out;
  if (c == U'\t') return "\\t";
  if (c == U'\n') return "\\n";
  if (c == U'\r') return "\\r";
  if (c < 0x20 || c == 0x7F) {
    AppendHex(out, "\\x", static_cast<unsigned>(c), 2);
  } else if ((c >= 0x80 && c <= 0x9F) || IsBidiControl(c) || (c >= 0xD800 && c <= 0xDFFF)) {
    AppendHex(out, "\\u", static_cast<unsigned>(c), 4);
  }
  return out;
}

}  // namespace

namespace {

// FindInvalidUtf8 for the sequences that start in [begin, stop): the last
// one may reach past stop.
size_t FindInvalidIn(std::string_view bytes, size_t begin, size_t stop,
                     bool generalized_surrogates) {
  for (size_t i = begin; i < stop;) {
    // ASCII, sixteen bytes at a time: no byte with its top bit set.
    while (stop - i >= 16) {
      uint64_t low, high;
      std::memcpy(&low, bytes.data() + i, 8);
      std::memcpy(&high, bytes.data() + i + 8, 8);
      if (((low | high) & 0x8080808080808080u) != 0) break;
      i += 16;
    }
    while (i < stop && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i >= stop) break;
    const size_t length = SequenceLength(bytes, i, generalized_surrogates);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

// Texts from this size on are checked in pieces on several threads.
constexpr size_t kPiece = size_t{8} << 20;

}  // namespace

size_t FindInvalidUtf8(std::string_view bytes, bool generalized_surrogates) {
  if (bytes.size() < 2 * kPiece)
    return FindInvalidIn(bytes, 0, bytes.size(), generalized_surrogates);
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  return FindInvalidUtf8(bytes, generalized_surrogates,
                         std::max(kPiece, (bytes.size() + threads - 1) / threads));
}

size_t FindInvalidUtf8(std::string_view bytes, bool generalized_surrogates, size_t piece) {
  piece = std::max<size_t>(piece, 4);
  // Each piece starts at a byte that is no continuation byte, at most three
  // bytes on from where it would: a piece then reads its bytes as the whole
  // text does, or an earlier piece has found a fault already (well-formed
  // text never holds four continuation bytes in a row).
  std::vector<size_t> starts;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t start = at;
    for (int k = 0; k < 3 && start < bytes.size() &&
                    IsContinuation(static_cast<unsigned char>(bytes[start])) && at > 0;
         ++k)
      ++start;
    starts.push_back(start);
  }
  starts.push_back(bytes.size());
  const size_t pieces = starts.size() - 1;
  std::vector<size_t> found(pieces, std::string_view::npos);
  std::atomic<size_t> next{0};
  const auto check = [&] {
    for (size_t k = next++; k < pieces; k = next++)
      found[k] = FindInvalidIn(bytes, starts[k], starts[k + 1], generalized_surrogates);
  };
  // A thread for at least every MiB: a small text is over before a thread
  // could start.
  const size_t threads = std::min({pieces, std::max<size_t>(1, bytes.size() >> 20),
                                   size_t{std::max(1u, std::thread::hardware_concurrency())}});
  // Room first, so that a thread once started is always held, and joined.
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(check);
    } catch (...) {
      break;  // no thread to be had: this one checks the rest
    }
  }
  check();
  for (std::thread& helper : helpers) helper.join();
  // The first fault of the first piece that has one is the text's first.
  for (size_t at : found) {
    if (at != std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

nvk::rtl::String EscapeControls(std::u16string_view text) {
  nvk::rtl::String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                      text[i + 1] <= 0xDFFF;
    if (pair) {
      out.push_back(c);
      out.push_back(text[++i]);
      continue;
    }
    const std::string escape = EscapeOf(c);
    if (escape.empty()) {
      out.push_back(c);
    } else {
      out.append(escape.begin(), escape.end());
    }
  }
  return out;
}

std::string EscapeControlsUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i, false);
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    const nvk::rtl::String c = nvk::rtl::FromUtf8(text.substr(i, length));
    const std::string escape = c.size() == 1 ? EscapeOf(c[0]) : std::string();
    out += escape.empty() ? std::string(text.substr(i, length)) : escape;
    i += length;
  }
  return out;
}

}  // namespace nvk::tool
