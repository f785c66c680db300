#pragma once
// Not part of the library interface: the messages of the WinHTTP error codes,
// as the request object reports them, shared by both request objects (ours
// over libcurl and the system's on Windows).

namespace nvk::http::detail {

// Registers each code's message with the COM layer; RegisterComClasses of
// either request object calls it once.
void RegisterErrorMessages();

}  // namespace nvk::http::detail
