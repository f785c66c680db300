#pragma once
// The few socket calls of the tests' HTTP server, on 127.0.0.1, with one
// meaning on POSIX and on Windows (Winsock). Kept out of the server's
// header, so that the tests see no system header.

#include <cstddef>
#include <cstdint>

namespace nvk::test_support::net {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 at a port of the system's choosing (set
// in port); kNoSocket when that fails.
Socket Listen(int backlog, int& port);
// A connection to 127.0.0.1 at port, or kNoSocket.
Socket Connect(int port);
// The next connection, or kNoSocket.
Socket Accept(Socket listener);
// Waits up to ms milliseconds for s to become readable.
bool Readable(Socket s, int ms);
// As recv and send: bytes moved, 0 at the end, < 0 for an error.
long Receive(Socket s, char* buffer, size_t size);
long SendAll(Socket s, const char* data, size_t size);
void Close(Socket s);
// A port on 127.0.0.1 where nothing listens.
int UnusedPort();

}  // namespace nvk::test_support::net
