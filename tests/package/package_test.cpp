// A host program that loads the package library libnvk through the package
// loader, as the framework's hosts do, and uses it.

#include "package/package.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/package/loader.h"

// POSIX leaves the declaration of environ to the program, so TakeTrace can read it only with this
// line.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using package::HMODULE;

// Host changes the working directory before each test, so a relative path with a slash in
// NVK_LIBRARY would no longer lead to the library.
const rtl::String kLibrary = rtl::from_utf8(NVK_LIBRARY);
const fs::path kSourceDir = NVK_SOURCE_DIR;
// The folders that hold the package's units, one header per unit.
const char* const kUnitFolders[] = {"datasets", "serialization", "telemetry"};

bool IsMapped(const rtl::String& path) {
  // RTLD_NOLOAD makes dlopen return a handle only when the library is already in the process, so
  // the question itself never loads it.
  void* h = dlopen(rtl::to_utf8(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  // A successful dlopen raises the reference count even with RTLD_NOLOAD. Without this dlclose,
  // one IsMapped call would keep the library mapped after UnloadPackage.
  dlclose(h);
  return true;
}

std::vector<std::string> UnitNames(const package::PackageInfoTable& table) {
  std::vector<std::string> names;
  // The names are copied into strings, so the list can still be used after the package is
  // unloaded.
  for (int i = 0; i < table.UnitCount; ++i) names.emplace_back(table.UnitInfo[i].Name);
  return names;
}

// The units of the source tree: every "nvk*.h" at the top of a unit folder.
std::set<std::string> UnitsInTree() {
  std::set<std::string> units;
  for (const char* folder : kUnitFolders) {
    for (const auto& entry : fs::directory_iterator(kSourceDir / folder)) {
      const fs::path& p = entry.path();
      // The iterator does not descend into subfolders, and the stem drops the extension:
      // "nvkDataSet.h" gives the unit "nvkDataSet".
      if (p.extension() == ".h" && p.stem().string().starts_with("nvk"))
        units.insert(p.stem().string());
    }
  }
  return units;
}

// Reads the file line by line and keeps what stands between the quotes; includes in angle brackets
// do not match. A file that cannot be opened gives an empty list, because the first getline fails.
std::vector<std::string> QuotedIncludes(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> result;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, include)) result.push_back(m[1]);
  return result;
}

// The units that a unit uses: those whose header its header or source
// includes, directly or through the system's helper files (a helper header
// counts with its source beside it). The platform is no unit and is not
// followed.
std::set<std::string> UsesOf(const std::string& unit, const std::string& folder,
                             const std::set<std::string>& units) {
  std::set<std::string> uses;
  // Files already taken from the stack. Headers that include one another would otherwise keep the
  // loop running forever.
  std::set<fs::path> seen;
  std::vector<fs::path> pending = {kSourceDir / folder / (unit + ".h"),
                                   kSourceDir / folder / (unit + ".cpp")};
  while (!pending.empty()) {
    fs::path file = pending.back();
    pending.pop_back();
    // The .cpp paths are queued without a look at the disk, so a header with no source beside it
    // is dropped here.
    if (!seen.insert(file).second || !fs::exists(file)) continue;
    for (const std::string& inc : QuotedIncludes(file)) {
      fs::path target = kSourceDir / inc;
      std::string stem = target.stem().string();
      if (inc.starts_with("platform/")) continue;
      // A unit is recorded but not entered, so the result holds only what this unit reaches
      // without passing through another unit. The other unit's own uses are found when it is
      // scanned itself.
      if (units.count(stem) != 0) {
        // A unit's source normally includes its own header, which must not count as a use: no unit
        // can be listed before itself.
        if (stem != unit) uses.insert(stem);
        continue;
      }
      pending.push_back(target);
      pending.push_back(fs::path(target).replace_extension(".cpp"));
    }
  }
  return uses;
}

// What the process shows of itself that a library could change by doing
// work when it is loaded or initialized.
struct Trace {
  std::vector<std::string> open_files;
  std::vector<std::string> threads;
  std::vector<std::string> directory;  // entries of the working directory
  std::vector<std::string> environment;
  std::string locale;
  mode_t umask_bits;
  std::vector<std::string> signal_handlers;

  // The defaulted comparison covers every member, so a field added to Trace takes part in the
  // checks as soon as TakeTrace fills it.
  bool operator==(const Trace&) const = default;
};

std::vector<std::string> Entries(const fs::path& dir, bool follow_links) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (follow_links) {
      // With an error code, an entry that is no link or has gone gives an empty target instead of
      // an exception.
      std::error_code ec;
      name += " -> " + fs::read_symlink(e.path(), ec).string();
    }
    names.push_back(name);
  }
  // Directory iteration has no fixed order; two snapshots compare equal only when sorted.
  std::sort(names.begin(), names.end());
  return names;
}

Trace TakeTrace() {
  Trace t;
  // The descriptor that lists this folder shows up in its own listing. It takes the lowest free
  // number, so it matches between snapshots unless a descriptor was left open or closed in
  // between.
  t.open_files = Entries("/proc/self/fd", true);
  t.threads = Entries("/proc/self/task", false);
  t.directory = Entries(fs::current_path(), false);
  for (char** e = environ; *e != nullptr; ++e) t.environment.emplace_back(*e);
  t.locale = std::setlocale(LC_ALL, nullptr);
  // The mask can be read only by setting it, so a temporary value goes in and the next line puts
  // the old one back.
  t.umask_bits = umask(022);
  umask(t.umask_bits);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    // A null new action only queries the handler. Signal numbers the system refuses are left out,
    // the same way in each snapshot.
    if (sigaction(sig, nullptr, &sa) == 0)
      t.signal_handlers.push_back(std::to_string(sig) + ":" +
                                  std::to_string(reinterpret_cast<uintptr_t>(sa.sa_handler)));
  }
  return t;
}

// Runs each test in a fresh, empty working directory.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    // The process id and the test name keep test processes running at the same time out of each
    // other's folder.
    dir_ = fs::temp_directory_path() /
           ("nvk_package_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The process must leave the folder before it is removed; otherwise the next SetUp would ask
    // for a current directory that no longer exists.
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  fs::path old_dir_;
  fs::path dir_;
};

TEST_F(Host, ModuleIsRegisteredWhileTheLibraryIsLoadedOnly) {
  ASSERT_FALSE(IsMapped(kLibrary));
  HMODULE m = package::LoadPackage(kLibrary);
  EXPECT_TRUE(IsMapped(kLibrary));
  EXPECT_TRUE(package::IsModuleRegistered(m));
  package::UnloadPackage(m);
  EXPECT_FALSE(package::IsModuleRegistered(m));
  EXPECT_FALSE(IsMapped(kLibrary));
}

TEST_F(Host, LoadingAndUnloadingLeaveNoTrace) {
  const std::vector<HMODULE> modules = package::RegisteredModules();
  const Trace before = TakeTrace();

  HMODULE m = package::LoadPackage(kLibrary);
  EXPECT_EQ(TakeTrace(), before);
  std::vector<HMODULE> loaded = package::RegisteredModules();
  // The size is asserted first because the next line reads element 0. That line also fixes the
  // order: the module loaded last comes first.
  ASSERT_EQ(loaded.size(), modules.size() + 1);
  EXPECT_EQ(loaded[0], m);

  package::UnloadPackage(m);
  EXPECT_EQ(TakeTrace(), before);
  EXPECT_EQ(package::RegisteredModules(), modules);
}

TEST_F(Host, UnitTableHoldsEveryUnitAfterTheUnitsItUses) {
  HMODULE m = package::LoadPackage(kLibrary);
  const std::vector<std::string> names = UnitNames(package::GetPackageInfo(m));
  auto* entry = reinterpret_cast<package::TGetPackageInfoTableProc>(
      package::GetProcAddress(m, "GetPackageInfoTable"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(UnitNames(*entry()), names);
  package::UnloadPackage(m);

  std::map<std::string, size_t> position;
  for (size_t i = 0; i < names.size(); ++i) {
    // emplace reports false for a name already present, which is how a unit listed twice is
    // noticed.
    EXPECT_TRUE(position.emplace(names[i], i).second) << names[i] << " is listed twice";
  }
  const std::set<std::string> tree = UnitsInTree();
  // Equality works both ways: a unit of the tree absent from the table fails, and so does a table
  // entry with no header in the tree.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), tree);

  // The relations every build has, and those the sources show.
  std::vector<std::pair<std::string, std::string>> uses = {
      {"nvkCDSDataSetComponent", "nvkBaseDataSetComponent"},
      {"nvkDataSet", "nvkCDSDataSetComponent"},
      {"nvkSerializer3", "nvkDataSet"},
      {"nvkSerializer4", "nvkDataSet"},
      {"nvkSerializer5", "nvkDataSet2"},
      {"nvkSerializer6", "nvkDataSet2"},
  };
  for (const char* folder : kUnitFolders) {
    for (const auto& entry : fs::directory_iterator(kSourceDir / folder)) {
      std::string unit = entry.path().stem().string();
      if (entry.path().extension() != ".h" || tree.count(unit) == 0) continue;
      for (const std::string& used : UsesOf(unit, folder, tree)) uses.emplace_back(unit, used);
    }
  }
  // The scan sees what the headers say.
  EXPECT_EQ(UsesOf("nvkDataSet", "datasets", tree),
            std::set<std::string>{"nvkCDSDataSetComponent"});
  for (const auto& [unit, used] : uses) {
    SCOPED_TRACE(unit + " uses " + used);
    // Both names must be known before the comparison, since operator[] would insert a missing one
    // at position 0 and could make the order look right.
    ASSERT_TRUE(position.count(unit) && position.count(used));
    EXPECT_LT(position[used], position[unit]);
  }
}

}  // namespace
