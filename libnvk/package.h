#pragma once
// The entries of the nvk package library, with C linkage, through which the
// package loader initializes and finalizes it.

#include <nvk/export/nvk_export.h>
#include <nvk/package/units.h>

extern "C" {

// Initializes the package's units in the order of its unit table, each after
// the units it uses. No unit does any work of its own: nothing is
// registered, created, read or set.
NVK_EXPORT void Initialize();
// Finalizes the initialized units in reverse order; nothing is freed.
NVK_EXPORT void Finalize();
// The package's unit table. The table is static: it stays valid as long as
// the library is loaded.
NVK_EXPORT const nvk::package::PackageInfoTable* GetPackageInfoTable();

}  // extern "C"
