#pragma once
// Configuration files of ours: a JSON object, written with defaults when
// missing, a byte-order mark accepted on reading.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace faehre {

// Writes default_content when the file is missing, then reads it. Invalid JSON
// or another value than an object fails with InvalidInput naming the file as
// `described` (e.g. "Die Konfigurationsdatei /x/y.json"); the file is left alone.
nlohmann::ordered_json load_json_object_file(const std::filesystem::path& path,
                                             const std::string& default_content,
                                             const std::string& described);

}  // namespace faehre
