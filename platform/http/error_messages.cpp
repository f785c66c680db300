/*
 * Gives the request object's failure codes readable texts, one registration for each
 * ERROR_WINHTTP_ code that winhttp.h defines. The table holds no logic: it only hands code and
 * text pairs to the COM layer. A code added to winhttp.h therefore needs a line in this function
 * as well, or it has no text from here.
 */
#include <nvk/com/com.h>
#include <nvk/http/detail/error_messages.h>
#include <nvk/http/winhttp.h>

namespace nvk::http::detail {

void RegisterErrorMessages() {
  // The key is the HRESULT, not the bare Win32 number: 12002 is 0x2EE2, so the time-out is
  // registered as 0x80072EE2.
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_TIMEOUT, u"The operation timed out");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_INTERNAL_ERROR,
                                 u"An internal error occurred in the HTTP services");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_INVALID_URL, u"The URL is invalid");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_UNRECOGNIZED_SCHEME,
                                 u"The URL does not use a recognized protocol");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_NAME_NOT_RESOLVED,
                                 u"The server name or address could not be resolved");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND,
                                 u"The requested data is not available before the request is sent");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_CANNOT_CONNECT,
                                 u"A connection with the server could not be established");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_CONNECTION_ERROR,
                                 u"The connection with the server was terminated abnormally");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN,
                                 u"The request must be opened first");
  nvk::com::RegisterErrorMessage(ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
                                 u"The server returned an invalid or unrecognized response");
}

}  // namespace nvk::http::detail
