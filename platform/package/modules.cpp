/*
 * Keeps a process-wide list of module records behind one mutex, and finds the image that contains
 * an address. A TModuleRegistration looks up its own module, enters its record when constructed
 * and takes it out when destroyed. The queries read Instance through the stored pointers while
 * holding the lock, so a record must stay alive for as long as it is listed.
 */
#include <nvk/package/modules.h>

#include <algorithm>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace nvk::package {
namespace {

struct Registry {
  std::mutex lock;
  std::vector<TLibModule*> modules;  // in order of registration
};

// Never destroyed: libraries unregister from their own static destructors,
// which may run after this library's during process exit.
Registry& TheRegistry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void RegisterModule(TLibModule* LibModule) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  if (std::find(r.modules.begin(), r.modules.end(), LibModule) == r.modules.end())
    r.modules.push_back(LibModule);
}

void UnregisterModule(TLibModule* LibModule) noexcept {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  std::erase(r.modules, LibModule);
}

std::vector<HMODULE> RegisteredModules() {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  // Handles are copied out under the lock, so the caller can walk the result while modules come
  // and go.
  std::vector<HMODULE> result;
  result.reserve(r.modules.size());
  for (auto it = r.modules.rbegin(); it != r.modules.rend(); ++it)
    result.push_back((*it)->Instance);
  return result;
}

bool IsModuleRegistered(HMODULE Instance) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.lock);
  return std::any_of(r.modules.begin(), r.modules.end(),
                     [Instance](const TLibModule* m) { return m->Instance == Instance; });
}

HMODULE FindHInstance(const void* Address) {
#ifdef _WIN32
  ::HMODULE module = nullptr;
  // The unchanged-refcount flag leaves the library's load count alone, so the caller has no
  // reference to release.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(Address), &module))
    return nullptr;
  return static_cast<HMODULE>(module);
#else
  Dl_info info;
  if (dladdr(Address, &info) == 0) return nullptr;
  return info.dli_fbase;
#endif
}

TModuleRegistration::TModuleRegistration() {
  // Instance is set before registering, because other threads can read the record once it is
  // listed.
  FModule.Instance = FindHInstance(this);
  RegisterModule(&FModule);
}

TModuleRegistration::~TModuleRegistration() { UnregisterModule(&FModule); }

}  // namespace nvk::package
