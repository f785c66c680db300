// Built as C++23 where the compiler can (see CMakeLists.txt):
// std::basic_string::resize_and_overwrite lengthens a string without
// initializing what it adds, which C++20 has no way to do.
#include <nvk/json/detail/stream_append.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <version>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nvk::json::detail {

namespace {

// Copies n code units to out (aligned to a code unit), streaming the
// 16-byte-aligned middle.
void StreamCopy(char16_t* out, const char16_t* s, size_t n) {
#ifdef __SSE2__
  constexpr size_t kBlock = 16 / sizeof(char16_t);
  const auto misaligned = reinterpret_cast<uintptr_t>(out) % 16;
  if (misaligned % sizeof(char16_t) == 0 && n >= 4 * kBlock) {
    const size_t head = ((16 - misaligned) % 16) / sizeof(char16_t);
    std::memcpy(out, s, head * sizeof(char16_t));
    out += head;
    s += head;
    n -= head;
    auto* to = reinterpret_cast<__m128i*>(out);
    const auto* from = reinterpret_cast<const __m128i*>(s);
    // Four blocks at a time: one cache line when the text is line-aligned.
    for (; n >= 4 * kBlock; n -= 4 * kBlock, from += 4, to += 4) {
      const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1),
                    c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
      _mm_stream_si128(to, a);
      _mm_stream_si128(to + 1, b);
      _mm_stream_si128(to + 2, c);
      _mm_stream_si128(to + 3, d);
    }
    for (; n >= kBlock; n -= kBlock, ++from, ++to) _mm_stream_si128(to, _mm_loadu_si128(from));
    // Streaming stores are ordered by nothing else: the fence makes them
    // come before whatever this thread stores next (a lock's release, say).
    _mm_sfence();
    out = reinterpret_cast<char16_t*>(to);
    s = reinterpret_cast<const char16_t*>(from);
  }
#endif
  std::memcpy(out, s, n * sizeof(char16_t));
}

}  // namespace

#ifdef __cpp_lib_string_resize_and_overwrite

void AppendStreaming(nvk::rtl::String& text, std::u16string_view more) {
  const size_t at = text.size();
  text.resize_and_overwrite(at + more.size(), [&](char16_t* p, size_t n) {
    StreamCopy(p + at, more.data(), more.size());
    return n;
  });
}

#else

void AppendStreaming(nvk::rtl::String& text, std::u16string_view more) { text.append(more); }

#endif

}  // namespace nvk::json::detail
