#pragma once
// Configuration files of ours: a JSON object, written with defaults when
// missing, a byte-order mark accepted on reading. A file is read once and
// again only after it changed; files beyond CONFIG_FILE_MAX_BYTES are refused
// before they are read.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace faehre {

inline constexpr std::size_t CONFIG_FILE_MAX_BYTES = 1024 * 1024;

// Writes default_content() when the file is missing, then reads it. Invalid
// JSON, a file too large or too deeply nested, or another value than an object
// fails with InvalidInput naming the file as `described` (e.g. "Die
// Konfigurationsdatei /x/y.json") with line and column, never its content; the
// file is left alone. The value is shared with the cache, not copied.
std::shared_ptr<const nlohmann::ordered_json> load_json_object_file(
    const std::filesystem::path& path, const std::function<std::string()>& default_content,
    const std::string& described);

// How often a file was read from disk by the function above, for tests.
std::size_t json_file_reads();

// A file changed less than this before it was read is read again next time,
// since file times tick too coarsely to tell two writes within one tick apart.
inline constexpr std::chrono::seconds JSON_FILE_QUIET_TIME{2};

}  // namespace faehre
