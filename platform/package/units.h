#pragma once
// The unit table of a package and the way its units are initialized and
// finalized. A package lists its units so that every unit comes after the
// units it uses; its entries Initialize and Finalize run the table through
// InitUnits and FinalizeUnits.

#include <cstdint>

namespace nvk::package {

// One unit of a package. Init and FInit are null for a unit that has
// nothing to do when the package is loaded or unloaded.
struct PackageUnitEntry {
  const char* Name;
  void (*Init)();
  void (*FInit)();
};

// What a package's GetPackageInfoTable gives: its units in initialization
// order. Plain data, so it can cross the C entry of a library.
struct PackageInfoTable {
  int32_t UnitCount;
  const PackageUnitEntry* UnitInfo;
};

// How far a table is initialized: its first InitCount units are.
struct TInitContext {
  int32_t InitCount = 0;
};

// Initializes the units from Context.InitCount to the end of the table, in
// table order, so a second call initializes nothing again. When an Init
// raises, the units initialized so far are finalized in reverse order and
// the error is raised again; Context then says none is initialized.
void InitUnits(const PackageInfoTable& Table, TInitContext& Context);

// Finalizes the initialized units, last initialized first. A FInit that
// raises does not stop the others; once all have run, the first error is
// raised again. Context then says none is initialized.
void FinalizeUnits(const PackageInfoTable& Table, TInitContext& Context);

}  // namespace nvk::package
