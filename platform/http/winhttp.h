#pragma once
// The WinHTTP request object, the least of it that the package needs: a COM
// class (WinHttpRequest, interface IWinHttpRequest) that makes one
// synchronous HTTP request at a time, over libcurl.
//
// What a request does:
//  - "http" URLs only, with the method POST; the body is the text of the
//    variant given to Send in UTF-8 (one byte per ASCII character), sent
//    with Content-Length;
//  - the headers are curl's plain ones (Host, Accept: */*, Content-Length):
//    no content type, no user agent and no "Expect: 100-continue";
//  - no proxy, whatever the environment says; redirections are not
//    followed (a 3xx reply is a reply like any other);
//  - time-outs: name resolution without limit (the name is resolved before
//    the transfer starts), 60 s to connect, and 30 s without any byte moving
//    while the request is sent or the reply received;
//  - any reply counts, whatever its status; failing to resolve, connect,
//    send or receive is the failure code of Send.
// The worst case a Send can block: one name resolution (the system
// resolver's own limits), plus 60 s to connect, plus the time the body and
// the reply take while bytes keep moving, plus 30 s of silence before the
// transfer is given up.
//
// Beside Send, a body too large to hold in memory can be sent piece by
// piece with SendBody (our own addition to the object; the transfer is the
// same).
// It is safe in any thread of the host: no signals are used, curl's global
// initialization runs once, each Send uses a curl handle of its own, and
// the request starts no thread (name resolution runs on the caller's).

#include <nvk/com/com.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>

#include <cstddef>
#include <cstdint>

namespace nvk::http {

// {2087C2F4-2CEF-4953-A8AB-66779B670495}
inline constexpr nvk::com::CLSID CLASS_WinHttpRequest = {
    0x2087C2F4, 0x2CEF, 0x4953, {0xA8, 0xAB, 0x66, 0x77, 0x9B, 0x67, 0x04, 0x95}};
// {016FE2EC-B2C8-45F8-B23B-39E53A75396B}
inline constexpr nvk::com::IID IID_IWinHttpRequest = {
    0x016FE2EC, 0xB2C8, 0x45F8, {0xB2, 0x3B, 0x39, 0xE5, 0x3A, 0x75, 0x39, 0x6B}};

// Failure codes of the request object (Win32 WINHTTP errors as HRESULTs).
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_TIMEOUT = nvk::com::HResultFromWin32(12002);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_INTERNAL_ERROR = nvk::com::HResultFromWin32(12004);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_INVALID_URL = nvk::com::HResultFromWin32(12005);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_UNRECOGNIZED_SCHEME =
    nvk::com::HResultFromWin32(12006);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_NAME_NOT_RESOLVED =
    nvk::com::HResultFromWin32(12007);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND =
    nvk::com::HResultFromWin32(12101);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_CANNOT_CONNECT = nvk::com::HResultFromWin32(12029);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_CONNECTION_ERROR =
    nvk::com::HResultFromWin32(12030);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN =
    nvk::com::HResultFromWin32(12100);
inline constexpr nvk::com::HRESULT ERROR_WINHTTP_INVALID_SERVER_RESPONSE =
    nvk::com::HResultFromWin32(12152);

// A request body made piece by piece while it is sent: its size is known
// before the first Read, so the request carries a Content-Length.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // The number of bytes that the Reads will give in all.
  virtual uint64_t Size() = 0;
  // Fills buffer with up to capacity bytes of the body and sets produced
  // (0 only at the end). False when the body cannot be made: the send then
  // fails with E_FAIL.
  virtual bool Read(char* buffer, size_t capacity, size_t& produced) = 0;
};

class IWinHttpRequest : public nvk::com::IUnknown {
 public:
  // Prepares a request: Method "POST" (E_NOTIMPL for any other), Url an
  // absolute "http://host[:port]/path" (ERROR_WINHTTP_INVALID_URL, or
  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME for another scheme), Async a Boolean
  // variant, Empty or Null meaning false (E_NOTIMPL for true,
  // DISP_E_TYPEMISMATCH for a value that is no Boolean). Opening again
  // replaces the earlier request.
  virtual nvk::com::HRESULT Open(const nvk::rtl::WideString& Method,
                                 const nvk::rtl::WideString& Url,
                                 const nvk::rtl::Variant& Async) = 0;
  // Sends the opened request with Body (a string, or Empty/Null for none;
  // DISP_E_TYPEMISMATCH otherwise) and returns once the whole reply has
  // arrived: S_OK for any reply. ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN
  // before Open; NAME_NOT_RESOLVED, CANNOT_CONNECT, TIMEOUT,
  // CONNECTION_ERROR or INVALID_SERVER_RESPONSE when no reply arrives.
  virtual nvk::com::HRESULT Send(const nvk::rtl::Variant& Body) = 0;
  // Send with a body read from body while the request goes out; its bytes
  // are sent unchanged. The same results as Send, and E_FAIL when the body
  // fails or gives another number of bytes than its Size.
  virtual nvk::com::HRESULT SendBody(RequestBody& body) = 0;
  // The status code of the last reply; ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND
  // when no reply arrived since Open.
  virtual nvk::com::HRESULT Status(int32_t& Value) = 0;

 protected:
  ~IWinHttpRequest() = default;
};

// Registers WinHttpRequest and the messages of its failure codes with the
// COM layer. Idempotent and thread-safe; CoWinHttpRequest::Create calls it.
void RegisterComClasses();

// The creator of the class, as the framework's generated wrappers offer:
// the object by its class id, asked for IWinHttpRequest. Raises
// nvk::rtl::EOleSysError when the thread is not joined to COM or the object has
// no such interface.
struct CoWinHttpRequest {
  static nvk::com::ComPtr<IWinHttpRequest> Create();
};

}  // namespace nvk::http
