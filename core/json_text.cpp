#include "core/json_text.h"

#include "core/errors.h"

namespace faehre {

std::string compact_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    throw JsonError("Ein Text für das Gateway ist kein gültiges UTF-8.");
  }
}

}  // namespace faehre
