/*
 * Hands the message to the base exception and keeps the offset.
 */
#include <nvk/json/error.h>

#include <utility>

namespace nvk::json {

EJSONError::EJSONError(nvk::rtl::String message, size_t offset)
    : nvk::rtl::Exception(std::move(message)), offset_(offset) {}

// Defined out of line, which anchors the vtable here.
EJSONError::~EJSONError() = default;

}  // namespace nvk::json
