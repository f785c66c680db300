// COM where the system has none: each thread's apartment state is kept
// here, and objects come only from the classes registered in the process.

#include <nvk/com/com.h>
#include <nvk/com/detail/classes.h>

namespace nvk::com {

namespace {

// The calling thread's apartment: how many successful initializations are
// still to be balanced, and the model the first one chose.
struct Apartment {
  unsigned count = 0;
  uint32_t model = COINIT_APARTMENTTHREADED;
};
thread_local Apartment apartment;

}  // namespace

HRESULT CoInitializeEx(void* pvReserved, uint32_t dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  if (dwCoInit != COINIT_MULTITHREADED && dwCoInit != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
  if (apartment.count == 0) {
    apartment.model = dwCoInit;
    apartment.count = 1;
    return S_OK;
  }
  if (apartment.model != dwCoInit) return RPC_E_CHANGED_MODE;
  ++apartment.count;
  return S_FALSE;
}

HRESULT CoInitialize(void* pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  if (apartment.count > 0) --apartment.count;
}

HRESULT CoGetApartmentType(APTTYPE& type) {
  if (apartment.count == 0) return CO_E_NOTINITIALIZED;
  type = apartment.model == COINIT_MULTITHREADED ? APTTYPE_MTA : APTTYPE_STA;
  return S_OK;
}

ComPtr<IUnknown> CreateComObject(const CLSID& clsid) {
  if (apartment.count == 0) CheckAutoResult(CO_E_NOTINITIALIZED);
  ClassFactory factory = detail::FindRegisteredClass(clsid);
  if (factory == nullptr) CheckAutoResult(REGDB_E_CLASSNOTREG);
  return detail::CreateWith(factory);
}

}  // namespace nvk::com
