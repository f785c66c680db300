// A host program that loads the package library libnvk through the package
// loader, as the framework's hosts do, and uses it.

#include <cxxabi.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/json/error.h>
#include <nvk/libnvk/package.h>
#include <nvk/package/loader.h>
#include <nvk/rtl/lists.h>
#include <nvk/serialization/data_source_list.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/nvkSerializer5.h>
#include <nvk/telemetry/nvkTelemetria.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#include "common/temp_dir.h"
#include "common/win32.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using nvk::package::HMODULE;

// Made absolute while the working directory is the one the test started in
// (on Windows a path such as "/build/libnvk.dll" names the current drive,
// which changes with the working directory).
const nvk::rtl::String kLibrary =
    nvk::rtl::FromUtf8(std::filesystem::absolute(NVK_LIBRARY).generic_string());
const fs::path kSourceDir = NVK_SOURCE_DIR;
// The folders that hold the package's units, one header per unit.
const char* const kUnitFolders[] = {"datasets", "serialization", "telemetry"};

bool IsMapped(const nvk::rtl::String& path) {
#ifdef _WIN32
  return nvk::test_support::win32::IsModuleLoaded(path);
#else
  void* h = dlopen(nvk::rtl::ToUtf8(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
#endif
}

std::vector<std::string> UnitNames(const nvk::package::PackageInfoTable& table) {
  std::vector<std::string> names;
  for (int i = 0; i < table.UnitCount; ++i) names.emplace_back(table.UnitInfo[i].Name);
  return names;
}

// The units of the source tree: every "nvk*.h" at the top of a unit folder.
std::set<std::string> UnitsInTree() {
  std::set<std::string> units;
  for (const char* folder : kUnitFolders) {
    for (const auto& entry : fs::directory_iterator(kSourceDir / folder)) {
      const fs::path& p = entry.path();
      if (p.extension() == ".h" && p.stem().string().starts_with("nvk"))
        units.insert(p.stem().string());
    }
  }
  return units;
}

// The project headers a file includes, as paths from the repository root:
// <nvk/LAYER/...> is platform/LAYER/... for a platform layer, LAYER/...
// for the system's folders.
std::vector<std::string> ProjectIncludes(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*<nvk/([^>]+)>)re");
  std::vector<std::string> result;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, include)) {
      std::string path = m[1];
      std::string layer = path.substr(0, path.find('/'));
      bool system = layer == "serialization" || layer == "datasets" || layer == "telemetry" ||
                    layer == "libnvk" || layer == "tools";
      result.push_back(system ? path : "platform/" + path);
    }
  return result;
}

// The units that a unit uses: those whose header its header or source
// includes, directly or through the system's helper files (a helper header
// counts with its source beside it). The platform is no unit and is not
// followed.
std::set<std::string> UsesOf(const std::string& unit, const std::string& folder,
                             const std::set<std::string>& units) {
  std::set<std::string> uses;
  std::set<fs::path> seen;
  std::vector<fs::path> pending = {kSourceDir / folder / (unit + ".h"),
                                   kSourceDir / folder / (unit + ".cpp")};
  while (!pending.empty()) {
    fs::path file = pending.back();
    pending.pop_back();
    if (!seen.insert(file).second || !fs::exists(file)) continue;
    for (const std::string& inc : ProjectIncludes(file)) {
      fs::path target = kSourceDir / inc;
      std::string stem = target.stem().string();
      if (inc.starts_with("platform/")) continue;
      if (units.count(stem) != 0) {
        if (stem != unit) uses.insert(stem);
        continue;
      }
      pending.push_back(target);
      pending.push_back(fs::path(target).replace_extension(".cpp"));
    }
  }
  return uses;
}

// A C++ function of the library, found as a host finds it: by its exported
// (mangled) name. `meaning` is the name spelled out, which the test checks,
// so that a changed declaration shows as a wrong name rather than a crash.
template <typename F>
F Export(HMODULE module, const char* mangled, const char* meaning) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  EXPECT_EQ(status, 0) << mangled;
  if (name) {
    EXPECT_STREQ(name.get(), meaning);
  }
  return reinterpret_cast<F>(nvk::package::GetProcAddress(module, mangled));
}

// A dataset of orders with two records, behind a data source, in a list.
struct Orders {
  nvk::db::TClientDataSet data;
  nvk::db::TDataSource source;
  nvk::rtl::TObjectList list{false};

  Orders() {
    data.SetName(u"Pedidos");
    data.FieldDefs()->Add(u"Numero", nvk::db::TFieldType::ftString, 10);
    data.CreateDataSet();
    data.AppendRecord({u"1001"});
    data.AppendRecord({u"1002"});
    source.SetDataSet(&data);
    list.Add(&source);
  }
};

std::vector<nvk::rtl::String> Numbers(nvk::db::TDataSet* data) {
  std::vector<nvk::rtl::String> numbers;
  for (data->First(); !data->Eof(); data->Next())
    numbers.push_back(data->FieldByName(u"Numero")->AsString());
  return numbers;
}

// What the process shows of itself that a library could change by doing
// work when it is loaded or initialized.
struct Trace {
  std::vector<std::string> open_files;
  std::vector<std::string> threads;
  std::vector<std::string> directory;  // entries of the working directory
  std::vector<std::string> environment;
  std::string locale;
  unsigned umask_bits = 0;
  std::vector<std::string> signal_handlers;

  bool operator==(const Trace&) const = default;
};

std::vector<std::string> Entries(const fs::path& dir, bool follow_links) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (follow_links) {
      std::error_code ec;
      name += " -> " + fs::read_symlink(e.path(), ec).string();
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

#ifdef _WIN32
// Windows: the number of open handles stands for the open files; the
// process's threads, umask and signal handlers have no counterpart that a
// library's loading could change unseen.
Trace TakeTrace() {
  Trace t;
  t.open_files = {std::to_string(nvk::test_support::win32::OpenHandleCount())};
  t.directory = Entries(fs::current_path(), false);
  for (char** e = _environ; *e != nullptr; ++e) t.environment.emplace_back(*e);
  t.locale = std::setlocale(LC_ALL, nullptr);
  return t;
}
#else
Trace TakeTrace() {
  Trace t;
  t.open_files = Entries("/proc/self/fd", true);
  t.threads = Entries("/proc/self/task", false);
  t.directory = Entries(fs::current_path(), false);
  for (char** e = environ; *e != nullptr; ++e) t.environment.emplace_back(*e);
  t.locale = std::setlocale(LC_ALL, nullptr);
  t.umask_bits = umask(022);
  umask(t.umask_bits);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0)
      t.signal_handlers.push_back(std::to_string(sig) + ":" +
                                  std::to_string(reinterpret_cast<uintptr_t>(sa.sa_handler)));
  }
  return t;
}
#endif

// Runs each test in a fresh, empty working directory.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    dir_ = nvk::test_support::MakeTempDir(
        std::string("nvk_package_test_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  fs::path old_dir_;
  fs::path dir_;
};

TEST_F(Host, ModuleIsRegisteredWhileTheLibraryIsLoadedOnly) {
  ASSERT_FALSE(IsMapped(kLibrary));
  HMODULE m = nvk::package::LoadPackage(kLibrary);
  EXPECT_TRUE(IsMapped(kLibrary));
  EXPECT_TRUE(nvk::package::IsModuleRegistered(m));
  nvk::package::UnloadPackage(m);
  EXPECT_FALSE(nvk::package::IsModuleRegistered(m));
  EXPECT_FALSE(IsMapped(kLibrary));
}

TEST_F(Host, LoadingAndUnloadingLeaveNoTrace) {
  const std::vector<HMODULE> modules = nvk::package::RegisteredModules();
  const Trace before = TakeTrace();

  HMODULE m = nvk::package::LoadPackage(kLibrary);
  EXPECT_EQ(TakeTrace(), before);
  std::vector<HMODULE> loaded = nvk::package::RegisteredModules();
  ASSERT_EQ(loaded.size(), modules.size() + 1);
  EXPECT_EQ(loaded[0], m);

  nvk::package::UnloadPackage(m);
  EXPECT_EQ(TakeTrace(), before);
  EXPECT_EQ(nvk::package::RegisteredModules(), modules);
}

TEST_F(Host, UnitTableHoldsEveryUnitAfterTheUnitsItUses) {
  HMODULE m = nvk::package::LoadPackage(kLibrary);
  const std::vector<std::string> names = UnitNames(nvk::package::GetPackageInfo(m));
  auto* entry = reinterpret_cast<nvk::package::TGetPackageInfoTableProc>(
      nvk::package::GetProcAddress(m, "GetPackageInfoTable"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(UnitNames(*entry()), names);
  nvk::package::UnloadPackage(m);

  std::map<std::string, size_t> position;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(position.emplace(names[i], i).second) << names[i] << " is listed twice";
  }
  const std::set<std::string> tree = UnitsInTree();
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
    for (const auto& file : fs::directory_iterator(kSourceDir / folder)) {
      std::string unit = file.path().stem().string();
      if (file.path().extension() != ".h" || tree.count(unit) == 0) continue;
      for (const std::string& used : UsesOf(unit, folder, tree)) uses.emplace_back(unit, used);
    }
  }
  // The scan sees what the headers say.
  EXPECT_EQ(UsesOf("nvkDataSet", "datasets", tree),
            std::set<std::string>{"nvkCDSDataSetComponent"});
  for (const auto& [unit, used] : uses) {
    SCOPED_TRACE(unit + " uses " + used);
    ASSERT_TRUE(position.count(unit) && position.count(used));
    EXPECT_LT(position[used], position[unit]);
  }
}

TEST_F(Host, SerializerFunctionsWorkThroughTheLoadedLibrary) {
  HMODULE m = nvk::package::LoadPackage(kLibrary);
  auto serialize = Export<decltype(&nvkSerializer5::SerializeTDataSourceList)>(
      m, "_ZN14nvkSerializer524SerializeTDataSourceListB5cxx11EPKN3nvk3rtl11TObjectListE",
      "nvkSerializer5::SerializeTDataSourceList[abi:cxx11](nvk::rtl::TObjectList const*)");
  auto deserialize = Export<decltype(&nvkSerializer5::DeSerializeTDataSourceList)>(
      m,
      "_ZN14nvkSerializer526DeSerializeTDataSourceListESt17basic_string_viewIDsSt11char_"
      "traitsIDsEE",
      "nvkSerializer5::DeSerializeTDataSourceList(std::basic_string_view<char16_t, "
      "std::char_traits<char16_t> >)");
  auto free_list = Export<decltype(&nvk::serialization::FreeDataSourceList)>(
      m, "_ZN3nvk13serialization18FreeDataSourceListEPNS_3rtl11TObjectListE",
      "nvk::serialization::FreeDataSourceList(nvk::rtl::TObjectList*)");
  ASSERT_NE(serialize, nullptr);
  ASSERT_NE(deserialize, nullptr);
  ASSERT_NE(free_list, nullptr);

  Orders orders;
  const nvk::rtl::String text = serialize(&orders.list);
  nvk::rtl::TObjectList* back = deserialize(text);
  ASSERT_EQ(back->Count(), 1);
  nvk::db::TDataSet* read = static_cast<nvk::db::TDataSource*>(back->Items(0))->DataSet();
  // The library's dataset class is a platform class to the host as well.
  EXPECT_EQ(read->ClassName(), u"TnvkDataSet");
  EXPECT_TRUE(nvk::rtl::Is<nvk::db::TClientDataSet>(read));
  EXPECT_EQ(read->Name(), u"Pedidos");
  EXPECT_EQ(Numbers(read), (std::vector<nvk::rtl::String>{u"1001", u"1002"}));
  EXPECT_EQ(serialize(back), text);
  free_list(back);

  // A platform error raised inside the library reaches the host as itself.
  try {
    deserialize(u"not a document");
    ADD_FAILURE() << "no error";
  } catch (const nvk::json::EJSONError& e) {
    EXPECT_TRUE(e.Message().starts_with(u"Invalid JSON at offset 0")) << e.what();
  }
  nvk::package::UnloadPackage(m);
}

TEST_F(Host, DatasetsOfPlatformClassesOutliveTheLibrary) {
  HMODULE m = nvk::package::LoadPackage(kLibrary);
  auto serialize = Export<decltype(&nvkSerializer2::SerializeTDataSourceList)>(
      m, "_ZN14nvkSerializer224SerializeTDataSourceListB5cxx11EPKN3nvk3rtl11TObjectListE",
      "nvkSerializer2::SerializeTDataSourceList[abi:cxx11](nvk::rtl::TObjectList const*)");
  auto deserialize = Export<decltype(&nvkSerializer2::DeSerializeTDataSourceList)>(
      m,
      "_ZN14nvkSerializer226DeSerializeTDataSourceListESt17basic_string_viewIDsSt11char_"
      "traitsIDsEE",
      "nvkSerializer2::DeSerializeTDataSourceList(std::basic_string_view<char16_t, "
      "std::char_traits<char16_t> >)");
  ASSERT_NE(serialize, nullptr);
  ASSERT_NE(deserialize, nullptr);
  Orders orders;
  nvk::rtl::TObjectList* back = deserialize(serialize(&orders.list));
  nvk::package::UnloadPackage(m);
  ASSERT_FALSE(IsMapped(kLibrary));

  // Unloading freed nothing: the caller's list and its TClientDataSet are
  // the platform's, and the caller frees them.
  ASSERT_EQ(back->Count(), 1);
  auto* source = static_cast<nvk::db::TDataSource*>(back->Items(0));
  nvk::db::TDataSet* read = source->DataSet();
  EXPECT_EQ(read->ClassName(), u"TClientDataSet");
  EXPECT_EQ(Numbers(read), (std::vector<nvk::rtl::String>{u"1001", u"1002"}));
  delete read;
  delete source;
  delete back;
}

TEST_F(Host, GetTelemetriaWorksThroughTheLoadedLibrary) {
  HMODULE m = nvk::package::LoadPackage(kLibrary);
  auto get = Export<decltype(&nvkTelemetria::GetTelemetria)>(
      m, "_ZN13nvkTelemetria13GetTelemetriaEv", "nvkTelemetria::GetTelemetria()");
  ASSERT_NE(get, nullptr);
  // The host knows the object by the platform's root class only: it links
  // nothing of the library, not even its type information.
  nvk::rtl::TObject* telemetria = get();
  ASSERT_NE(telemetria, nullptr);
  EXPECT_EQ(get(), telemetria);
  EXPECT_EQ(telemetria->ClassName(), u"TnvkTelemetria");
  // The caller ends the shared object; the next call makes another.
  delete telemetria;
  telemetria = get();
  ASSERT_NE(telemetria, nullptr);
  EXPECT_EQ(telemetria->ClassName(), u"TnvkTelemetria");
  delete telemetria;
  nvk::package::UnloadPackage(m);
}

}  // namespace
