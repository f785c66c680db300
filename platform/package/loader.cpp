#include <nvk/package/loader.h>

#include <exception>
#include <map>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace nvk::package {
namespace {

// The operating system's side: map, look up and unmap a library.
#ifdef _WIN32
void* OpenLibrary(const nvk::rtl::String& name, nvk::rtl::String& reason) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  // The loader takes only "\" between a path's levels.
  nvk::rtl::String path = name;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  HMODULE h = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.c_str()));
  if (h == nullptr)
    reason = u"System error " + nvk::rtl::IntToStr(static_cast<int64_t>(GetLastError()));
  return h;
}
void* FindSymbol(void* handle, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<::HMODULE>(handle), symbol));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<::HMODULE>(handle)); }
#else
void* OpenLibrary(const nvk::rtl::String& name, nvk::rtl::String& reason) {
  void* h = dlopen(nvk::rtl::ToUtf8(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    reason = nvk::rtl::FromUtf8(e != nullptr ? e : "unknown error");
  }
  return h;
}
void* FindSymbol(void* handle, const char* symbol) { return dlsym(handle, symbol); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

struct LoadedPackage {
  void* handle;
  nvk::rtl::String name;
  int loads;
  TPackageProc finalize;
  TGetPackageInfoTableProc info;
};

struct Loader {
  // Recursive: a unit's initialization may itself load a package.
  std::recursive_mutex lock;
  std::map<HMODULE, LoadedPackage> packages;
};

// Never destroyed, like the module registry: packages may still be
// unloaded while the process exits.
Loader& TheLoader() {
  static Loader* l = new Loader;
  return *l;
}

// The error's message, copied out of the exception object: the object may
// belong to a class of the library that is about to be unmapped, so it must
// not outlive the library.
nvk::rtl::String MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const nvk::rtl::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return nvk::rtl::FromUtf8(e.what());
  } catch (...) {
    return u"Unknown error";
  }
}

LoadedPackage& FindLoaded(Loader& l, HMODULE module) {
  auto it = l.packages.find(module);
  if (it == l.packages.end()) throw EPackageError(u"Module is not a loaded package");
  return it->second;
}

}  // namespace

HMODULE LoadPackage(const nvk::rtl::String& Name) {
  Loader& l = TheLoader();
  std::lock_guard guard(l.lock);
  nvk::rtl::String reason;
  void* handle = OpenLibrary(Name, reason);
  if (handle == nullptr)
    throw EPackageError(u"Can't load package " + Name + u"." +
                        nvk::rtl::String(nvk::rtl::sLineBreak) + reason);

  auto initialize = reinterpret_cast<TPackageProc>(FindSymbol(handle, "Initialize"));
  auto finalize = reinterpret_cast<TPackageProc>(FindSymbol(handle, "Finalize"));
  auto info = reinterpret_cast<TGetPackageInfoTableProc>(FindSymbol(handle, "GetPackageInfoTable"));
  if (initialize == nullptr || finalize == nullptr || info == nullptr) {
    CloseLibrary(handle);
    throw EPackageError(u"Invalid package file '" + Name + u"'");
  }

  HMODULE module = FindHInstance(reinterpret_cast<const void*>(initialize));
  if (auto it = l.packages.find(module); it != l.packages.end()) {
    CloseLibrary(handle);  // the first load keeps the library mapped
    ++it->second.loads;
    return module;
  }

  // The library is unmapped only once the handler is left, when the error
  // object is gone.
  nvk::rtl::String failure;
  bool failed = false;
  try {
    initialize();
  } catch (...) {
    failure = MessageOf(std::current_exception());
    failed = true;
  }
  if (failed) {
    CloseLibrary(handle);
    throw EPackageError(u"Can't load package " + Name + u"." +
                        nvk::rtl::String(nvk::rtl::sLineBreak) + failure);
  }
  l.packages.emplace(module, LoadedPackage{handle, Name, 1, finalize, info});
  return module;
}

void UnloadPackage(HMODULE Module) {
  Loader& l = TheLoader();
  std::lock_guard guard(l.lock);
  LoadedPackage& p = FindLoaded(l, Module);
  if (--p.loads > 0) return;

  LoadedPackage unloading = p;
  l.packages.erase(Module);
  nvk::rtl::String failure;
  bool failed = false;
  try {
    unloading.finalize();
  } catch (...) {
    failure = MessageOf(std::current_exception());
    failed = true;
  }
  CloseLibrary(unloading.handle);
  if (failed)
    throw EPackageError(u"Error finalizing package " + unloading.name + u"." +
                        nvk::rtl::String(nvk::rtl::sLineBreak) + failure);
}

void* GetProcAddress(HMODULE Module, const char* ProcName) {
  Loader& l = TheLoader();
  std::lock_guard guard(l.lock);
  auto it = l.packages.find(Module);
  if (it == l.packages.end()) return nullptr;
  return FindSymbol(it->second.handle, ProcName);
}

const PackageInfoTable& GetPackageInfo(HMODULE Module) {
  Loader& l = TheLoader();
  std::lock_guard guard(l.lock);
  LoadedPackage& p = FindLoaded(l, Module);
  const PackageInfoTable* table = p.info();
  if (table == nullptr) throw EPackageError(u"Invalid package file '" + p.name + u"'");
  return *table;
}

}  // namespace nvk::package
