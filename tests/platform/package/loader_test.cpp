/*
 * Loads the fake packages into the test process and checks unit events, module registration and
 * mapping around LoadPackage and UnloadPackage. The libraries call back into the exported
 * fake_package_event, which appends to the shared events vector; the fixture empties it before a
 * test, and tests empty it again to look at one phase alone. Mapping and registration belong to
 * the whole process, so a test has to unload what it loaded, or a later test that expects the
 * library to be unmapped would fail.
 */
#include <gtest/gtest.h>
#include <nvk/package/loader.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>
#include <vector>

namespace {
std::vector<std::string> events;
}  // namespace

// What the fake packages' units report.
#ifdef _WIN32
#define FAKE_EVENT_EXPORT __declspec(dllexport)
#else
// Default visibility is needed because the library's reference to fake_package_event is bound to
// the program's definition at load time, even if the build hides symbols by default.
#define FAKE_EVENT_EXPORT __attribute__((visibility("default")))
#endif
extern "C" FAKE_EVENT_EXPORT void fake_package_event(const char* event) { events.push_back(event); }

namespace nvk::package {
namespace {

using Events = std::vector<std::string>;

// The FAKE_ macros must expand to narrow UTF-8 strings, one path for each form of the library.
const nvk::rtl::String kGood = nvk::rtl::FromUtf8(FAKE_PACKAGE);
const nvk::rtl::String kInitFails = nvk::rtl::FromUtf8(FAKE_PACKAGE_INIT_FAILS);
const nvk::rtl::String kFinalizeFails = nvk::rtl::FromUtf8(FAKE_PACKAGE_FINALIZE_FAILS);
const nvk::rtl::String kNoUnitTable = nvk::rtl::FromUtf8(FAKE_PACKAGE_NO_UNIT_TABLE);
const nvk::rtl::String kNotAPackage = nvk::rtl::FromUtf8(FAKE_NOT_A_PACKAGE);

// Whether the library at path is mapped into the process.
bool IsMapped(const nvk::rtl::String& path) {
#ifdef _WIN32
  // GetModuleHandleW does not raise the module's reference count, so there is nothing to give back
  // here.
  return ::GetModuleHandleW(reinterpret_cast<const wchar_t*>(path.c_str())) != nullptr;
#else
  // RTLD_NOLOAD yields a handle only if the library is already resident, so asking does not load
  // it.
  void* h = dlopen(nvk::rtl::ToUtf8(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  // The successful dlopen above added a reference. Without this dlclose the library would stay
  // mapped after UnloadPackage, and the checks for that would fail.
  dlclose(h);
  return true;
#endif
}

// Only EPackageError is caught; another exception type passes through and fails the test. The text
// for "no error" differs from the messages expected here, so a missing exception shows up in the
// comparison.
template <typename F>
nvk::rtl::String PackageErrorOf(F f) {
  try {
    f();
  } catch (const EPackageError& e) {
    return e.Message();
  }
  return u"(no error)";
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { events.clear(); }
};

TEST_F(Loader, LoadInitializesAndRegistersUnloadFinalizesAndUnregisters) {
  // Stops the test if the library is already mapped, since the events and the mapping checks below
  // would then prove nothing.
  ASSERT_FALSE(IsMapped(kGood));
  HMODULE m = LoadPackage(kGood);
  // Second has null functions in the unit table, so it leaves no event.
  EXPECT_EQ(events, (Events{"init First", "init Third"}));
  EXPECT_TRUE(IsMapped(kGood));
  EXPECT_TRUE(IsModuleRegistered(m));

  const PackageInfoTable& info = GetPackageInfo(m);
  ASSERT_EQ(info.UnitCount, 3);
  EXPECT_STREQ(info.UnitInfo[0].Name, "First");
  EXPECT_STREQ(info.UnitInfo[2].Name, "Third");

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "FakePackageAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(m, "NoSuchSymbol"), nullptr);

  events.clear();
  UnloadPackage(m);
  EXPECT_EQ(events, (Events{"finalize Third", "finalize First"}));
  EXPECT_FALSE(IsModuleRegistered(m));
  EXPECT_FALSE(IsMapped(kGood));
  // The library is gone by now, so m serves only as a value to look up, and the lookup gives null
  // instead of throwing.
  EXPECT_EQ(GetProcAddress(m, "FakePackageAnswer"), nullptr);
}

TEST_F(Loader, LoadingAgainCountsLoadsAndInitializesOnce) {
  HMODULE m = LoadPackage(kGood);
  // The same handle comes back and no unit runs again; two loads now need two unloads.
  EXPECT_EQ(LoadPackage(kGood), m);
  EXPECT_EQ(events, (Events{"init First", "init Third"}));

  events.clear();
  UnloadPackage(m);
  EXPECT_EQ(events, Events{});
  EXPECT_TRUE(IsModuleRegistered(m));
  EXPECT_TRUE(IsMapped(kGood));

  UnloadPackage(m);
  EXPECT_EQ(events, (Events{"finalize Third", "finalize First"}));
  EXPECT_FALSE(IsMapped(kGood));
  // With the count used up, one more unload is an error and not a silent no-op.
  EXPECT_EQ(PackageErrorOf([&] { UnloadPackage(m); }), u"Module is not a loaded package");
}

TEST_F(Loader, PackagesLoadSideBySide) {
  HMODULE a = LoadPackage(kGood);
  HMODULE b = LoadPackage(kFinalizeFails);
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsModuleRegistered(a));
  EXPECT_TRUE(IsModuleRegistered(b));
  UnloadPackage(a);
  EXPECT_FALSE(IsModuleRegistered(a));
  EXPECT_TRUE(IsModuleRegistered(b));
  // First throws in this form's finalizer, so the unload must be expected to throw, though it
  // still takes the package out of the process.
  EXPECT_THROW(UnloadPackage(b), EPackageError);
}

TEST_F(Loader, FailedLoadsRaiseAndLeaveNothingMapped) {
  const nvk::rtl::String missing = kGood + u".missing";
  struct Case {
    const char* name;
    nvk::rtl::String path;
    nvk::rtl::String message;  // the whole message, or its first line
    // Set where the text after the first line is not compared.
    bool first_line_only;
    Events events;
  };
  const Case cases[] = {
      {"no such file", missing, u"Can't load package " + missing + u".", true, {}},
      {"a library without the entries",
       kNotAPackage,
       u"Invalid package file '" + kNotAPackage + u"'",
       false,
       {}},
      {"a unit that fails to initialize",
       kInitFails,
       u"Can't load package " + kInitFails + u"." + nvk::rtl::String(nvk::rtl::sLineBreak) +
           u"Third cannot initialize",
       false,
       {"init First", "init Third", "finalize First"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    const std::vector<HMODULE> before = RegisteredModules();
    nvk::rtl::String message = PackageErrorOf([&] { LoadPackage(c.path); });
    // If there is no line break, find gives npos and substr keeps the whole message.
    if (c.first_line_only) message = message.substr(0, message.find(nvk::rtl::sLineBreak));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(IsMapped(c.path));
    // The list must equal the one taken before the attempt, so a failed load may leave no
    // registration behind.
    EXPECT_EQ(RegisteredModules(), before);
  }
}

TEST_F(Loader, FinalizeFailureStillUnloads) {
  HMODULE m = LoadPackage(kFinalizeFails);
  events.clear();
  // The library throws its own EFakeError, yet the caller gets an EPackageError with the original
  // text on the second line. The message can still be read after the library is unmapped.
  EXPECT_EQ(PackageErrorOf([&] { UnloadPackage(m); }),
            u"Error finalizing package " + kFinalizeFails + u"." +
                nvk::rtl::String(nvk::rtl::sLineBreak) + u"First cannot finalize");
  EXPECT_EQ(events, (Events{"finalize Third", "finalize First"}));
  EXPECT_FALSE(IsModuleRegistered(m));
  EXPECT_FALSE(IsMapped(kFinalizeFails));
}

TEST_F(Loader, ModulesItDidNotLoadAreRefused) {
  // The address of a local variable stands for a handle that LoadPackage never gave out.
  int not_a_module = 0;
  EXPECT_EQ(PackageErrorOf([&] { UnloadPackage(&not_a_module); }),
            u"Module is not a loaded package");
  EXPECT_EQ(PackageErrorOf([&] { GetPackageInfo(&not_a_module); }),
            u"Module is not a loaded package");
  EXPECT_EQ(GetProcAddress(&not_a_module, "Initialize"), nullptr);
}

TEST_F(Loader, PackageWithoutUnitTableIsReported) {
  // Loading succeeds without a unit table, as the library's Initialize uses its own kInfo; the
  // lack is reported only when the table is asked for.
  HMODULE m = LoadPackage(kNoUnitTable);
  EXPECT_EQ(PackageErrorOf([&] { GetPackageInfo(m); }),
            u"Invalid package file '" + kNoUnitTable + u"'");
  UnloadPackage(m);
}

}  // namespace
}  // namespace nvk::package
