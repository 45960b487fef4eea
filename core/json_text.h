#pragma once
// JSON as it travels inside the gateway's form fields.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace faehre {

// Compact (no blank after "," or ":"), keys in insertion order, every non-ASCII
// character as a \u escape (surrogate pairs beyond the BMP). Invalid UTF-8
// throws JsonError instead of travelling garbled.
std::string compact_json(const nlohmann::ordered_json& value);

// compact_json of value with secret written under key: the text is built in
// one buffer sized beforehand, so no growing copy of the secret is left behind.
Secret compact_json_with_secret(nlohmann::ordered_json value, const std::string& key,
                                const Secret& secret);

}  // namespace faehre
