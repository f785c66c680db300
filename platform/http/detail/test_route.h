#pragma once
// Internal: not part of the library interface. A seam for tests only: it
// sends the requests for one host and port to a server on 127.0.0.1, and can
// shorten their time-outs, so that a test reaches the server it started
// without any run-time setting of the code under test. It can never send a
// request anywhere but the local machine. It exists only in builds made with
// the CMake option NVK_HTTP_TEST_SEAM (on when the tests are built).

#include <optional>
#include <string>

namespace nvk::http::detail {

struct TestRoute {
  std::string host;    // requests for this host (letter case ignored) ...
  int port = 80;       // ... and port
  int local_port = 0;  // go to 127.0.0.1 on this port
  long connect_timeout_ms = 60000;
  long stall_timeout_ms = 30000;  // without a byte moving; checked about once a second
};

// Installs the route for every request sent from now on, replacing an
// earlier one. Safe from any thread.
void SetTestRoute(const TestRoute& route);
void ClearTestRoute();
// The route installed now, if any; read by every Send.
std::optional<TestRoute> CurrentTestRoute();

// Installs a route for its lifetime.
class ScopedTestRoute {
 public:
  explicit ScopedTestRoute(const TestRoute& route) { SetTestRoute(route); }
  ~ScopedTestRoute() { ClearTestRoute(); }
  ScopedTestRoute(const ScopedTestRoute&) = delete;
  ScopedTestRoute& operator=(const ScopedTestRoute&) = delete;
};

}  // namespace nvk::http::detail
