#pragma once
// Windows only: the few Win32 calls that the tests' fixtures make (file
// attributes, a file held open without sharing, a process), declared here
// so that a test need not include <windows.h>, whose macros (DeleteFile,
// GetProcAddress, ...) take the names of the functions under test.

#ifdef _WIN32

#include <cstdint>
#include <string>

namespace nvk::test_support::win32 {

extern "C" {
__declspec(dllimport) int __stdcall SetFileAttributesW(const wchar_t* name, uint32_t attributes);
__declspec(dllimport) uint32_t __stdcall GetFileAttributesW(const wchar_t* name);
__declspec(dllimport) void* __stdcall CreateFileW(const wchar_t* name, uint32_t access,
                                                  uint32_t share, void* security,
                                                  uint32_t disposition, uint32_t flags,
                                                  void* templ);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetCurrentProcess();
__declspec(dllimport) int __stdcall GetProcessHandleCount(void* process, uint32_t* count);
__declspec(dllimport) int __stdcall GetFileTime(void* handle, uint64_t* created, uint64_t* accessed,
                                                uint64_t* written);
__declspec(dllimport) int __stdcall SetFileTime(void* handle, const uint64_t* created,
                                                const uint64_t* accessed, const uint64_t* written);
}

inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;

inline std::wstring Wide(const std::u16string& text) { return {text.begin(), text.end()}; }

inline bool SetAttributes(const std::u16string& path, uint32_t attributes) {
  return SetFileAttributesW(Wide(path).c_str(), attributes) != 0;
}

// Holds a file open for reading and writing, shared with nobody, while it
// lives.
class ExclusiveOpen {
 public:
  explicit ExclusiveOpen(const std::u16string& path)
      : handle_(CreateFileW(Wide(path).c_str(), 0xC0000000u /* read | write */, 0, nullptr,
                            3 /* OPEN_EXISTING */, kAttrNormal, nullptr)) {}
  ~ExclusiveOpen() {
    if (ok()) CloseHandle(handle_);
  }
  ExclusiveOpen(const ExclusiveOpen&) = delete;
  ExclusiveOpen& operator=(const ExclusiveOpen&) = delete;
  bool ok() const { return handle_ != reinterpret_cast<void*>(static_cast<intptr_t>(-1)); }

 private:
  void* handle_;
};

// Whether the library at path is mapped into the process.
inline bool IsModuleLoaded(const std::u16string& path) {
  return GetModuleHandleW(Wide(path).c_str()) != nullptr;
}

// How many handles the process holds open.
inline uint32_t OpenHandleCount() {
  uint32_t count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

// Moves a file's last write time by ticks of 100 ns.
inline bool ShiftWriteTime(const std::u16string& path, int64_t ticks) {
  void* h = CreateFileW(Wide(path).c_str(), 0x100 /* FILE_WRITE_ATTRIBUTES */ | 0x80,
                        7 /* share all */, nullptr, 3 /* OPEN_EXISTING */, kAttrNormal, nullptr);
  if (h == reinterpret_cast<void*>(static_cast<intptr_t>(-1))) return false;
  uint64_t written = 0;
  bool ok = GetFileTime(h, nullptr, nullptr, &written) != 0;
  written += static_cast<uint64_t>(ticks);
  ok = ok && SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace nvk::test_support::win32

#endif
