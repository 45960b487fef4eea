#pragma once
// Connections to the two database files, their initialisation and markers,
// and the shared timestamp format.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/paths.h"
#include "core/sqlite.h"

namespace faehre {

inline constexpr const char* SCHEMA_VERSION = "8";
inline constexpr std::chrono::milliseconds DB_BUSY_TIMEOUT{20000};

// A connection whose scope is one unit of work: its writes form one
// transaction (BEGIN IMMEDIATE at the first write), committed by finish() and
// rolled back when the scope ends without it. The file handle is closed in
// both cases, so nothing keeps the file open after the operation.
class ClosingConnection {
 public:
  explicit ClosingConnection(sqlite::Connection connection);
  ~ClosingConnection();
  ClosingConnection(ClosingConnection&&) noexcept = default;
  ClosingConnection& operator=(ClosingConnection&&) noexcept = default;

  sqlite::Connection& db() { return connection_; }
  sqlite::Connection* operator->() { return &connection_; }
  sqlite::Connection& operator*() { return connection_; }

  // Commits what was written and closes the file.
  void finish();

 private:
  sqlite::Connection connection_;
};

// Opens (creating folder and file when needed) with journal mode DELETE,
// synchronous FULL, foreign keys on and a 20-second busy wait. Fails with
// "SQLite-Journalmodus ist unerwartet: {mode}" when SQLite keeps another mode.
ClosingConnection connect_db(const std::filesystem::path& path = paths::DB_PATH());

// Runs body(sqlite::Connection&) in one connection scope: committed when the
// body returns, rolled back when it throws, closed either way.
template <class Body>
decltype(auto) with_connection(const std::filesystem::path& path, Body&& body) {
  ClosingConnection connection = connect_db(path);
  if constexpr (std::is_void_v<std::invoke_result_t<Body, sqlite::Connection&>>) {
    std::forward<Body>(body)(connection.db());
    connection.finish();
  } else {
    auto result = std::forward<Body>(body)(connection.db());
    connection.finish();
    return result;
  }
}

// Brings a file to the current schema. On an up-to-date file it only reads,
// and once the file carries the mark of its last complete check (in the
// header's user version) only the header.
void initialize_database(const std::filesystem::path& path = paths::DB_PATH());
// The same on an open connection, so that one operation opens the file once.
// An upgrade is committed before it returns; call it outside a transaction.
void initialize_database(sqlite::Connection& connection);

// Makes the next initialisation run every check again: after writes that may
// need a repair, and on copies whose header describes another file.
void forget_schema_check(sqlite::Connection& connection);

// Empty text when the key is absent. Both initialise the file first; the
// setter writes only when the stored value differs.
std::string schema_value(const std::string& key,
                         const std::filesystem::path& db_path = paths::DB_PATH());
void set_schema_value(const std::string& key, const std::string& value,
                      const std::filesystem::path& db_path = paths::DB_PATH());

// What tells a later reader that a database file may have changed: the file's
// identity, size and modification time, and the change counter SQLite keeps in
// the header (bytes 24..27), which every committed write in rollback-journal
// mode increments.
struct DatabaseChangeStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint32_t change_counter = 0;
  bool operator==(const DatabaseChangeStamp&) const = default;
};

// Nothing when the file cannot be opened or is shorter than the header field.
// The file stays open for later calls: closing it would drop SQLite's locks.
std::optional<DatabaseChangeStamp> database_change_stamp(const std::filesystem::path& path);

// Local time as 2025-06-02T10:15:00+02:00; fractions of a second are cut off.
std::string now_iso();
std::string iso_timestamp(std::chrono::system_clock::time_point moment);

// SHA-256 (lower-case hex) of the case-folded, "|"-joined journey fields, with
// the harbour names normalised and the day in ISO form.
std::string _journey_key(std::string_view booking_number, std::string_view departure_date,
                         std::string_view departure_time, std::string_view origin,
                         std::string_view destination);

// Adds a missing column; true when it was added.
bool _ensure_column(sqlite::Connection& connection, std::string_view table, std::string_view column,
                    std::string_view definition);

// Merges or renames journeys whose stored harbour names are not in normal form.
void _repair_booking_port_names(sqlite::Connection& connection);

// One starting observation batch per fetched day and direction, once per file.
void _seed_sailing_observations(sqlite::Connection& connection);

}  // namespace faehre
