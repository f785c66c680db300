#include "platform/json/error.h"

#include <utility>

namespace json {

EJSONError::EJSONError(rtl::String message, size_t offset)
    : rtl::Exception(std::move(message)), offset_(offset) {}

EJSONError::~EJSONError() = default;

}  // namespace json
