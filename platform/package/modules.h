#pragma once
// The framework's module registry: every library of the component family
// (and the host itself) registers its module while the process has it
// loaded, so the framework can tell which modules are present.

#include <vector>

namespace nvk::package {

// A loaded module: the base address of its image in the process, as a
// module handle is on Windows.
using HMODULE = void*;

// One registered module. The registry keeps a pointer to it, not a copy.
struct TLibModule {
  HMODULE Instance = nullptr;
};

// Enters LibModule into the registry; registering it again changes nothing.
// Does not take ownership: LibModule must stay alive until it is
// unregistered.
void RegisterModule(TLibModule* LibModule);
// Takes LibModule out of the registry; a module that is not registered is
// ignored. Never throws, so it can run while a library is being unloaded.
void UnregisterModule(TLibModule* LibModule) noexcept;
// The instances of the registered modules, most recently registered first.
std::vector<HMODULE> RegisteredModules();
bool IsModuleRegistered(HMODULE Instance);

// The module whose image contains Address (code or static data), or null
// for an address outside every loaded image (heap, stack).
HMODULE FindHInstance(const void* Address);

// Registers the module that holds this object for as long as the object
// lives. A library keeps one as a static object, so its module is
// registered when the process loads the library and unregistered when the
// process unloads it.
// REQUIRES: the object has static storage duration (it finds its module
// from its own address).
class TModuleRegistration {
 public:
  TModuleRegistration();
  ~TModuleRegistration();
  TModuleRegistration(const TModuleRegistration&) = delete;
  TModuleRegistration& operator=(const TModuleRegistration&) = delete;

  HMODULE Instance() const noexcept { return FModule.Instance; }

 private:
  TLibModule FModule;
};

}  // namespace nvk::package
