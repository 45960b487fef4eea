/*
 * Serves parsed JSON objects from one process-wide map and decides by a stat of the file whether
 * the disk must be read again. The stat is taken before the read and compared with the stored one.
 * The mutex guards only the map and is free while a file is read and parsed, so two threads may
 * read the same file at once, and the one that finishes last settles the entry.
 */
#include "core/json_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/json_input.h"
#include "platform/files.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// What tells a changed file from an unchanged one without reading it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::chrono::nanoseconds modified{0};
  // Moves even when a tool resets the modification time, so an edit of equal size is still
  // noticed.
  std::chrono::nanoseconds changed{0};
  bool operator==(const FileStamp&) const = default;
};

std::chrono::nanoseconds nanoseconds_of(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, nanoseconds_of(st.st_mtim),
                   nanoseconds_of(st.st_ctim)};
}

struct CachedFile {
  FileStamp stamp;
  std::shared_ptr<const ordered_json> data;
};

std::mutex cache_mutex;
// Keyed by the path's text: comparing paths part by part costs more than the read it spares.
std::map<std::string, CachedFile, std::less<>> cache;
std::atomic<std::size_t> reads{0};

// Both times plus the quiet time must lie before the read. With two seconds, a file changed at
// 10.0 and read at 11.5 is not settled, since 12.0 is not below 11.5; read at 12.5 it is.
bool settled(const FileStamp& stamp, Clock::time_point read_at) {
  const auto quiet = JSON_FILE_QUIET_TIME;
  const auto read_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(read_at.time_since_epoch());
  return stamp.modified + quiet < read_ns && stamp.changed + quiet < read_ns;
}

ordered_json read_object(const std::filesystem::path& path, const std::string& described,
                         const FileStamp& stamp) {
  const std::string too_large = described + " ist zu groß (mehr als 1 MiB).";
  // Refuses by the stat's size before any memory is taken. read_json checks the real length again,
  // since the file may have grown in between.
  if (static_cast<std::uintmax_t>(stamp.size) > CONFIG_FILE_MAX_BYTES)
    throw InvalidInput(too_large);
  std::string content = platform::read_file(path);
  ++reads;
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
  ordered_json data;
  try {
    data = read_json(content, described, CONFIG_FILE_MAX_BYTES);
  } catch (const JsonInputError& e) {
    throw InvalidInput(e.what());
  }
  if (!data.is_object()) throw InvalidInput(described + " enthält kein JSON-Objekt.");
  return data;
}

}  // namespace

std::shared_ptr<const ordered_json> load_json_object_file(
    const std::filesystem::path& path, const std::function<std::string()>& default_content,
    const std::string& described) {
  auto stamp = stamp_of(path);
  // errno still comes from the stat inside stamp_of, so no other call may slip in between. Only a
  // missing path leads to defaults being written; a denied access, for example, does not.
  if (!stamp && (errno == ENOENT || errno == ENOTDIR)) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    platform::write_file_atomically(path, default_content());
    stamp = stamp_of(path);
  }
  if (!stamp) {
    // read_file names the failure
    return std::make_shared<const ordered_json>(read_object(path, described, FileStamp{}));
  }
  {
    std::lock_guard lock(cache_mutex);
    const auto it = cache.find(path.native());
    if (it != cache.end() && it->second.stamp == *stamp) return it->second.data;
  }
  const auto read_at = Clock::now();
  auto data = std::make_shared<const ordered_json>(read_object(path, described, *stamp));
  std::lock_guard lock(cache_mutex);
  // A second stat proves that the file held still during the read. Otherwise the old stamp could
  // be stored with newer content and match nothing that was read.
  if (settled(*stamp, read_at) && stamp_of(path) == stamp) {
    cache[path.native()] = CachedFile{*stamp, data};
  } else {
    cache.erase(path.native());
  }
  return data;
}

std::size_t json_file_reads() { return reads.load(); }

}  // namespace faehre
