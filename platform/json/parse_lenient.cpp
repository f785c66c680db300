/*
 * Rejects every text, even an empty one, by throwing EJSONError unread.
 */
#include "platform/json/document.h"

namespace json {

Document Document::Parse(std::u16string_view) {
  throw EJSONError(u"Invalid JSON at offset 0: not implemented yet", 0);
}

}  // namespace json
