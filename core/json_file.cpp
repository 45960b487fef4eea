#include "core/json_file.h"

#include "core/errors.h"
#include "platform/files.h"

namespace faehre {

nlohmann::ordered_json load_json_object_file(const std::filesystem::path& path,
                                             const std::string& default_content,
                                             const std::string& described) {
  if (!std::filesystem::exists(path)) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    platform::write_file_atomically(path, default_content);
  }
  std::string content = platform::read_file(path);
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
  nlohmann::ordered_json data;
  try {
    data = nlohmann::ordered_json::parse(content);
  } catch (const nlohmann::ordered_json::parse_error& e) {
    throw InvalidInput(described + " ist kein gültiges JSON: " + e.what());
  }
  if (!data.is_object()) throw InvalidInput(described + " enthält kein JSON-Objekt.");
  return data;
}

}  // namespace faehre
