/*
 * Sends blocking HTTP POST requests with libcurl behind a COM interface. Open checks the URL and
 * stores its parts; Send and SendBody then both end in Perform, which sets up a new curl handle,
 * resolves the host and runs the transfer. Meanwhile curl calls back into ReadBody for the body
 * and into OnConnected, OnProgress and OnHeader, which share one Stall record to detect silence.
 * The callbacks leave the reason for an abort in flags that Perform reads afterwards, and status_
 * carries the result to Status.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <nvk/http/detail/error_messages.h>
#include <nvk/http/detail/test_route.h>
#include <nvk/http/winhttp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace nvk::http {

namespace {

using nvk::com::HRESULT;

constexpr long kConnectTimeoutMs = 60000;
constexpr long kStallTimeoutMs = 30000;

// Open asks this before it touches curl. The result is kept for the life of the process, so a
// failed initialization is not tried again and later calls return false too.
bool CurlReady() {
  // A function-local static runs curl's global initialization exactly once,
  // even when several threads send their first request at the same time.
  static const CURLcode kInitResult = curl_global_init(CURL_GLOBAL_DEFAULT);
  return kInitResult == CURLE_OK;
}

struct CurlDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

// A curl string list that frees itself.
class SList {
 public:
  bool Append(const std::string& s) {
    // curl_slist_append returns the head of the list, which is the pointer already held unless the
    // list was empty. Without the release, reset would free the very list it is given. On failure
    // the old list stays owned.
    curl_slist* next = curl_slist_append(list_.get(), s.c_str());
    if (next == nullptr) return false;
    list_.release();
    list_.reset(next);
    return true;
  }
  curl_slist* Get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, CurlDeleter> list_;
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

bool SameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Resolves host on the caller's thread, without a time limit, into a curl
// resolve entry "host:port:addr,[addr6]". Gives nothing when the name does
// not resolve.
std::optional<std::string> ResolveEntry(const std::string& host, long port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, &freeaddrinfo);
  std::vector<std::string> addrs;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN];
    std::string addr;
    if (a->ai_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text,
                  sizeof text) != nullptr) {
      addr = text;
    } else if (a->ai_family == AF_INET6 &&
               inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                         sizeof text) != nullptr) {
      addr += '[';
      addr += text;
      addr += ']';
    } else {
      continue;
    }
    bool seen = false;
    for (const std::string& s : addrs) seen = seen || s == addr;
    if (!seen) addrs.push_back(addr);
  }
  if (addrs.empty()) return std::nullopt;
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (size_t i = 0; i < addrs.size(); ++i) entry += (i ? "," : "") + addrs[i];
  return entry;
}

// An abort by ReadBody or OnProgress arrives as CURLE_ABORTED_BY_CALLBACK and would fall into the
// default here, so Perform looks at their flags before it calls this.
HRESULT FromCurl(CURLcode rc) {
  switch (rc) {
    case CURLE_OK:
      return nvk::com::S_OK;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
      return nvk::com::E_OUTOFMEMORY;
    default:
      return ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

// A body held whole in memory.
class StringBody final : public RequestBody {
 public:
  explicit StringBody(const std::string& text) : text_(text) {}
  uint64_t Size() override { return text_.size(); }
  bool Read(char* buffer, size_t capacity, size_t& produced) override {
    produced = std::min(capacity, text_.size() - offset_);
    std::memcpy(buffer, text_.data() + offset_, produced);
    offset_ += produced;
    return true;
  }

 private:
  // Refers to the caller's string without a copy, so that string must outlive the transfer; in
  // Send it is a local that does.
  const std::string& text_;
  size_t offset_ = 0;
};

// The body being sent, and whether it failed or ran short of its size.
struct Upload {
  RequestBody* body;
  uint64_t size;
  uint64_t sent = 0;
  bool failed = false;
};

// Called by curl when it has room for more of the body. The bytes must add up to the size already
// announced in Content-Length: with size 10 and 8 sent, a Read of 0 is a body cut short and one of
// 5 would make 13, so both abort.
size_t ReadBody(char* buffer, size_t size, size_t count, void* p) {
  Upload& u = *static_cast<Upload*>(p);
  size_t produced = 0;
  if (!u.body->Read(buffer, size * count, produced) || produced > size * count ||
      u.sent + produced > u.size || (produced == 0 && u.sent != u.size)) {
    u.failed = true;
    return CURL_READFUNC_ABORT;
  }
  u.sent += produced;
  return produced;
}

// Reply bodies are dropped, yet the full count must be returned: curl takes a smaller one as a
// write error and ends the transfer.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The send and receive time-outs count time without progress: every byte
// of the request or of the reply (headers included) starts the count anew.
// The count starts once the connection stands; connecting has its own limit.
struct Stall {
  using Clock = std::chrono::steady_clock;
  Clock::duration limit;
  Clock::time_point last = Clock::now();
  curl_off_t sent = 0, received = 0;
  bool connected = false;
  bool expired = false;
};

// curl calls this once the connection is made and before it sends the request. Restarting the
// clock here keeps the time spent connecting out of the silence that OnProgress measures.
int OnConnected(void* p, char*, char*, int, int) {
  Stall& s = *static_cast<Stall*>(p);
  s.connected = true;
  s.last = Stall::Clock::now();
  return CURL_PREREQFUNC_OK;
}

// curl calls this about once a second even when nothing moves, so a stall can be noticed slightly
// late. With the default limit, if the last byte moved at second 5, the first call at or after
// second 35 aborts.
int OnProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  Stall& s = *static_cast<Stall*>(p);
  Stall::Clock::time_point now = Stall::Clock::now();
  if (!s.connected) return 0;
  if (dlnow != s.received || ulnow != s.sent) {
    s.received = dlnow;
    s.sent = ulnow;
    s.last = now;
  } else if (now - s.last >= s.limit) {
    s.expired = true;
    return 1;  // ends the transfer
  }
  return 0;
}

// The download counter that OnProgress sees covers only the reply's body, so header lines have to
// restart the clock here. Returning less than the full count would end the transfer.
size_t OnHeader(char*, size_t size, size_t count, void* p) {
  static_cast<Stall*>(p)->last = Stall::Clock::now();
  return size * count;
}

class WinHttpRequest final : public IWinHttpRequest, public nvk::com::RefCounted {
 public:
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
               const nvk::rtl::Variant& Async) override;
  HRESULT Send(const nvk::rtl::Variant& Body) override;
  HRESULT SendBody(RequestBody& body) override;
  HRESULT Status(int32_t& Value) override {
    // 0 stands for no reply. Open and each send of an opened request reset it, and Perform fills
    // it only after success, so a failed second Send also hides the status of the first.
    if (status_ == 0) return ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND;
    Value = static_cast<int32_t>(status_);
    return nvk::com::S_OK;
  }

 private:
  HRESULT Perform(RequestBody& body);

  bool opened_ = false;
  std::string url_, host_;
  long port_ = 80;
  long status_ = 0;
};

HRESULT WinHttpRequest::Open(const nvk::rtl::WideString& Method, const nvk::rtl::WideString& Url,
                             const nvk::rtl::Variant& Async) {
  try {
    // Cleared before any check, so a failed Open leaves the object closed rather than still set to
    // the earlier request.
    opened_ = false;
    status_ = 0;
    bool async = false;
    if (!Async.IsClear()) {
      if (Async.VarType() != nvk::rtl::TVarType::varBoolean) return nvk::com::DISP_E_TYPEMISMATCH;
      async = Async.AsBoolean();
    }
    if (async || Method != u"POST") return nvk::com::E_NOTIMPL;
    if (!CurlReady()) return ERROR_WINHTTP_INTERNAL_ERROR;

    std::string url = nvk::rtl::ToUtf8(Url);
    UrlHandle parsed(curl_url());
    if (!parsed) return nvk::com::E_OUTOFMEMORY;
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
      return ERROR_WINHTTP_INVALID_URL;
    if (UrlPart(parsed.get(), CURLUPART_SCHEME) != "http") return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    std::string host = UrlPart(parsed.get(), CURLUPART_HOST);
    // CURLU_DEFAULT_PORT fills in 80 for an http URL that names no port, so an empty string here
    // means the port could not be read.
    std::string port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (host.empty() || port.empty()) return ERROR_WINHTTP_INVALID_URL;
    // curl gives an IPv6 host as "[::1]". It is kept as "::1", because inet_pton in IsIpLiteral
    // does not accept brackets and Perform would try to resolve the address as a name.
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    url_ = std::move(url);
    host_ = std::move(host);
    port_ = std::stol(port);
    opened_ = true;
    return nvk::com::S_OK;
  } catch (const std::bad_alloc&) {
    return nvk::com::E_OUTOFMEMORY;
  } catch (...) {
    return nvk::com::E_UNEXPECTED;
  }
}

HRESULT WinHttpRequest::Send(const nvk::rtl::Variant& Body) {
  try {
    if (!opened_) return ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN;
    status_ = 0;
    std::string body;
    if (Body.VarType() == nvk::rtl::TVarType::varString)
      body = nvk::rtl::ToUtf8(Body.AsString());
    else if (!Body.IsClear())
      return nvk::com::DISP_E_TYPEMISMATCH;
    StringBody whole(body);
    return Perform(whole);
  } catch (const std::bad_alloc&) {
    return nvk::com::E_OUTOFMEMORY;
  } catch (...) {
    return nvk::com::E_UNEXPECTED;
  }
}

HRESULT WinHttpRequest::SendBody(RequestBody& body) {
  try {
    if (!opened_) return ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN;
    status_ = 0;
    return Perform(body);
  } catch (const std::bad_alloc&) {
    return nvk::com::E_OUTOFMEMORY;
  } catch (...) {
    return nvk::com::E_UNEXPECTED;
  }
}

// Runs one transfer to its end on the calling thread. curl keeps plain pointers to the lists,
// upload and stall, so these locals must live until curl_easy_perform returns.
HRESULT WinHttpRequest::Perform(RequestBody& body) {
  Easy h(curl_easy_init());
  if (!h) return nvk::com::E_OUTOFMEMORY;
  CURL* c = h.get();

  long connect_ms = kConnectTimeoutMs, stall_ms = kStallTimeoutMs;
  SList connect_to, resolve, headers;
#if NVK_HTTP_TEST_SEAM
  std::optional<detail::TestRoute> route = detail::CurrentTestRoute();
#else
  std::optional<detail::TestRoute> route;
#endif
  if (route && SameHost(route->host, host_) && route->port == port_) {
    if (!connect_to.Append(host_ + ":" + std::to_string(port_) +
                           ":127.0.0.1:" + std::to_string(route->local_port)))
      return nvk::com::E_OUTOFMEMORY;
    connect_ms = route->connect_timeout_ms;
    stall_ms = route->stall_timeout_ms;
  } else if (!IsIpLiteral(host_)) {
    // Resolving here, before curl starts, keeps name resolution outside the
    // connect time-out and spares curl a resolver thread.
    std::optional<std::string> entry = ResolveEntry(host_, port_);
    if (!entry) return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    if (!resolve.Append(*entry)) return nvk::com::E_OUTOFMEMORY;
  }
  Stall stall{std::chrono::milliseconds(stall_ms)};
  Upload upload{&body, body.Size()};
  // An empty header line removes one that curl would add on its own.
  if (!headers.Append("Expect:") || !headers.Append("Content-Type:"))
    return nvk::com::E_OUTOFMEMORY;

  // The chain stops at the first option that fails. The empty CURLOPT_PROXY overrides proxy
  // variables in the environment. CURLOPT_NOPROGRESS must be 0, or curl never calls OnProgress and
  // a silent server would not time out.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadBody) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_READDATA, &upload) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(upload.size)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.Get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stall) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &OnConnected) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PREREQDATA, &stall) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &stall) == CURLE_OK;
  if (ok && connect_to.Get() != nullptr)
    ok = curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.Get()) == CURLE_OK;
  if (ok && resolve.Get() != nullptr)
    ok = curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.Get()) == CURLE_OK;
  if (!ok) return ERROR_WINHTTP_INTERNAL_ERROR;

  CURLcode rc = curl_easy_perform(c);
  // The flags come before curl's code because both aborts give the same CURLcode. A time-out while
  // connecting is curl's own and reaches ERROR_WINHTTP_TIMEOUT through FromCurl.
  HRESULT hr = upload.failed   ? nvk::com::E_FAIL
               : stall.expired ? ERROR_WINHTTP_TIMEOUT
                               : FromCurl(rc);
  // A 404 or 500 is a success here, since curl is not told to fail on them. A reply cut off after
  // its status line fails, and status_ stays 0.
  if (nvk::com::SUCCEEDED(hr)) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    status_ = status;
  }
  return hr;
}

HRESULT CreateRequest(nvk::com::IUnknown** out) {
  try {
    *out = static_cast<IWinHttpRequest*>(new WinHttpRequest);
    return nvk::com::S_OK;
  } catch (const std::bad_alloc&) {
    *out = nullptr;
    return nvk::com::E_OUTOFMEMORY;
  }
}

}  // namespace

void RegisterComClasses() {
  // call_once makes a second thread wait until both registrations are done; if one throws, the
  // flag stays unset and the next call runs them again.
  static std::once_flag once;
  std::call_once(once, [] {
    nvk::com::RegisterComClass(CLASS_WinHttpRequest, &CreateRequest);
    detail::RegisterErrorMessages();
  });
}

nvk::com::ComPtr<IWinHttpRequest> CoWinHttpRequest::Create() {
  RegisterComClasses();
  nvk::com::ComPtr<IWinHttpRequest> request =
      nvk::com::CreateComObject(CLASS_WinHttpRequest).As<IWinHttpRequest>(IID_IWinHttpRequest);
  // An object without the interface leaves request empty; raising here keeps a null pointer from
  // the caller.
  if (!request) nvk::com::CheckAutoResult(nvk::com::E_NOINTERFACE);
  return request;
}

}  // namespace nvk::http
