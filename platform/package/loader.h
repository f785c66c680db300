#pragma once
// The package loader: maps a package library into the process and
// initializes its units, and finalizes and unmaps it again.

#include <nvk/package/modules.h>
#include <nvk/package/units.h>
#include <nvk/rtl/exception.h>
#include <nvk/rtl/string.h>

namespace nvk::package {

// A package that cannot be loaded, initialized, finalized or found.
class EPackageError : public nvk::rtl::Exception {
 public:
  using Exception::Exception;
};

// The entries that every package library exports with C linkage.
using TPackageProc = void (*)();
using TGetPackageInfoTableProc = const PackageInfoTable* (*)();

// Maps the package library at path Name, then calls its Initialize, and
// gives the package's module. Loading a package that is already loaded
// gives the same module and counts one more load; Initialize runs only at
// the first.
// Raises EPackageError, after unmapping the library again:
//   "Can't load package <Name>." and, on the next line, the system's reason,
//     when the library cannot be mapped;
//   "Invalid package file '<Name>'" when it lacks one of the entries
//     Initialize, Finalize and GetPackageInfoTable;
//   "Can't load package <Name>." and, on the next line, the error's message,
//     when Initialize raises (the package has then finalized what it had
//     initialized).
HMODULE LoadPackage(const nvk::rtl::String& Name);

// Takes back one load of Module. At the last one, calls the package's
// Finalize and unmaps the library. When Finalize raises, the library is
// unmapped all the same and the error comes as EPackageError "Error
// finalizing package <Name>." with the error's message on the next line.
// Raises EPackageError "Module is not a loaded package" for a module that
// LoadPackage did not give or that is unloaded already.
void UnloadPackage(HMODULE Module);

// The address of the symbol ProcName exported by a package that is loaded,
// or null when the package has no such symbol or Module is no loaded
// package.
void* GetProcAddress(HMODULE Module, const char* ProcName);

// The unit table of a loaded package, as its GetPackageInfoTable gives it.
// Raises EPackageError "Module is not a loaded package" otherwise, and
// "Invalid package file '<Name>'" when the package gives no table.
const PackageInfoTable& GetPackageInfo(HMODULE Module);

}  // namespace nvk::package
