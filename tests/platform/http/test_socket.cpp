/*
 * Wraps the POSIX and Winsock TCP calls on the loopback address behind one integer handle. The
 * platform block supplies the names and flags that differ, and the functions after it are written
 * once against them. Bound obtains a port, which Listen opens for connections and UnusedPort gives
 * back at once. Ready comes before a socket is created, since Winsock must be started first.
 */
#include "platform/http/test_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace nvk::test_support::net {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr int kCloexec = 0;
constexpr int kNoSignal = 0;
bool Ready() {
  // A function-local static runs the startup once, even when threads arrive together, and keeps a
  // failure too.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
int PollOne(pollfd* p, int ms) { return WSAPoll(p, 1, ms); }
void CloseNative(Native s) { closesocket(s); }
#else
using Native = int;
constexpr int kCloexec = SOCK_CLOEXEC;
// Without this flag, sending to a peer that has closed could raise SIGPIPE and end the test
// process.
constexpr int kNoSignal = MSG_NOSIGNAL;
bool Ready() { return true; }
int PollOne(pollfd* p, int ms) { return ::poll(p, 1, ms); }
void CloseNative(Native s) { ::close(s); }
#endif

Native ToNative(Socket s) { return static_cast<Native>(s); }
Socket FromNative(Native s) {
#ifdef _WIN32
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
#else
  return s < 0 ? kNoSocket : static_cast<Socket>(s);
#endif
}

// The zeroed address leaves the port at 0, so bind lets the system choose and getsockname reads
// the choice back. On failure port is left unchanged.
Socket Bound(int& port) {
  if (!Ready()) return kNoSocket;
  Socket s = FromNative(::socket(AF_INET, SOCK_STREAM | kCloexec, 0));
  if (s == kNoSocket) return kNoSocket;
  int one = 1;
  ::setsockopt(ToNative(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
               sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(ToNative(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(ToNative(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseNative(ToNative(s));
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

Socket Listen(int backlog, int& port) {
  Socket s = Bound(port);
  if (s != kNoSocket && ::listen(ToNative(s), backlog) != 0) {
    CloseNative(ToNative(s));
    return kNoSocket;
  }
  return s;
}

Socket Connect(int port) {
  if (!Ready()) return kNoSocket;
  Socket s = FromNative(::socket(AF_INET, SOCK_STREAM | kCloexec, 0));
  if (s == kNoSocket) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(ToNative(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    CloseNative(ToNative(s));
    return kNoSocket;
  }
  return s;
}

Socket Accept(Socket listener) {
  return FromNative(::accept(ToNative(listener), nullptr, nullptr));
}

bool Readable(Socket s, int ms) {
  pollfd p{};
  p.fd = ToNative(s);
  p.events = POLLIN;
  // A time-out gives 0 and an error -1, so both read as false; an orderly close counts as
  // readable, and Receive then returns 0.
  return PollOne(&p, ms) > 0;
}

long Receive(Socket s, char* buffer, size_t size) {
  return static_cast<long>(::recv(ToNative(s), buffer, static_cast<int>(size), 0));
}

long SendAll(Socket s, const char* data, size_t size) {
  return static_cast<long>(::send(ToNative(s), data, static_cast<int>(size), kNoSignal));
}

void Close(Socket s) {
  if (s != kNoSocket) CloseNative(ToNative(s));
}

// Returns 0 when no socket could be bound.
int UnusedPort() {
  int port = 0;
  Socket s = Bound(port);
  Close(s);
  return port;
}

}  // namespace nvk::test_support::net
