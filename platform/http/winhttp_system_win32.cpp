// The system's WinHTTP request object through its own interface, declared
// here in the order of its type library: IDispatch, then SetProxy,
// SetCredentials, Open, SetRequestHeader, ... SetTimeouts.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// oleauto.h needs the types of windows.h.
#include <oleauto.h>
// The system's headers first: ours must not depend on their macros.
#include <nvk/http/detail/winhttp_system.h>

#include <cstring>

namespace nvk::http::detail {

namespace {

// Turns UTF-16 strings, flags and byte ranges into the OLE types that the system's request object
// takes, makes one call through this interface and hands its HRESULT back as an int32_t. A call
// goes by a method's position in the virtual table, so declarations that nothing here calls must
// stay in place too. The functions keep no state and take no reference to the request. What they
// allocate for a call they free after it, and a failed allocation gives E_OUTOFMEMORY without a
// call.
struct ISystemWinHttpRequest : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetProxy(long setting, VARIANT server, VARIANT bypass) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCredentials(BSTR user, BSTR password, long flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Open(BSTR method, BSTR url, VARIANT async) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRequestHeader(BSTR header, BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResponseHeader(BSTR header, BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllResponseHeaders(BSTR* headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE Send(VARIANT body) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(long* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusText(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResponseText(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResponseBody(VARIANT* body) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResponseStream(VARIANT* body) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Option(long option, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Option(long option, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForResponse(VARIANT timeout, VARIANT_BOOL* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeouts(long resolve, long connect, long send,
                                                long receive) = 0;
};

// An unchecked cast: the void pointer must hold the address of this very interface, as no
// QueryInterface happens here.
ISystemWinHttpRequest* As(void* request) { return static_cast<ISystemWinHttpRequest*>(request); }

// An OLE string that frees itself.
class Bstr {
 public:
  // SysAllocStringLen copies by length, so NULs inside the text survive. Empty text still gives a
  // BSTR that is not null; null means that the allocation failed, which callers test through
  // Get().
  explicit Bstr(const std::u16string& text)
      : value_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                 static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR Get() const { return value_; }

 private:
  BSTR value_;
};

}  // namespace

int32_t SystemOpen(void* request, const std::u16string& method, const std::u16string& url,
                   bool async) {
  Bstr m(method), u(url);
  if (m.Get() == nullptr || u.Get() == nullptr) return E_OUTOFMEMORY;
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool is mapped rather than converted.
  a.boolVal = async ? VARIANT_TRUE : VARIANT_FALSE;
  return As(request)->Open(m.Get(), u.Get(), a);
}

int32_t SystemSetRequestHeader(void* request, const std::u16string& name,
                               const std::u16string& value) {
  Bstr n(name), v(value);
  if (n.Get() == nullptr || v.Get() == nullptr) return E_OUTOFMEMORY;
  return As(request)->SetRequestHeader(n.Get(), v.Get());
}

int32_t SystemSetTimeouts(void* request, long resolve, long connect, long send, long receive) {
  return As(request)->SetTimeouts(resolve, connect, send, receive);
}

int32_t SystemSend(void* request, const std::u16string* body) {
  VARIANT b;
  VariantInit(&b);
  // A null pointer sends the VT_EMPTY variant, which carries no body; a pointer to empty text
  // sends a string of length 0.
  if (body == nullptr) return As(request)->Send(b);
  Bstr text(*body);
  if (text.Get() == nullptr) return E_OUTOFMEMORY;
  b.vt = VT_BSTR;
  // Borrowed: text still owns the string, so clearing the variant as well would free it twice.
  b.bstrVal = text.Get();
  return As(request)->Send(b);
}

int32_t SystemSendBytes(void* request, const char* data, size_t size) {
  // The element count is a 32-bit ULONG: a size of 0x100000000 would narrow to 0.
  if (size > 0xFFFFFFFFu) return E_OUTOFMEMORY;
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (bytes == nullptr) return E_OUTOFMEMORY;
  void* target = nullptr;
  HRESULT hr = SafeArrayAccessData(bytes, &target);
  if (SUCCEEDED(hr)) {
    if (size > 0) std::memcpy(target, data, size);
    // Unlocked before the array is sent, as SafeArrayDestroy refuses a locked one.
    SafeArrayUnaccessData(bytes);
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_ARRAY | VT_UI1;
    b.parray = bytes;
    hr = As(request)->Send(b);
  }
  SafeArrayDestroy(bytes);
  return hr;
}

int32_t SystemStatus(void* request, int32_t& value) {
  long status = 0;
  HRESULT hr = As(request)->get_Status(&status);
  // A failed call leaves the caller's value as it was.
  if (SUCCEEDED(hr)) value = static_cast<int32_t>(status);
  return hr;
}

}  // namespace nvk::http::detail
