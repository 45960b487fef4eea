#pragma once
// JSON as it travels inside the gateway's form fields.

#include <nlohmann/json.hpp>
#include <string>

namespace faehre {

// Compact (no blank after "," or ":"), keys in insertion order, every non-ASCII
// character as a \u escape (surrogate pairs beyond the BMP). Invalid UTF-8
// throws JsonError instead of travelling garbled.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace faehre
