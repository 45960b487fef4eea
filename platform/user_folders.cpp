#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/text.h"

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

fs::path home_folder() {
  if (auto home = get_environment("HOME"); home && !home->empty()) return *home;
  // Without a usable HOME the password database supplies the folder; the current folder is the
  // last resort.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return fs::current_path();
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path), ec);
  // When links cannot be resolved, the path is still made absolute and its dots are removed as
  // text.
  return ec ? fs::absolute(path).lexically_normal() : out;
}

}  // namespace

std::optional<std::string> get_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

fs::path local_app_data() {
  if (auto local = get_environment("LOCALAPPDATA")) {
    const std::string trimmed = trim(*local);
    if (!trimmed.empty()) return resolved(trimmed);
  }
  // A relative XDG_DATA_HOME is ignored, as the XDG rules demand.
  if (auto data = get_environment("XDG_DATA_HOME"); data && !data->empty() && (*data)[0] == '/') {
    return resolved(*data);
  }
  return resolved(home_folder() / ".local" / "share");
}

fs::path product_folder(std::string_view product) {
  return local_app_data() / MAKER_FOLDER / std::string(product);
}

fs::path system_temp_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

}  // namespace faehre::platform
