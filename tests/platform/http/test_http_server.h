#pragma once
// A small HTTP server for tests: it listens on 127.0.0.1 on a port of its
// own, records every request it reads and answers each with a fixed status
// (or, when silent, never answers). One thread, bounded waits, stopped and
// joined by the destructor.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/test_socket.h"

namespace nvk::test_support {

struct HttpRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The value of a header (name without regard to letter case), or nothing.
  const std::string* Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return &v;
    return nullptr;
  }
};

class TestHttpServer {
 public:
  static constexpr int kCut = -1;
  // status 0 makes the server silent: it reads the request and never answers;
  // kCut makes it close the connection once it has the request, unanswered.
  // accept_after_ms holds back the first accept; with a backlog of 0 and one
  // connection already queued, new connection attempts then wait.
  explicit TestHttpServer(int status = 200, int backlog = 8, int accept_after_ms = 0)
      : status_(status), accept_after_ms_(accept_after_ms) {
    fd_ = net::Listen(backlog, port_);
    if (fd_ == net::kNoSocket) std::abort();
    thread_ = std::thread([this] { Run(); });
  }
  ~TestHttpServer() {
    stop_ = true;
    thread_.join();
    net::Close(fd_);
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int Port() const { return port_; }
  std::vector<HttpRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A port on 127.0.0.1 where nothing listens.
  static int UnusedPort() { return net::UnusedPort(); }

 private:
  static constexpr size_t kMaxRequest = 4 << 20;

  // Waits up to 50 ms for fd to become readable.
  bool Readable(net::Socket fd) const { return net::Readable(fd, 50); }

  void Run() {
    for (int waited = 0; waited < accept_after_ms_ && !stop_; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!stop_) {
      if (!Readable(fd_)) continue;
      net::Socket client = net::Accept(fd_);
      if (client == net::kNoSocket) continue;
      Serve(client);
      net::Close(client);
    }
  }

  void Serve(net::Socket client) {
    std::string data;
    size_t head_end = std::string::npos, need = 0;
    char buf[4096];
    while (!stop_ && data.size() < kMaxRequest) {
      if (head_end != std::string::npos && data.size() >= need) break;
      if (!Readable(client)) continue;
      long n = net::Receive(client, buf, sizeof buf);
      if (n <= 0) return;  // the client gave up
      data.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos)
        need = head_end + 4 + ContentLength(data.substr(0, head_end));
    }
    if (head_end == std::string::npos || data.size() < need) return;
    Record(data.substr(0, head_end), data.substr(head_end + 4, need - head_end - 4));
    if (status_ == kCut) return;
    if (status_ == 0) {
      // Silent: hold the connection until the client closes it or we stop.
      while (!stop_)
        if (Readable(client) && net::Receive(client, buf, sizeof buf) <= 0) return;
      return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                        " Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)!net::SendAll(client, reply.data(), reply.size());
  }

  static size_t ContentLength(const std::string& head) {
    HttpRequest r;
    ParseHead(head, r);
    const std::string* v = r.Header("Content-Length");
    return v ? std::strtoul(v->c_str(), nullptr, 10) : 0;
  }

  static void ParseHead(const std::string& head, HttpRequest& r) {
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t a = line.find(' '), b = line.rfind(' ');
    if (a != std::string::npos && b > a) {
      r.method = line.substr(0, a);
      r.target = line.substr(a + 1, b - a - 1);
      r.version = line.substr(b + 1);
    }
    while (eol != std::string::npos) {
      size_t start = eol + 2;
      eol = head.find("\r\n", start);
      std::string h = head.substr(start, eol == std::string::npos ? eol : eol - start);
      size_t colon = h.find(':');
      if (colon == std::string::npos) continue;
      size_t v = h.find_first_not_of(' ', colon + 1);
      r.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
    }
  }

  void Record(const std::string& head, std::string body) {
    HttpRequest r;
    ParseHead(head, r);
    r.body = std::move(body);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  }

  int status_;
  int accept_after_ms_;
  net::Socket fd_ = net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace nvk::test_support
