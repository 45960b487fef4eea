#pragma once
// The pseudonymous installation identifier: a random UUID of version 4, kept in
// a per-user file with a mirror value, and added to outgoing status queries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace faehre {

struct ParsedUuid {
  std::string canonical;  // 36 lower-case characters, 8-4-4-4-12
  int version = 0;
  bool rfc4122_variant = false;
};

// Accepts upper case, braces, a "urn:uuid:" prefix and missing hyphens around
// white space; nothing for anything else.
std::optional<ParsedUuid> parse_uuid(std::string_view text);

// The canonical form of a valid identifier (RFC 4122 variant, version 4).
std::optional<std::string> valid_installation_id(std::string_view text);

// The address with exactly one query pair installation_id=<id>, other pairs
// kept in order (also empty ones); fails for an identifier that is no UUID4.
std::string url_with_installation_id(std::string_view address, std::string_view installation_id);

// Form encoding of one query key or value (space as "+").
std::string form_encode(std::string_view text);
std::string form_decode(std::string_view text);

}  // namespace faehre
