#pragma once
// NVK_EXPORT marks the declarations that make up the public API of the
// shared library libnvk: they are exported from it (the rest of the library
// is hidden) and imported by the programs that use it.
//
// NVK_BUILDING_LIBRARY is defined while the shared library is compiled,
// NVK_SHARED for code that uses it (the nvk::nvk target and nvk.pc define
// it). Neither is defined for the static libraries: there the mark is empty.

#if defined(_WIN32)
#if defined(NVK_BUILDING_LIBRARY)
#define NVK_EXPORT __declspec(dllexport)
#elif defined(NVK_SHARED)
#define NVK_EXPORT __declspec(dllimport)
#else
#define NVK_EXPORT
#endif
#elif defined(NVK_BUILDING_LIBRARY) || defined(NVK_SHARED)
#define NVK_EXPORT __attribute__((visibility("default")))
#else
#define NVK_EXPORT
#endif
