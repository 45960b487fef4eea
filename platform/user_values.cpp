/*
 * Maps a backslash-separated key to a folder and keeps the values of that key as string members of
 * one JSON object in values.json. Reading and writing share this mapping and the same tolerant
 * loader. A write loads the whole object, sets one member and writes everything back, while a read
 * reports its failures as an empty optional.
 */
#include "platform/user_values.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/errors.h"
#include "platform/files.h"

namespace faehre::platform {
namespace fs = std::filesystem;

namespace {

// A missing file, malformed JSON and a document that is not an object all yield an empty object,
// so callers can look up or insert members without further checks.
nlohmann::ordered_json load(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return nlohmann::ordered_json::object();
  // With exceptions switched off, a syntax error gives a discarded value, which fails the
  // is_object test below.
  auto doc = nlohmann::ordered_json::parse(read_file(file), nullptr, false);
  return doc.is_object() ? doc : nlohmann::ordered_json::object();
}

}  // namespace

fs::path user_config_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative path is ignored, as its meaning would change with the working directory.
  if (xdg != nullptr && *xdg == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/") / ".config";
}

fs::path user_value_file(std::string_view key) {
  fs::path folder = user_config_folder();
  std::string_view rest = key;
  bool first = true;
  while (!rest.empty()) {
    const auto cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    // "Software" is implied by the configuration folder; "." and ".." never name a folder.
    if (!part.empty() && part != "." && part != ".." && !(first && part == "Software")) {
      folder /= std::string(part);
    }
    // Cleared after any first part, even an empty one, so only a leading "Software" is dropped:
    // Software\A\Software gives A/Software.
    first = false;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return folder / "values.json";
}

std::optional<std::string> read_user_value(std::string_view key, std::string_view name) {
  try {
    const auto doc = load(user_value_file(key));
    auto it = doc.find(std::string(name));
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_user_value(std::string_view key, std::string_view name, std::string_view value) {
  const fs::path file = user_value_file(key);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    throw PlatformError(win_error_from_errno(ec.value()),
                        "Der Ordner " + file.parent_path().string() +
                            " kann nicht angelegt werden: " + ec.message());
  }
  auto doc = load(file);
  doc[std::string(name)] = std::string(value);
  write_file_atomically(file, doc.dump(2) + "\n", 0600);
}

}  // namespace faehre::platform
