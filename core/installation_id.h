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

inline constexpr const char* INSTALLATION_PRODUCT = "TidoraExplorer";
inline constexpr const char* INSTALLATION_ID_FILE_NAME = "installation-id.txt";
inline constexpr const char* INSTALLATION_REGISTRY_KEY = "Software\\Morvent\\TidoraExplorer";
inline constexpr const char* INSTALLATION_REGISTRY_VALUE = "a4f97d2c";

// The per-user product folder shared with the explorer program.
std::filesystem::path installation_product_folder();
std::filesystem::path default_installation_id_file();

// The identifier, created and mirrored as needed: a valid mirror value wins
// over the file; a file holding the same identifier in another accepted
// spelling is left as it is. Write failures are passed on.
std::string get_installation_id(std::optional<std::filesystem::path> file = std::nullopt,
                                std::string_view registry_key = INSTALLATION_REGISTRY_KEY,
                                std::string_view value_name = INSTALLATION_REGISTRY_VALUE);

// The core's spelling for the callers below the front ends.
std::string ensure_installation_id();

// Form encoding of one query key or value (space as "+").
std::string form_encode(std::string_view text);
std::string form_decode(std::string_view text);

}  // namespace faehre
