#include <gtest/gtest.h>
#include <nvk/http/detail/test_route.h>
#include <nvk/http/winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_http_server.h"

namespace nvk::http {
namespace {

using nvk::com::HRESULT;
using nvk::test_support::TestHttpServer;

class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(nvk::com::CoInitialize(nullptr), nvk::com::S_OK); }
  void TearDown() override { nvk::com::CoUninitialize(); }

  static nvk::rtl::String Url(int port, const char* path = "/v2/batch") {
    return nvk::rtl::FromUtf8("http://127.0.0.1:" + std::to_string(port) + path);
  }
  // Opens a POST to url and sends body: the code of Send.
  static HRESULT Post(const nvk::rtl::String& url, const nvk::rtl::Variant& body) {
    nvk::com::ComPtr<IWinHttpRequest> req = CoWinHttpRequest::Create();
    HRESULT hr = req->Open(u"POST", url, nvk::rtl::Variant(false));
    if (nvk::com::FAILED(hr)) return hr;
    return req->Send(body);
  }
};

// A body that gives its bytes in pieces of at most piece bytes; it can fail
// after fail_after bytes, or claim more bytes than it has.
class PieceBody : public RequestBody {
 public:
  PieceBody(std::string text, size_t piece, uint64_t claimed, size_t fail_after)
      : text_(std::move(text)), piece_(piece), claimed_(claimed), fail_after_(fail_after) {}
  uint64_t Size() override { return claimed_; }
  bool Read(char* buffer, size_t capacity, size_t& produced) override {
    if (offset_ >= fail_after_) return false;
    produced = std::min({capacity, piece_, text_.size() - offset_});
    std::copy_n(text_.data() + offset_, produced, buffer);
    offset_ += produced;
    return true;
  }

 private:
  std::string text_;
  size_t piece_;
  uint64_t claimed_;
  size_t fail_after_;
  size_t offset_ = 0;
};

TEST_F(WinHttp, SendBodyStreamsTheBodyAndFailsWhenItDoes) {
  TestHttpServer server;
  const std::string big(300000, 'x');
  struct Case {
    const char* name;
    std::string text;
    size_t piece;
    uint64_t claimed;
    size_t fail_after;
    HRESULT code;
  } cases[] = {
      {"empty", "", 7, 0, SIZE_MAX, nvk::com::S_OK},
      {"small pieces", "abcdefghij", 3, 10, SIZE_MAX, nvk::com::S_OK},
      {"large", big, 1 << 20, big.size(), SIZE_MAX, nvk::com::S_OK},
      {"fails midway", big, 1000, big.size(), 5000, nvk::com::E_FAIL},
      {"shorter than its size", "abc", 3, 4, SIZE_MAX, nvk::com::E_FAIL},
      {"longer than its size", "abcd", 4, 3, SIZE_MAX, nvk::com::E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.Requests().size();
    nvk::com::ComPtr<IWinHttpRequest> req = CoWinHttpRequest::Create();
    PieceBody body(c.text, c.piece, c.claimed, c.fail_after);
    EXPECT_EQ(req->SendBody(body), ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN);
    ASSERT_EQ(req->Open(u"POST", Url(server.Port()), nvk::rtl::Variant(false)), nvk::com::S_OK);
    EXPECT_EQ(req->SendBody(body), c.code);
    std::vector<nvk::test_support::HttpRequest> got = server.Requests();
    if (c.code == nvk::com::S_OK) {
      ASSERT_EQ(got.size(), before + 1);
      EXPECT_EQ(got.back().body, c.text);
      EXPECT_EQ(*got.back().Header("Content-Length"), std::to_string(c.text.size()));
      EXPECT_EQ(got.back().Header("Transfer-Encoding"), nullptr);
    } else {
      EXPECT_EQ(got.size(), before);  // the server never saw a whole request
    }
  }
}

TEST_F(WinHttp, PostsTheBodyBytesWithNoHeadersOfItsOwn) {
  TestHttpServer server;
  struct Case {
    const char* name;
    nvk::rtl::Variant body;
    std::string bytes;
  } cases[] = {
      {"empty", nvk::rtl::Variant(), ""},
      {"base64", nvk::rtl::Variant(u"eyJhIjoxfQ=="), "eyJhIjoxfQ=="},
      {"non-ASCII as UTF-8", nvk::rtl::Variant(u"ç€"), "\xC3\xA7\xE2\x82\xAC"},
      {"over 1 MiB", nvk::rtl::Variant(nvk::rtl::String(1500000, u'A')), std::string(1500000, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvk::com::ComPtr<IWinHttpRequest> req = CoWinHttpRequest::Create();
    ASSERT_EQ(req->Open(u"POST", Url(server.Port()), nvk::rtl::Variant(false)), nvk::com::S_OK);
    int32_t status = 0;
    EXPECT_EQ(req->Status(status), ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND);
    ASSERT_EQ(req->Send(c.body), nvk::com::S_OK);
    ASSERT_EQ(req->Status(status), nvk::com::S_OK);
    EXPECT_EQ(status, 200);

    nvk::test_support::HttpRequest got = server.Requests().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/v2/batch");
    EXPECT_EQ(got.version, "HTTP/1.1");
    EXPECT_EQ(got.body, c.bytes);
    ASSERT_NE(got.Header("Content-Length"), nullptr);
    EXPECT_EQ(*got.Header("Content-Length"), std::to_string(c.bytes.size()));
    EXPECT_EQ(*got.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
#ifdef _WIN32
    // The system's object sends a User-Agent of its own, and a Content-Type
    // for text beyond ASCII.
    for (const char* absent : {"Expect", "Authorization"})
#else
    for (const char* absent : {"Expect", "Content-Type", "User-Agent", "Authorization"})
#endif
      EXPECT_EQ(got.Header(absent), nullptr) << absent;
  }
  EXPECT_EQ(server.Requests().size(), std::size(cases));
}

TEST_F(WinHttp, AnyReplyIsASuccess) {
#ifdef _WIN32
  // The system's object follows a redirection by default (so a 301 without
  // a Location is a failure there).
  for (int status : {200, 204, 404, 500, 503}) {
#else
  for (int status : {200, 204, 301, 404, 500, 503}) {
#endif
    SCOPED_TRACE(status);
    TestHttpServer server(status);
    nvk::com::ComPtr<IWinHttpRequest> req = CoWinHttpRequest::Create();
    ASSERT_EQ(req->Open(u"POST", Url(server.Port()), nvk::rtl::Variant()), nvk::com::S_OK);
    ASSERT_EQ(req->Send(nvk::rtl::Variant(u"x")), nvk::com::S_OK);
    int32_t got = 0;
    ASSERT_EQ(req->Status(got), nvk::com::S_OK);
    EXPECT_EQ(got, status);
    EXPECT_EQ(server.Requests().size(), 1u);  // a redirection is not followed
  }
}

TEST_F(WinHttp, MisuseAndFailedTransfersAreResultCodes) {
  TestHttpServer server;
  struct Case {
    const char* name;
    const char16_t* method;
    nvk::rtl::String url;
    nvk::rtl::Variant async;
    HRESULT open;
  };
  std::vector<Case> cases = {
      {"async not Boolean", u"POST", Url(server.Port()), nvk::rtl::Variant(1),
       nvk::com::DISP_E_TYPEMISMATCH},
      {"other scheme", u"POST", u"ftp://127.0.0.1/x", nvk::rtl::Variant(false),
       ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
  };
#ifdef _WIN32
  // The system's object takes any method, asynchronous requests and https,
  // and reads text without a scheme as an unknown scheme.
  cases.push_back({"no URL", u"POST", u"not a url", nvk::rtl::Variant(false),
                   ERROR_WINHTTP_UNRECOGNIZED_SCHEME});
#else
  cases.insert(
      cases.end(),
      {{"other method", u"GET", Url(server.Port()), nvk::rtl::Variant(false), nvk::com::E_NOTIMPL},
       {"asynchronous", u"POST", Url(server.Port()), nvk::rtl::Variant(true), nvk::com::E_NOTIMPL},
       {"https", u"POST", u"https://127.0.0.1/x", nvk::rtl::Variant(false),
        ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
       {"no URL", u"POST", u"not a url", nvk::rtl::Variant(false), ERROR_WINHTTP_INVALID_URL}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvk::com::ComPtr<IWinHttpRequest> req = CoWinHttpRequest::Create();
    EXPECT_EQ(req->Open(c.method, c.url, c.async), c.open);
    EXPECT_EQ(req->Send(nvk::rtl::Variant(u"x")), ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN);
  }
  EXPECT_TRUE(server.Requests().empty());

  nvk::com::ComPtr<IWinHttpRequest> req = CoWinHttpRequest::Create();
  ASSERT_EQ(req->Open(u"POST", Url(server.Port()), nvk::rtl::Variant(false)), nvk::com::S_OK);
  EXPECT_EQ(req->Send(nvk::rtl::Variant(3)), nvk::com::DISP_E_TYPEMISMATCH);

  HRESULT refused = Post(Url(TestHttpServer::UnusedPort()), nvk::rtl::Variant(u"x"));
  EXPECT_EQ(refused, ERROR_WINHTTP_CANNOT_CONNECT);
  try {
    nvk::com::CheckAutoResult(refused);
    FAIL();
  } catch (const nvk::rtl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_WINHTTP_CANNOT_CONNECT);
    EXPECT_EQ(e.Message(), u"A connection with the server could not be established");
  }
}

TEST_F(WinHttp, CreationNeedsAThreadJoinedToCom) {
  nvk::com::CoUninitialize();
  try {
    CoWinHttpRequest::Create();
    ADD_FAILURE() << "no error";
  } catch (const nvk::rtl::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), nvk::com::CO_E_NOTINITIALIZED);
  }
  ASSERT_EQ(nvk::com::CoInitializeEx(nullptr, nvk::com::COINIT_MULTITHREADED), nvk::com::S_OK);
  nvk::com::ComPtr<nvk::com::IUnknown> obj = nvk::com::CreateComObject(CLASS_WinHttpRequest);
  EXPECT_TRUE(obj.As<IWinHttpRequest>(IID_IWinHttpRequest));
  EXPECT_FALSE(obj.As<nvk::com::IUnknown>(nvk::com::CLSID{1, 2, 3, {}}));
}

TEST_F(WinHttp, TestRouteSendsOneHostAndPortToTheLocalServer) {
  TestHttpServer server;
  int routed_port = TestHttpServer::UnusedPort();
  {
    detail::ScopedTestRoute route({"127.0.0.1", routed_port, server.Port()});
    EXPECT_EQ(Post(Url(routed_port), nvk::rtl::Variant(u"a")), nvk::com::S_OK);
    // Another port of the same host is not routed.
    EXPECT_EQ(Post(Url(TestHttpServer::UnusedPort()), nvk::rtl::Variant(u"b")),
              ERROR_WINHTTP_CANNOT_CONNECT);
  }
  // The host of the URL stays the request's Host.
  {
    detail::ScopedTestRoute route({"collector.invalid", 80, server.Port()});
    EXPECT_EQ(Post(u"http://COLLECTOR.invalid/v2/batch", nvk::rtl::Variant(u"c")), nvk::com::S_OK);
  }
  EXPECT_EQ(Post(Url(routed_port), nvk::rtl::Variant(u"d")), ERROR_WINHTTP_CANNOT_CONNECT);
  std::vector<nvk::test_support::HttpRequest> got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, "a");
  EXPECT_EQ(*got[0].Header("Host"), "127.0.0.1:" + std::to_string(routed_port));
  EXPECT_EQ(got[1].body, "c");
  EXPECT_EQ(*got[1].Header("Host"), "COLLECTOR.invalid");
}

TEST_F(WinHttp, ProxyFromTheEnvironmentIsNotUsed) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's request object takes its proxy from the system's settings "
                  "(netsh winhttp; under Wine from http_proxy too), which this layer leaves "
                  "as they are";
#endif
  TestHttpServer server, proxy;
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  auto set_env = [](const char* var, const char* value) {
#ifdef _WIN32
    _putenv_s(var, value);  // an empty value removes it
#else
    if (*value != '\0')
      ::setenv(var, value, 1);
    else
      ::unsetenv(var);
#endif
  };
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    set_env(var, proxy_url.c_str());
  HRESULT hr = Post(Url(server.Port()), nvk::rtl::Variant(u"x"));
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) set_env(var, "");
  EXPECT_EQ(hr, nvk::com::S_OK);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(WinHttp, ServerThatNeverAnswersTimesOut) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's WinHTTP request object applies no receive time-out to a server that "
                  "accepts the request and never answers (Send waits for good)";
#endif
  TestHttpServer silent(0);
  detail::TestRoute r{"127.0.0.1", silent.Port(), silent.Port()};
  r.stall_timeout_ms = 200;
  detail::ScopedTestRoute route(r);
  EXPECT_EQ(Post(Url(silent.Port()), nvk::rtl::Variant(u"x")), ERROR_WINHTTP_TIMEOUT);
  EXPECT_EQ(silent.Requests().size(), 1u);  // the request itself arrived
}

TEST_F(WinHttp, SlowConnectIsNoStall) {
  // The server's accept queue is full (a backlog of 0 and one connection
  // waiting in it), so the connect waits for a retransmission, about a
  // second; the 200 ms stall time-out must not count that time.
  TestHttpServer server(200, 0, 300);
  nvk::test_support::net::Socket filler = nvk::test_support::net::Connect(server.Port());
  ASSERT_NE(filler, nvk::test_support::net::kNoSocket);
  nvk::test_support::net::Close(filler);  // it stays queued until accepted
  detail::TestRoute r{"127.0.0.1", server.Port(), server.Port()};
  r.stall_timeout_ms = 200;
  detail::ScopedTestRoute route(r);
  EXPECT_EQ(Post(Url(server.Port()), nvk::rtl::Variant(u"x")), nvk::com::S_OK);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(WinHttp, ThreadsSendRequestsOfTheirOwnAtTheSameTime) {
  TestHttpServer server;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      nvk::com::CoInitializeEx(
          nullptr, t % 2 ? nvk::com::COINIT_MULTITHREADED : nvk::com::COINIT_APARTMENTTHREADED);
      for (int i = 0; i < 5; ++i)
        if (Post(Url(server.Port()), nvk::rtl::Variant(nvk::rtl::IntToStr(t))) == nvk::com::S_OK)
          ++ok;
      nvk::com::CoUninitialize();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, 20);
  EXPECT_EQ(server.Requests().size(), 20u);
}

}  // namespace
}  // namespace nvk::http
