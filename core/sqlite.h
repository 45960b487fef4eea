#pragma once
// A thin RAII layer over the SQLite C API, shared by every store: connections,
// prepared statements with bound parameters, rows readable by column name,
// transaction scopes and the online backup. Values always travel as bound
// parameters; only identifiers chosen by our own code are ever spliced into SQL
// (through quote_identifier).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace faehre::sqlite {

using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// A failure reported by SQLite. The message is a German sentence saying what
// to do; SQLite's own text stays in raw_message() and, for failures SQLite
// reported, travels as the nested cause into the log and error reports.
class SqliteError : public Error {
 public:
  SqliteError(int extended_code, const std::string& message, std::string raw_message = {})
      : Error(message), extended_code_(extended_code), raw_message_(std::move(raw_message)) {}
  int code() const noexcept { return extended_code_ & 0xff; }
  int extended_code() const noexcept { return extended_code_; }
  const std::string& raw_message() const noexcept { return raw_message_; }

 private:
  int extended_code_;
  std::string raw_message_;
};

// The German sentence for a result code of SQLite about the database `file`
// (empty: not named). A trigger's own RAISE text is ours and is kept as given.
std::string failure_sentence(int extended_code, std::string_view raw_message,
                             const std::filesystem::path& file);

// Primary result codes callers test for (same values as SQLite's).
inline constexpr int BUSY = 5;
inline constexpr int LOCKED = 6;
inline constexpr int READONLY = 8;
inline constexpr int CONSTRAINT = 19;
inline constexpr int NOTADB = 26;

enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

// "name" with inner quotes doubled, for identifiers that come from our code.
std::string quote_identifier(std::string_view name);

// One result row, detached from its statement.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values);

  const std::vector<std::string>& columns() const { return *columns_; }
  std::size_t size() const { return values_.size(); }
  bool has(std::string_view column) const;

  // Throws InvalidInput for an unknown column.
  const Value& operator[](std::string_view column) const;
  const Value& at(std::size_t index) const { return values_.at(index); }

  // Conversions: NULL reads as "" / 0 / nothing; numbers read as their text.
  std::string text(std::string_view column) const;
  std::int64_t integer(std::string_view column) const;
  std::optional<std::string> optional_text(std::string_view column) const;
  bool is_null(std::string_view column) const;

  const std::vector<Value>& values() const { return values_; }

 private:
  std::size_t index_of(std::string_view column) const;

  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

std::string value_text(const Value& value);
std::int64_t value_integer(const Value& value);

namespace detail {
struct ConnectionState;
}

class Statement {
 public:
  Statement(std::shared_ptr<detail::ConnectionState> state, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Resets the statement and binds the arguments to ?1, ?2, ...
  template <class... Args>
  Statement& bind(const Args&... args) {
    reset();
    int index = 1;
    (bind_one(index++, args), ...);
    return *this;
  }
  Statement& bind_values(const std::vector<Value>& values);

  void bind_one(int index, const Value& value);
  void bind_one(int index, std::nullptr_t);
  void bind_one(int index, std::nullopt_t) { bind_one(index, nullptr); }
  void bind_one(int index, std::string_view text);
  void bind_one(int index, const std::string& text) { bind_one(index, std::string_view(text)); }
  void bind_one(int index, const char* text) { bind_one(index, std::string_view(text)); }
  void bind_one(int index, const Blob& blob);
  void bind_one(int index, double number);
  void bind_one(int index, std::int64_t number);
  template <class T>
  requires std::is_integral_v<T>
  void bind_one(int index, T number) { bind_one(index, static_cast<std::int64_t>(number)); }
  template <class T>
  void bind_one(int index, const std::optional<T>& value) {
    if (value) {
      bind_one(index, *value);
    } else {
      bind_one(index, nullptr);
    }
  }

  // True while a row is available. A writing statement on a connection with
  // implicit write transactions first opens BEGIN IMMEDIATE.
  bool step();
  // Runs to completion; returns the number of rows changed.
  int execute();
  void reset();

  int column_count() const;
  std::string column_name(int index) const;
  Value column(int index) const;
  Row row() const;

  std::vector<Row> all();
  std::optional<Row> one();

  bool readonly() const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  void check(int rc) const;
  const std::shared_ptr<const std::vector<std::string>>& column_names() const;

  std::shared_ptr<detail::ConnectionState> state_;
  sqlite3_stmt* stmt_ = nullptr;
  mutable std::shared_ptr<const std::vector<std::string>> columns_;
};

class Connection {
 public:
  explicit Connection(const std::filesystem::path& path, OpenMode mode = OpenMode::ReadWriteCreate);
  ~Connection();
  Connection(Connection&& other) noexcept = default;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::filesystem::path& path() const;
  bool is_open() const;
  sqlite3* handle() const;

  // Closes now and reports a failure (statements still alive are a bug).
  void close();

  // Statements without parameters, possibly several separated by ";".
  void exec_script(std::string_view sql);

  Statement prepare(std::string_view sql);

  template <class... Args>
  int execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    stmt.bind(args...);
    return stmt.execute();
  }

  template <class... Args>
  std::vector<Row> query(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    stmt.bind(args...);
    return stmt.all();
  }

  template <class... Args>
  std::optional<Row> query_one(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    stmt.bind(args...);
    return stmt.one();
  }

  // First column of the first row, or nothing without a row.
  template <class... Args>
  std::optional<Value> query_value(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    stmt.bind(args...);
    if (!stmt.step()) return std::nullopt;
    return stmt.column(0);
  }

  // Column names of a table in table order; empty when the table is missing.
  std::vector<std::string> table_columns(std::string_view table);
  bool has_table(std::string_view table);

  std::int64_t last_insert_rowid() const;
  std::int64_t total_changes() const;
  bool in_transaction() const;
  void set_busy_timeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds busy_timeout() const;

  // When on, the first writing statement outside a transaction opens
  // BEGIN IMMEDIATE, so all writes of a unit of work form one transaction that
  // waits for the write lock up front instead of failing on a lock upgrade.
  void set_implicit_write_transactions(bool on);

  void begin_immediate();
  // COMMIT / ROLLBACK of an open transaction; nothing without one.
  void commit();
  void rollback() noexcept;

 private:
  std::shared_ptr<detail::ConnectionState> state_;
};

// A transaction for the lifetime of the object; rolled back unless committed.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  explicit Transaction(Connection& connection, Kind kind = Kind::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool active_ = true;
};

// Copies the whole source database over the destination in one pass, holding a
// read transaction on the source throughout so the copy is one consistent state.
// Locks are waited for up to the connections' busy timeouts.
void backup(Connection& source, Connection& destination);

}  // namespace faehre::sqlite
