#pragma once
// Per-user folders and the temporary-folder settings: the stand-ins for
// LOCALAPPDATA and the Windows TEMP/TMP variables.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace faehre::platform {

// The maker's folder below the local application data; products live in it.
inline constexpr const char* MAKER_FOLDER = "Morvent";

// LOCALAPPDATA (trimmed) when set and not empty, else $XDG_DATA_HOME, else
// ~/.local/share; absolute, with links resolved as far as the path exists.
std::filesystem::path local_app_data();

// local_app_data()/Morvent/<product>, not created.
std::filesystem::path product_folder(std::string_view product);

// The variables that name the temporary folder for this process and every
// program it starts, in the order they are saved and restored.
inline constexpr std::array<const char*, 3> TEMP_VARIABLES = {"TEMP", "TMP", "TMPDIR"};

// The system's temporary folder as programs started now would use it.
std::filesystem::path system_temp_folder();

std::optional<std::string> get_environment(const char* name);
// nullopt removes the variable.
void set_environment(const char* name, const std::optional<std::string>& value);

}  // namespace faehre::platform
