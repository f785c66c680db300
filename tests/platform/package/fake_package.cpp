// A package library for the loader's tests, built in several forms:
// FAKE_INIT_FAILS makes its third unit fail to initialize, FAKE_FINALIZE_FAILS
// its first unit fail to finalize, FAKE_NO_UNIT_TABLE gives no unit table,
// and FAKE_NOT_A_PACKAGE leaves out the package entries. It reports what its units do to the test
// program.

#include <nvk/export/nvk_export.h>
#include <nvk/package/modules.h>
#include <nvk/package/units.h>
#include <nvk/rtl/exception.h>

#ifdef _WIN32
#include <windows.h>

namespace {
// Exported by the test program; a DLL has no undefined symbols, so it is
// found in the program at run time.
[[maybe_unused]] void fake_package_event(const char* event) {
  auto report = reinterpret_cast<void (*)(const char*)>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(nullptr), "fake_package_event")));
  if (report != nullptr) report(event);
}
}  // namespace
#else
// Defined by the test program.
extern "C" void fake_package_event(const char* event);
#endif

#ifndef FAKE_NOT_A_PACKAGE
namespace {

// An error class of the library's own: its code goes away with the library.
class EFakeError : public nvk::rtl::Exception {
 public:
  using Exception::Exception;
};

void InitFirst() { fake_package_event("init First"); }
void FInitFirst() {
  fake_package_event("finalize First");
#ifdef FAKE_FINALIZE_FAILS
  throw EFakeError(u"First cannot finalize");
#endif
}
void InitThird() {
  fake_package_event("init Third");
#ifdef FAKE_INIT_FAILS
  throw EFakeError(u"Third cannot initialize");
#endif
}
void FInitThird() { fake_package_event("finalize Third"); }

constexpr nvk::package::PackageUnitEntry kUnits[] = {
    {"First", InitFirst, FInitFirst},
    {"Second", nullptr, nullptr},
    {"Third", InitThird, FInitThird},
};
constexpr nvk::package::PackageInfoTable kInfo{3, kUnits};
nvk::package::TInitContext Context;

}  // namespace

extern "C" {
NVK_EXPORT void Initialize() { nvk::package::InitUnits(kInfo, Context); }
NVK_EXPORT void Finalize() { nvk::package::FinalizeUnits(kInfo, Context); }
NVK_EXPORT const nvk::package::PackageInfoTable* GetPackageInfoTable() {
#ifdef FAKE_NO_UNIT_TABLE
  return nullptr;
#else
  return &kInfo;
#endif
}
}  // extern "C"
#endif

namespace {
nvk::package::TModuleRegistration Registration;
}  // namespace

extern "C" {

NVK_EXPORT int FakePackageAnswer() { return 42; }

}  // extern "C"
