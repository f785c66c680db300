#pragma once
// The least of COM that the package needs: result codes, GUIDs, the
// per-thread apartment state (CoInitialize/CoInitializeEx/CoUninitialize),
// reference-counted interfaces, creation of an object by its class id, and
// CheckAutoResult, which raises a failing code as nvk::rtl::EOleSysError.

#include <nvk/rtl/exception.h>
#include <nvk/rtl/string.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace nvk::com {

using HRESULT = int32_t;

constexpr HRESULT MakeResult(uint32_t code) { return static_cast<HRESULT>(code); }
// The HRESULT of a Win32 error code (facility 7).
constexpr HRESULT HResultFromWin32(uint32_t code) { return MakeResult(0x80070000u | code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeResult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeResult(0x80020005);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeResult(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeResult(0x800401F0);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The message of a result code, as the system words it ("Class not
// registered"); "OLE error 8000FFFF"-style text for a code it does not know.
// Other layers add the texts of their own codes with RegisterErrorMessage.
nvk::rtl::String SysErrorMessage(HRESULT code);
// Makes SysErrorMessage know a code; text must outlive the process (a
// literal). Registering a code again replaces its text.
void RegisterErrorMessage(HRESULT code, const char16_t* text);

// Raises nvk::rtl::EOleSysError with the code and its message when the code is a
// failure (high bit set); returns otherwise, S_FALSE included.
void CheckAutoResult(HRESULT code);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;

// "{2087C2F4-2CEF-4953-A8AB-66779B670495}".
nvk::rtl::String GUIDToString(const GUID& guid);

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Apartment models of CoInitializeEx.
inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

// Joins the calling thread to COM. Each thread keeps its own state: the
// first successful call sets the thread's apartment model and gives S_OK;
// a later call with the same model gives S_FALSE and must be balanced by
// CoUninitialize too; a call with the other model gives RPC_E_CHANGED_MODE
// and changes nothing (it must not be balanced). pvReserved must be null
// (E_INVALIDARG otherwise); an unknown model gives E_INVALIDARG.
HRESULT CoInitializeEx(void* pvReserved, uint32_t dwCoInit);
// CoInitializeEx with COINIT_APARTMENTTHREADED (a single-threaded apartment).
HRESULT CoInitialize(void* pvReserved);
// Balances one successful CoInitialize/CoInitializeEx (S_OK or S_FALSE) of
// the calling thread; the last one leaves COM. Does nothing on a thread that
// is not initialized.
void CoUninitialize();

enum APTTYPE { APTTYPE_STA = 0, APTTYPE_MTA = 1 };
// The calling thread's apartment: S_OK and the model, or CO_E_NOTINITIALIZED.
HRESULT CoGetApartmentType(APTTYPE& type);

// The root of every interface: identity and reference counting. Objects are
// freed by their last Release, never deleted directly.
class IUnknown {
 public:
  // On success stores an AddRef'ed pointer to the interface iid in *out;
  // E_NOINTERFACE (and null) when the object has no such interface.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// An interface reference, as the framework's interface variables are: a
// copy adds a reference, destruction releases one.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds (no AddRef).
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // The interface U of the same object, or null when it has none.
  template <typename U>
  ComPtr<U> As(const IID& iid) const {
    void* out = nullptr;
    if (p_ == nullptr || FAILED(p_->QueryInterface(iid, &out))) return nullptr;
    return ComPtr<U>::Attach(static_cast<U*>(out));
  }

 private:
  T* p_ = nullptr;
};

// Reference counting for an object of one or more interfaces: derive from
// it and the interfaces, and forward AddRef/Release.
class RefCounted {
 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  uint32_t AddRefImpl() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t ReleaseImpl() noexcept {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

// Makes an object of a class: gives S_OK and an AddRef'ed IUnknown (the
// object starts with one reference), or a failure code and null.
using ClassFactory = HRESULT (*)(IUnknown** out);

// Registers the factory of a class id for the process; registering it again
// replaces it. Safe from any thread.
void RegisterComClass(const CLSID& clsid, ClassFactory factory);

// Creates an object of a registered class on a thread joined to COM, as the
// framework's CreateComObject does. Raises nvk::rtl::EOleSysError with
// CO_E_NOTINITIALIZED on a thread that is not initialized, with
// REGDB_E_CLASSNOTREG for a class nobody registered, and with the factory's
// failure code.
ComPtr<IUnknown> CreateComObject(const CLSID& clsid);

}  // namespace nvk::com
