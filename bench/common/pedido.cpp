/*
 * Draws pseudo-random text from a 64-bit linear congruential generator whose whole state is the
 * caller's seed.
 */
#include "common/pedido.h"

namespace nvk::bench {

std::u16string RandomValue(uint64_t& seed, int max_length) {
  static const std::u16string alphabet =
      u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     ,.-"
      u"áéíóúãõçÁÉÇêôà";
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the high bits, since the low bits of a generator modulo 2^64 repeat after short
    // periods.
    return static_cast<uint32_t>(seed >> 33);
  };
  const size_t length = 1 + next() % static_cast<uint32_t>(max_length);
  std::u16string v;
  v.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint32_t r = next() % 100;
    v += r == 0 ? u'/' : r == 1 ? u'"' : alphabet[next() % alphabet.size()];
  }
  return v;
}

}  // namespace nvk::bench
