// The route of the test seam. Built only into test builds (the CMake option
// NVK_HTTP_TEST_SEAM); a library built without it has no way to send a
// request anywhere but where its URL says.

#include <nvk/http/detail/test_route.h>

#include <mutex>

namespace nvk::http::detail {

namespace {

std::mutex route_mutex;
std::optional<TestRoute> test_route;

}  // namespace

void SetTestRoute(const TestRoute& route) {
  std::lock_guard lock(route_mutex);
  test_route = route;
}

void ClearTestRoute() {
  std::lock_guard lock(route_mutex);
  test_route.reset();
}

std::optional<TestRoute> CurrentTestRoute() {
  std::lock_guard lock(route_mutex);
  return test_route;
}

}  // namespace nvk::http::detail
