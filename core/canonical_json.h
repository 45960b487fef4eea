#pragma once
// The byte form a status document is signed in: keys of every object sorted by
// code point, no white space, non-ASCII as itself, short escapes for the usual
// control characters and \u00xx for the rest, shortest round-trip numbers.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace faehre {

std::string canonical_json(const nlohmann::ordered_json& value);

}  // namespace faehre
