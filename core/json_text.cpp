/*
 * Writes JSON as pure ASCII text and reports strings that are not valid UTF-8 as JsonError; the
 * variant for secrets also wipes its working copies.
 */
#include "core/json_text.h"

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace faehre {

std::string compact_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    throw JsonError("Ein Text für das Gateway ist kein gültiges UTF-8.");
  }
}

Secret compact_json_with_secret(nlohmann::ordered_json value, const std::string& key,
                                const Secret& secret) {
  // The empty text lets the first dump measure everything but the secret. Ten secret bytes then
  // add at most 60 characters.
  value[key] = "";
  // Escaping turns one byte into at most six ("\u00XX").
  const std::size_t bound = compact_json(value).size() + 6 * secret.size() + 1;
  std::string text;
  text.reserve(bound);
  value[key] = secret.view();
  std::string& copy = value[key].get_ref<std::string&>();
  try {
    // Same settings as compact_json, but written straight into the reserved buffer.
    nlohmann::detail::serializer<nlohmann::ordered_json> out(
        nlohmann::detail::output_adapter<char, std::string>(text), ' ',
        nlohmann::ordered_json::error_handler_t::strict);
    out.dump(value, false, true, 0);
  } catch (const nlohmann::json::type_error&) {
    // Both copies hold the secret by now, so they are wiped before the throw.
    wipe(copy);
    wipe(text);
    throw JsonError("Ein Text für das Gateway ist kein gültiges UTF-8.");
  }
  wipe(copy);
  return Secret(std::move(text));
}

}  // namespace faehre
