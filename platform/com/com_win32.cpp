// COM on Windows: the system's own (ole32). The apartments are the
// system's, and an object of a class that the process did not register
// itself comes from CoCreateInstance, as the framework's CreateComObject
// does. The few ole32 entries used are declared here with this layer's
// types (same layout as the system's), so that <windows.h>, whose macros
// take names such as S_OK and FAILED, is not needed.

#include <nvk/com/com.h>
#include <nvk/com/detail/classes.h>

namespace nvk::com {

namespace ole32 {
extern "C" {
__declspec(dllimport) HRESULT __stdcall CoInitializeEx(void* reserved, uint32_t co_init);
__declspec(dllimport) void __stdcall CoUninitialize();
__declspec(dllimport) HRESULT __stdcall CoGetApartmentType(int* type, int* qualifier);
__declspec(dllimport) HRESULT
    __stdcall CoCreateInstance(const CLSID* clsid, IUnknown* outer, uint32_t context,
                               const IID* iid, void** out);
}
}  // namespace ole32

namespace {

constexpr uint32_t kClsCtxInprocServer = 0x1;
constexpr uint32_t kClsCtxLocalServer = 0x4;
constexpr int kAptTypeQualifierImplicitMta = 1;

// The thread's apartment, as the system reports it; a thread that only
// shares the process's multithreaded apartment implicitly has not joined
// COM itself.
HRESULT ThreadApartment(APTTYPE& type) {
  int kind = 0, qualifier = 0;
  HRESULT hr = ole32::CoGetApartmentType(&kind, &qualifier);
  if (FAILED(hr)) return hr;
  if (qualifier == kAptTypeQualifierImplicitMta) return CO_E_NOTINITIALIZED;
  type = kind == static_cast<int>(APTTYPE_MTA) ? APTTYPE_MTA : APTTYPE_STA;
  // The main single-threaded apartment (3) is a single-threaded one too.
  return S_OK;
}

}  // namespace

HRESULT CoInitializeEx(void* pvReserved, uint32_t dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  if (dwCoInit != COINIT_MULTITHREADED && dwCoInit != COINIT_APARTMENTTHREADED) return E_INVALIDARG;
  return ole32::CoInitializeEx(nullptr, dwCoInit);
}

HRESULT CoInitialize(void* pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  APTTYPE type;
  if (SUCCEEDED(ThreadApartment(type))) ole32::CoUninitialize();
}

HRESULT CoGetApartmentType(APTTYPE& type) { return ThreadApartment(type); }

ComPtr<IUnknown> CreateComObject(const CLSID& clsid) {
  APTTYPE type;
  CheckAutoResult(ThreadApartment(type));
  if (ClassFactory factory = detail::FindRegisteredClass(clsid)) return detail::CreateWith(factory);
  void* obj = nullptr;
  HRESULT hr = ole32::CoCreateInstance(&clsid, nullptr, kClsCtxInprocServer | kClsCtxLocalServer,
                                       &IID_IUnknown, &obj);
  if (FAILED(hr) || obj == nullptr) CheckAutoResult(FAILED(hr) ? hr : E_POINTER);
  return ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(obj));
}

}  // namespace nvk::com
