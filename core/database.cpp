#include "core/database.h"

#include "base/timestamps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/harbors.h"
#include "core/signature.h"
#include "core/text.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace faehre {
namespace fs = std::filesystem;

ClosingConnection::ClosingConnection(sqlite::Connection connection)
    : connection_(std::move(connection)) {
  connection_.set_implicit_write_transactions(true);
}

ClosingConnection::~ClosingConnection() {
  // After a successful finish the connection is closed and nothing happens here. Still open means
  // that finish was not reached or failed, so the writes are undone.
  if (connection_.is_open()) {
    connection_.rollback();
    try {
      connection_.close();
    } catch (const sqlite::SqliteError&) {
      // Destructors must not throw; the handle is released lazily then.
    }
  }
}

void ClosingConnection::finish() {
  try {
    connection_.commit();
  } catch (...) {
    connection_.rollback();
    throw;
  }
  connection_.close();
}

ClosingConnection connect_db(const fs::path& path) {
  // Made for the user alone; SQLite gives its journal the database's mode.
  if (path != ":memory:") {
    if (path.has_parent_path()) platform::create_private_folders(path.parent_path());
    try {
      platform::create_private_file(path);
    } catch (const PlatformError&) {
      // Opening reports it, in SQLite's terms (read-only folder, full disk).
    }
  }
  try {
    sqlite::Connection connection(path);
    connection.set_busy_timeout(DB_BUSY_TIMEOUT);
    const std::string mode =
        sqlite::value_text(connection.query_value("PRAGMA journal_mode=DELETE").value_or(""));
    if (casefold_ascii(mode) != "delete") {
      throw Error("SQLite-Journalmodus ist unerwartet: " + mode);
    }
    // Memory-mapped reads spare a copy per page; writes still go through the
    // rollback journal with full syncs.
    connection.exec_script(
        "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA mmap_size=67108864");
    return ClosingConnection(std::move(connection));
  } catch (const sqlite::SqliteError& e) {
    if (e.code() == sqlite::NOTADB) {
      throw sqlite::SqliteError(e.extended_code(),
                                "Die Datei ist keine SQLite-Datenbank: " + path.string());
    }
    throw;
  }
}

std::string schema_value(const std::string& key, const fs::path& db_path) {
  return with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    return sqlite::value_text(
        db.query_value("SELECT value FROM schema_meta WHERE key = ?1", key).value_or(""));
  });
}

void set_schema_value(const std::string& key, const std::string& value, const fs::path& db_path) {
  with_connection(db_path, [&](sqlite::Connection& db) {
    initialize_database(db);
    auto stored = db.query_value("SELECT value FROM schema_meta WHERE key = ?1", key);
    // Returning before the first write means that no write transaction begins for an unchanged
    // value.
    if (stored && sqlite::value_text(*stored) == value) return;
    db.execute(
        "INSERT INTO schema_meta (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
  });
}

namespace {

// Closing a descriptor of a file drops every POSIX lock this process holds on
// it, SQLite's included, so the files are opened once and never closed: a
// replaced file gets a new descriptor while the old one stays open.
struct StampFile {
  platform::Fd fd;
  dev_t device = 0;
  ino_t inode = 0;
};
std::shared_mutex stamp_files_mutex;
std::map<std::string, std::vector<StampFile>, std::less<>> stamp_files;

// The descriptor of the file path names; st becomes that file's status.
int stamp_descriptor(const fs::path& path, struct stat& st) {
  const auto current = [&](const std::vector<StampFile>& opened) {
    return !opened.empty() && opened.back().device == st.st_dev && opened.back().inode == st.st_ino;
  };
  {
    std::shared_lock lock(stamp_files_mutex);
    const auto it = stamp_files.find(path.native());
    if (it != stamp_files.end() && current(it->second)) return it->second.back().fd.get();
  }
  std::unique_lock lock(stamp_files_mutex);
  std::vector<StampFile>& opened = stamp_files[path.native()];
  if (current(opened)) return opened.back().fd.get();
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Replaced since it was looked at: the opened file's own status counts.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return -1;
  opened.push_back(StampFile{std::move(fd), st.st_dev, st.st_ino});
  return opened.back().fd.get();
}

}  // namespace

std::optional<DatabaseChangeStamp> database_change_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const int fd = stamp_descriptor(path, st);
  unsigned char counter[4] = {};
  if (fd < 0 || ::pread(fd, counter, sizeof counter, 24) != 4) return std::nullopt;
  DatabaseChangeStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.change_counter = static_cast<std::uint32_t>(counter[0]) << 24 |
                         static_cast<std::uint32_t>(counter[1]) << 16 |
                         static_cast<std::uint32_t>(counter[2]) << 8 | counter[3];
  return stamp;
}

std::string iso_timestamp(std::chrono::system_clock::time_point moment) {
  return format_local_iso(moment);
}

std::string now_iso() { return iso_timestamp(system_clock().now()); }

std::string _journey_key(std::string_view booking_number, std::string_view departure_date,
                         std::string_view departure_time, std::string_view origin,
                         std::string_view destination) {
  std::string day;
  try {
    day = iso_day(parse_display_date(departure_date));
  } catch (const InvalidInput&) {
    // An unreadable day still identifies the journey as written.
    day = trim(departure_date);
  }
  std::string joined;
  joined.append(booking_number).append("|").append(day).append("|").append(departure_time);
  joined.append("|").append(_normalize_port(origin)).append("|");
  joined.append(_normalize_port(destination));
  const std::string folded = casefold(joined);

  const std::string digest = sha256(folded);
  static const char* const hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (const char c : digest) {
    const auto byte = static_cast<unsigned char>(c);
    out += hex[byte >> 4];
    out += hex[byte & 0x0f];
  }
  return out;
}

}  // namespace faehre
