#include <nvk/libnvk/package.h>
#include <nvk/package/loader.h>
#include <nvk/package/modules.h>

#include <iterator>
#include <type_traits>

namespace {

// Every unit comes after the units it uses. No unit has anything to do when
// the package is loaded or unloaded, so none has an Init or a FInit.
constexpr nvk::package::PackageUnitEntry kUnits[] = {
    {"nvkBaseDataSetComponent", nullptr, nullptr},
    {"nvkCDSDataSetComponent", nullptr, nullptr},
    {"nvkDataSet", nullptr, nullptr},
    {"nvkDataSet2", nullptr, nullptr},
    {"nvkSerializer", nullptr, nullptr},
    {"nvkSerializer2", nullptr, nullptr},
    {"nvkSerializer3", nullptr, nullptr},
    {"nvkSerializer4", nullptr, nullptr},
    {"nvkSerializer5", nullptr, nullptr},
    {"nvkSerializer6", nullptr, nullptr},
    {"nvkTelemetria", nullptr, nullptr},
};

constexpr nvk::package::PackageInfoTable kPackageInfo{static_cast<int32_t>(std::size(kUnits)),
                                                      kUnits};

nvk::package::TInitContext the_context;

// The library's module is registered from the moment the process maps the
// library until it unmaps it.
nvk::package::TModuleRegistration the_module_registration;

}  // namespace

extern "C" {

void Initialize() { nvk::package::InitUnits(kPackageInfo, the_context); }

void Finalize() { nvk::package::FinalizeUnits(kPackageInfo, the_context); }

const nvk::package::PackageInfoTable* GetPackageInfoTable() { return &kPackageInfo; }

}  // extern "C"

static_assert(std::is_same_v<decltype(&Initialize), nvk::package::TPackageProc>);
static_assert(std::is_same_v<decltype(&Finalize), nvk::package::TPackageProc>);
static_assert(
    std::is_same_v<decltype(&GetPackageInfoTable), nvk::package::TGetPackageInfoTableProc>);
