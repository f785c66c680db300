// WinHttpRequest on Windows: the system's own object, created through COM
// by its class id and asked for IID_IWinHttpRequest, so every request is
// made by WinHTTP with its own defaults (headers, proxy settings,
// time-outs). Callers hold it through this layer's IWinHttpRequest: a thin
// object that forwards each call to the system's interface.

#include <nvk/http/detail/error_messages.h>
#include <nvk/http/detail/test_route.h>
#include <nvk/http/detail/winhttp_system.h>
#include <nvk/http/winhttp.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace nvk::http {

namespace {

using nvk::com::HRESULT;

// The route of the test seam, read at every Open; none in builds without it.
std::optional<detail::TestRoute> current_route() {
#if NVK_HTTP_TEST_SEAM
  return detail::CurrentTestRoute();
#else
  return std::nullopt;
#endif
}

bool SameHost(const std::string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = static_cast<unsigned char>(a[i]), y = b[i];
    if (x >= u'A' && x <= u'Z') x += 32;
    if (y >= u'A' && y <= u'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// An "http://host[:port]/path" address sent to 127.0.0.1 when the test
// route names its host and port: the address to open and the Host header
// to keep, or nothing.
std::optional<std::pair<std::u16string, std::u16string>> Routed(const std::u16string& url) {
  std::optional<detail::TestRoute> route = current_route();
  constexpr std::u16string_view kScheme = u"http://";
  if (!route || url.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char16_t c = url[i];
    if (c >= u'A' && c <= u'Z') c += 32;
    if (c != kScheme[i]) return std::nullopt;
  }
  size_t start = kScheme.size();
  size_t end = url.find_first_of(u"/?#", start);
  if (end == std::u16string::npos) end = url.size();
  std::u16string authority = url.substr(start, end - start);
  std::u16string host = authority;
  int port = 80;
  if (size_t colon = authority.rfind(u':'); colon != std::u16string::npos) {
    host = authority.substr(0, colon);
    port = 0;
    for (size_t i = colon + 1; i < authority.size(); ++i) {
      if (authority[i] < u'0' || authority[i] > u'9') return std::nullopt;
      port = port * 10 + (authority[i] - u'0');
    }
  }
  if (port != route->port || !SameHost(route->host, host)) return std::nullopt;
  std::u16string local = u"http://127.0.0.1:" + nvk::rtl::IntToStr(route->local_port) +
                         (end < url.size() ? url.substr(end) : std::u16string(u"/"));
  return std::make_pair(std::move(local), std::move(authority));
}

class WinHttpRequest final : public IWinHttpRequest, public nvk::com::RefCounted {
 public:
  explicit WinHttpRequest(nvk::com::ComPtr<nvk::com::IUnknown> system)
      : system_(std::move(system)) {}

  HRESULT QueryInterface(const nvk::com::IID& iid, void** out) override {
    if (out == nullptr) return nvk::com::E_POINTER;
    if (iid == nvk::com::IID_IUnknown || iid == IID_IWinHttpRequest) {
      AddRef();
      *out = static_cast<IWinHttpRequest*>(this);
      return nvk::com::S_OK;
    }
    *out = nullptr;
    return nvk::com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT Open(const nvk::rtl::WideString& Method, const nvk::rtl::WideString& Url,
               const nvk::rtl::Variant& Async) override {
    try {
      bool async = false;
      if (!Async.IsClear()) {
        if (Async.VarType() != nvk::rtl::TVarType::varBoolean) return nvk::com::DISP_E_TYPEMISMATCH;
        async = Async.AsBoolean();
      }
      std::optional<std::pair<std::u16string, std::u16string>> routed = Routed(Url);
      std::optional<detail::TestRoute> route = current_route();
      if (routed && route) {
        // The test route's time-outs, set before the request is opened.
        HRESULT hr = detail::SystemSetTimeouts(
            system_.Get(), 0, static_cast<long>(route->connect_timeout_ms),
            static_cast<long>(route->stall_timeout_ms), static_cast<long>(route->stall_timeout_ms));
        if (nvk::com::FAILED(hr)) return hr;
      }
      opened_ = false;
      HRESULT hr = detail::SystemOpen(system_.Get(), Method, routed ? routed->first : Url, async);
      if (nvk::com::FAILED(hr)) return hr;
      opened_ = true;
      if (!routed) return hr;
      return detail::SystemSetRequestHeader(system_.Get(), u"Host", routed->second);
    } catch (const std::bad_alloc&) {
      return nvk::com::E_OUTOFMEMORY;
    } catch (...) {
      return nvk::com::E_UNEXPECTED;
    }
  }

  HRESULT Send(const nvk::rtl::Variant& Body) override {
    try {
      if (Body.VarType() == nvk::rtl::TVarType::varString) {
        std::u16string text = Body.AsString();
        return detail::SystemSend(system_.Get(), &text);
      }
      if (!Body.IsClear()) return nvk::com::DISP_E_TYPEMISMATCH;
      return detail::SystemSend(system_.Get(), nullptr);
    } catch (const std::bad_alloc&) {
      return nvk::com::E_OUTOFMEMORY;
    } catch (...) {
      return nvk::com::E_UNEXPECTED;
    }
  }

  // The system's object takes a body whole: the pieces are gathered first,
  // then sent as one array of bytes.
  HRESULT SendBody(RequestBody& body) override {
    // The body is read only for a request that can be sent.
    if (!opened_) return ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN;
    try {
      const uint64_t size = body.Size();
      if (size > SIZE_MAX) return nvk::com::E_OUTOFMEMORY;
      std::string bytes;
      bytes.reserve(static_cast<size_t>(size));
      char buffer[1 << 16];
      for (;;) {
        size_t produced = 0;
        if (!body.Read(buffer, sizeof buffer, produced)) return nvk::com::E_FAIL;
        if (produced == 0) break;
        bytes.append(buffer, produced);
        if (bytes.size() > size) return nvk::com::E_FAIL;
      }
      if (bytes.size() != size) return nvk::com::E_FAIL;
      return detail::SystemSendBytes(system_.Get(), bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
      return nvk::com::E_OUTOFMEMORY;
    } catch (...) {
      return nvk::com::E_UNEXPECTED;
    }
  }

  HRESULT Status(int32_t& Value) override { return detail::SystemStatus(system_.Get(), Value); }

 private:
  // The system's object, as its IWinHttpRequest interface.
  nvk::com::ComPtr<nvk::com::IUnknown> system_;
  bool opened_ = false;
};

}  // namespace

void RegisterComClasses() {
  static std::once_flag once;
  std::call_once(once, [] { detail::RegisterErrorMessages(); });
}

nvk::com::ComPtr<IWinHttpRequest> CoWinHttpRequest::Create() {
  RegisterComClasses();
  nvk::com::ComPtr<nvk::com::IUnknown> system =
      nvk::com::CreateComObject(CLASS_WinHttpRequest).As<nvk::com::IUnknown>(IID_IWinHttpRequest);
  if (!system) nvk::com::CheckAutoResult(nvk::com::E_NOINTERFACE);
  auto* request = new WinHttpRequest(std::move(system));
  return nvk::com::ComPtr<IWinHttpRequest>::Attach(request);
}

}  // namespace nvk::http
