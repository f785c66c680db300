/*
 * Runs a unit table forwards to initialize and backwards to finalize, with InitCount as the only
 * progress mark the two directions share.
 */
#include <nvk/package/units.h>

#include <exception>

namespace nvk::package {

void InitUnits(const PackageInfoTable& Table, TInitContext& Context) {
  try {
    while (Context.InitCount < Table.UnitCount) {
      if (auto init = Table.UnitInfo[Context.InitCount].Init) init();
      // Counted only after Init returns: if the unit at index 2 raises, InitCount is 2 and units 1
      // and 0 are finalized.
      ++Context.InitCount;
    }
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    try {
      FinalizeUnits(Table, Context);
    } catch (...) {
      // The failing Init is what the caller needs to hear about.
    }
    std::rethrow_exception(error);
  }
}

void FinalizeUnits(const PackageInfoTable& Table, TInitContext& Context) {
  std::exception_ptr first;
  while (Context.InitCount > 0) {
    // Lowered before FInit runs, so a unit whose FInit raises is not finalized twice.
    --Context.InitCount;
    if (auto finit = Table.UnitInfo[Context.InitCount].FInit) {
      try {
        finit();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace nvk::package
