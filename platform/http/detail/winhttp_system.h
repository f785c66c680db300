#pragma once
// Internal (Windows only): calls on the system's own WinHTTP request object,
// given as the interface pointer that QueryInterface returned for
// IID_IWinHttpRequest. They live in a file of their own, the one that sees
// <windows.h>, and take and give only plain types.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nvk::http::detail {

int32_t SystemOpen(void* request, const std::u16string& method, const std::u16string& url,
                   bool async);
int32_t SystemSetRequestHeader(void* request, const std::u16string& name,
                               const std::u16string& value);
// Time-outs in milliseconds: resolve, connect, send, receive.
int32_t SystemSetTimeouts(void* request, long resolve, long connect, long send, long receive);
// Sends body as an OLE string, or an empty variant when body is null.
int32_t SystemSend(void* request, const std::u16string* body);
// Sends size bytes unchanged, as an array of bytes.
int32_t SystemSendBytes(void* request, const char* data, size_t size);
int32_t SystemStatus(void* request, int32_t& value);

}  // namespace nvk::http::detail
