#pragma once
// A fresh directory under the system's temporary directory, on every
// system: the path, with a trailing "/", of a directory that did not exist
// before. Empty when none could be made.

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace nvk::test_support {

// A path from UTF-8 text: on Windows, where a narrow path would pass through
// the ANSI code page, its characters survive.
inline std::filesystem::path Utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string MakeTempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::random_device seed;
  std::mt19937_64 random(
      seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t r = random();
    for (int i = 0; i < 8; ++i, r /= 36) suffix[i] = kDigits[r % 36];
    suffix[8] = '\0';
    fs::path dir = fs::temp_directory_path() / (prefix + "-" + suffix);
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir.generic_string() + "/";
  }
  return {};
}

}  // namespace nvk::test_support
