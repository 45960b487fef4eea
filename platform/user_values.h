#pragma once
// Per-user string values: the stand-in for values under HKEY_CURRENT_USER. Each
// key is one small JSON file below the user's configuration folder
// ($XDG_CONFIG_HOME, default ~/.config), e.g. Software\Morvent\TidoraExplorer
// → Morvent/TidoraExplorer/values.json.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace faehre::platform {

std::filesystem::path user_config_folder();

// The file that holds the values of a key.
std::filesystem::path user_value_file(std::string_view key);

// Nothing when the key or value is missing or unreadable.
std::optional<std::string> read_user_value(std::string_view key, std::string_view name);

// Creates the key as needed; other values of the key are kept. Throws PlatformError.
void write_user_value(std::string_view key, std::string_view name, std::string_view value);

}  // namespace faehre::platform
