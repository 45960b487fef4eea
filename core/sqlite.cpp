/*
 * Wraps SQLite's C interface in connections, statements, rows and transactions, and turns its
 * error codes into German sentences. A Connection and its Statements share one ConnectionState, so
 * a statement may outlive the connection object, while preparing a new one after closing throws.
 * Values are copied out of SQLite into Row objects, which stay valid after the statement moves on.
 * Errors carry SQLite's own text as a nested cause. Uncommitted work is rolled back when a
 * Connection or an active Transaction goes away.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <utility>

namespace faehre::sqlite {
namespace detail {

// Shared by a Connection and its Statements. A null db means closed; Connection sets it to null
// after closing, so that the destructor here does not close the handle a second time.
struct ConnectionState {
  sqlite3* db = nullptr;
  std::filesystem::path path;
  bool implicit_write_transactions = false;
  std::chrono::milliseconds busy_timeout{0};

  ~ConnectionState() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

}  // namespace detail

namespace {

// Gives an empty path for a null handle and for in-memory databases, which have no file;
// failure_sentence then leaves the name out.
std::filesystem::path file_of(sqlite3* db) {
  const char* name = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  return name != nullptr ? std::filesystem::path(name) : std::filesystem::path();
}

// SQLite's text goes into the log as the cause; the user reads our sentence.
[[noreturn]] void raise_failure(int code, const std::string& raw,
                                const std::filesystem::path& file) {
  // The inner throw exists only to be caught at once: throw_with_nested attaches the exception
  // currently being handled, so it has to run inside the handler.
  try {
    throw std::runtime_error("SQLite " + std::to_string(code) + ": " + raw);
  } catch (...) {
    std::throw_with_nested(SqliteError(code, failure_sentence(code, raw, file), raw));
  }
}

// With a handle, code and text come from the connection's most recent call, so fail must run
// before anything else uses that handle. Without one, only the generic text for rc is available.
[[noreturn]] void fail(sqlite3* db, int rc) {
  if (db != nullptr) raise_failure(sqlite3_extended_errcode(db), sqlite3_errmsg(db), file_of(db));
  raise_failure(rc, sqlite3_errstr(rc), {});
}

// With memory statistics on, every one of SQLite's allocations takes one
// process-wide lock; request threads preparing statements then mostly wait on
// each other. The switch only works before SQLite initialises itself.
void switch_memory_statistics_off() {
  // The static initialiser runs once even if several threads open databases together, which
  // matters because sqlite3_config is not thread-safe.
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

sqlite3* open_handle(const std::filesystem::path& path, OpenMode mode) {
  switch_memory_statistics_off();
  // NOMUTEX drops SQLite's lock per connection: different threads may use different connections,
  // but one connection and its statements must not be used by two threads at the same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. Code and text are copied from it
    // first, because closing frees them, and it must be closed or it leaks.
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    raise_failure(code, message + ": " + path.string(), path);
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

}  // namespace

std::string failure_sentence(int extended_code, std::string_view raw_message,
                             const std::filesystem::path& file) {
  const std::string db =
      file.empty() ? std::string("Die Datenbank") : "Die Datenbank " + file.string();
  // The low byte holds the primary code: the extended write error 778 & 0xff is 10, SQLITE_IOERR.
  // Related extended codes thus share one sentence.
  const int primary = extended_code & 0xff;
  switch (primary) {
    case SQLITE_FULL:
      return db +
             " kann nicht weiter schreiben: der Datenträger ist voll. Bitte Speicherplatz "
             "freigeben und erneut versuchen.";
    case SQLITE_IOERR:
      return db +
             " konnte nicht gelesen oder geschrieben werden (Ein-/Ausgabefehler). Bitte "
             "freien Speicherplatz und den Datenträger prüfen und erneut versuchen.";
    case SQLITE_CORRUPT:
      return db + " ist beschädigt. Bitte eine Datenbanksicherung wiederherstellen.";
    case SQLITE_NOTADB:
      return db + " ist keine SQLite-Datenbank. Bitte eine Datenbanksicherung wiederherstellen.";
    case SQLITE_READONLY:
      return db +
             " ist schreibgeschützt. Bitte die Schreibrechte der Datei und ihres Ordners "
             "prüfen.";
    case SQLITE_CANTOPEN:
      return db +
             " kann nicht geöffnet werden. Bitte prüfen, ob ihr Ordner besteht und "
             "beschreibbar ist.";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      // The name stands in mid-sentence here and needs a lower-case article, so db cannot be
      // reused.
      return "Der Zugriff auf " +
             (file.empty() ? std::string("die Datenbank") : "die Datenbank " + file.string()) +
             " wurde verweigert. Bitte die Rechte der Datei und ihres Ordners prüfen.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return db +
             " ist gerade von einem anderen Vorgang gesperrt. Bitte in einigen Sekunden "
             "erneut versuchen.";
    case SQLITE_NOMEM:
      return "Für die Datenbank ist nicht genug Arbeitsspeicher frei. Bitte andere Programme "
             "schließen und erneut versuchen.";
    case SQLITE_CONSTRAINT:
      // Our triggers speak German already.
      if (extended_code == SQLITE_CONSTRAINT_TRIGGER) return std::string(raw_message);
      return "Die Änderung verletzt eine Regel der Datenbank und wurde nicht gespeichert.";
    default:
      return db + " meldet einen Fehler (SQLite-Code " + std::to_string(extended_code) +
             "). Bitte erneut versuchen; bleibt der Fehler, eine Datenbanksicherung "
             "wiederherstellen.";
  }
}

// Doubles embedded quotes: a"b becomes "a""b". This is for table and column names, which cannot be
// bound as parameters.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ---- values and rows ----

std::string value_text(const Value& value) {
  struct Visitor {
    // Null and empty text both come out empty; callers who need the difference use is_null or
    // optional_text.
    std::string operator()(std::nullptr_t) const { return {}; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const {
      char buffer[32];
      // to_chars writes the shortest digits that read back as the same double, independent of the
      // locale: 0.1 gives "0.1".
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Blob& b) const { return std::string(b.begin(), b.end()); }
  };
  return std::visit(Visitor{}, value);
}

std::int64_t value_integer(const Value& value) {
  struct Visitor {
    std::int64_t operator()(std::nullptr_t) const { return 0; }
    std::int64_t operator()(std::int64_t n) const { return n; }
    // Drops the fraction towards zero, so 2.9 becomes 2 and -2.9 becomes -2.
    std::int64_t operator()(double d) const { return static_cast<std::int64_t>(d); }
    std::int64_t operator()(const std::string& s) const {
      std::int64_t n = 0;
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      // The whole text must be a number in range: "12" gives 12, while "", " 12", "12a" and an
      // overflowing value throw. Checking ptr catches the trailing characters that from_chars
      // alone would ignore.
      if (ec != std::errc() || ptr != s.data() + s.size()) {
        throw InvalidInput("Kein ganzzahliger Datenbankwert: " + s);
      }
      return n;
    }
    std::int64_t operator()(const Blob&) const {
      throw InvalidInput("Kein ganzzahliger Datenbankwert: Binärdaten");
    }
  };
  return std::visit(Visitor{}, value);
}

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

// Returns the column count when nothing matches, which has and operator[] treat as unknown. The
// comparison is case-sensitive, and of several columns with the same name the first wins.
std::size_t Row::index_of(std::string_view column) const {
  for (std::size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i] == column) return i;
  }
  return columns_->size();
}

bool Row::has(std::string_view column) const { return index_of(column) < columns_->size(); }

const Value& Row::operator[](std::string_view column) const {
  const std::size_t i = index_of(column);
  if (i >= values_.size()) throw InvalidInput("Unbekannte Spalte: " + std::string(column));
  return values_[i];
}

std::string Row::text(std::string_view column) const { return value_text((*this)[column]); }
// Null reads as 0 here, as value_integer defines it.
std::int64_t Row::integer(std::string_view column) const { return value_integer((*this)[column]); }
bool Row::is_null(std::string_view column) const {
  return std::holds_alternative<std::nullptr_t>((*this)[column]);
}
std::optional<std::string> Row::optional_text(std::string_view column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

// ---- statements ----

Statement::Statement(std::shared_ptr<detail::ConnectionState> state, std::string_view sql)
    : state_(std::move(state)) {
  // Covers both a moved-from connection, whose state is gone, and a closed one, whose handle is
  // null.
  if (state_ == nullptr || state_->db == nullptr) {
    throw SqliteError(SQLITE_MISUSE, "Die Datenbankverbindung ist geschlossen.");
  }
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  if (rc != SQLITE_OK) fail(state_->db, rc);
  // SQLite reports success without a statement for text that is empty or holds only comments.
  if (stmt_ == nullptr) throw SqliteError(SQLITE_MISUSE, "Leere SQL-Anweisung.");
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// The source's pointer is set to null, otherwise both destructors would finalize the same
// statement.
Statement::Statement(Statement&& other) noexcept
    : state_(std::move(other.state_)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      columns_(std::move(other.columns_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Releases the statement held so far before its pointer is overwritten; the self-assignment
    // test keeps this from destroying the statement being moved.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    state_ = std::move(other.state_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    columns_ = std::move(other.columns_);
  }
  return *this;
}

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) fail(sqlite3_db_handle(stmt_), rc);
}

// sqlite3_reset alone keeps the bound values, so they are cleared as well; a parameter not bound
// again is then null instead of holding its old value.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind_values(const std::vector<Value>& values) {
  reset();
  // SQLite numbers parameters from 1.
  int index = 1;
  for (const auto& v : values) bind_one(index++, v);
  return *this;
}

void Statement::bind_one(int index, const Value& value) {
  // Unpacks the variant and picks the overload for the type it holds.
  std::visit([&](const auto& v) { bind_one(index, v); }, value);
}
void Statement::bind_one(int index, std::nullptr_t) { check(sqlite3_bind_null(stmt_, index)); }
void Statement::bind_one(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may vanish before the
  // statement runs.
  check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bind_one(int index, const Blob& blob) {
  check(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}
void Statement::bind_one(int index, double number) {
  check(sqlite3_bind_double(stmt_, index, number));
}
void Statement::bind_one(int index, std::int64_t number) {
  check(sqlite3_bind_int64(stmt_, index, number));
}

bool Statement::readonly() const { return sqlite3_stmt_readonly(stmt_) != 0; }

bool Statement::step() {
  sqlite3* db = sqlite3_db_handle(stmt_);
  // Opens a transaction before the first step of a writing statement, if the connection asks for
  // it and none is open. A statement that is already running is left alone. The transaction then
  // stays open until commit or rollback.
  if (state_->implicit_write_transactions && sqlite3_get_autocommit(db) != 0 && !readonly() &&
      sqlite3_stmt_busy(stmt_) == 0) {
    // IMMEDIATE takes the write lock at the start, where the busy timeout applies, instead of on a
    // later upgrade from a read lock, which can fail at once.
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error text belongs to the connection; read it before reset clears it.
  const int code = sqlite3_extended_errcode(db);
  const std::string message = sqlite3_errmsg(db);
  sqlite3_reset(stmt_);
  raise_failure(code, message, file_of(db));
}

// Runs to the end and discards the rows. The result counts the rows of the connection's latest
// INSERT, UPDATE or DELETE, so it says nothing about this statement if it was of another kind.
int Statement::execute() {
  while (step()) {
  }
  return sqlite3_changes(sqlite3_db_handle(stmt_));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

const std::shared_ptr<const std::vector<std::string>>& Statement::column_names() const {
  // Built on first use and then shared by the rows of this statement, so the names are not copied
  // for each row.
  if (columns_ == nullptr) {
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < column_count(); ++i) names->push_back(column_name(i));
    columns_ = std::move(names);
  }
  return columns_;
}

Value Statement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      // The length is asked for after the text, as SQLite requires for a matching count, and is
      // used instead of a terminator so that embedded zero bytes survive.
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
      // SQLite returns a null pointer for an empty blob; the range is then null to null and gives
      // an empty Blob.
      return Blob(data, data + sqlite3_column_bytes(stmt_, index));
    }
    default:
      return nullptr;
  }
}

// Meaningful only after step() returned true.
Row Statement::row() const {
  std::vector<Value> values;
  const int n = column_count();
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(column(i));
  return Row(column_names(), std::move(values));
}

std::vector<Row> Statement::all() {
  std::vector<Row> rows;
  while (step()) rows.push_back(row());
  return rows;
}

std::optional<Row> Statement::one() {
  if (!step()) return std::nullopt;
  Row r = row();
  // The row has been copied by now. The reset ends the query early, so a statement with further
  // rows does not keep its read lock.
  sqlite3_reset(stmt_);
  return r;
}

// ---- connections ----

Connection::Connection(const std::filesystem::path& path, OpenMode mode)
    : state_(std::make_shared<detail::ConnectionState>()) {
  state_->path = path;
  state_->db = open_handle(path, mode);
}

Connection::~Connection() {
  if (state_ != nullptr && state_->db != nullptr) {
    // Rolls back before closing: with statements still alive, sqlite3_close_v2 only postpones the
    // close, and an open transaction would keep its locks until then.
    rollback();
    sqlite3_close_v2(state_->db);
    state_->db = nullptr;
  }
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old connection is ended as in the destructor before the new state is taken over.
    if (state_ != nullptr && state_->db != nullptr) {
      rollback();
      sqlite3_close_v2(state_->db);
      state_->db = nullptr;
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

const std::filesystem::path& Connection::path() const { return state_->path; }
bool Connection::is_open() const { return state_ != nullptr && state_->db != nullptr; }

// The gate for raw access: methods that go through it report a closed connection as an error
// instead of passing null to SQLite.
sqlite3* Connection::handle() const {
  if (!is_open()) throw SqliteError(SQLITE_MISUSE, "Die Datenbankverbindung ist geschlossen.");
  return state_->db;
}

void Connection::close() {
  if (!is_open()) return;
  rollback();
  // Plain sqlite3_close refuses while statements are alive, which is how leftovers are noticed.
  // The destructor closes lazily without this report.
  const int rc = sqlite3_close(state_->db);
  if (rc != SQLITE_OK) {
    // Statements still alive: close lazily once they are gone, but say so.
    sqlite3_close_v2(state_->db);
    state_->db = nullptr;
    throw SqliteError(rc, "Die Datenbankverbindung hat noch offene Anweisungen.");
  }
  state_->db = nullptr;
}

void Connection::exec_script(std::string_view sql) {
  // sqlite3_exec needs a zero-terminated text, which a string_view does not promise.
  const std::string text(sql);
  const int rc = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(state_->db, rc);
}

Statement Connection::prepare(std::string_view sql) {
  handle();
  return Statement(state_, sql);
}

std::vector<std::string> Connection::table_columns(std::string_view table) {
  std::vector<std::string> names;
  auto stmt = prepare("SELECT name FROM pragma_table_info(?1)");
  stmt.bind(table);
  while (stmt.step()) names.push_back(value_text(stmt.column(0)));
  return names;
}

bool Connection::has_table(std::string_view table) {
  return query_value("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", table)
      .has_value();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(handle()); }
// SQLite switches autocommit off for as long as a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle()) == 0; }

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  const int rc = sqlite3_busy_timeout(handle(), static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) fail(state_->db, rc);
  // Remembered as well as set, because backup takes its own deadline from it.
  state_->busy_timeout = timeout;
}

std::chrono::milliseconds Connection::busy_timeout() const { return state_->busy_timeout; }

void Connection::set_implicit_write_transactions(bool on) {
  // Kept in the shared state, so statements prepared earlier follow the change too.
  state_->implicit_write_transactions = on;
}

void Connection::begin_immediate() {
  // Does nothing inside an open transaction, where a second BEGIN would fail; an open deferred
  // transaction is therefore not upgraded to a write lock.
  if (!in_transaction()) exec_script("BEGIN IMMEDIATE");
}

void Connection::commit() {
  if (in_transaction()) exec_script("COMMIT");
}

void Connection::rollback() noexcept {
  // SQLite may have rolled back by itself after a serious error, so autocommit is asked first. The
  // result is ignored because this runs in destructors.
  if (is_open() && sqlite3_get_autocommit(state_->db) == 0) {
    sqlite3_exec(state_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// ---- transactions ----

Transaction::Transaction(Connection& connection, Kind kind) : connection_(connection) {
  // Fails if a transaction is already open. As the constructor then throws, the destructor does
  // not run and the outer transaction is left untouched.
  connection_.exec_script(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (active_) connection_.rollback();
}

void Transaction::commit() {
  // If COMMIT throws, active_ stays true and the destructor rolls back.
  connection_.commit();
  active_ = false;
}

// ---- online backup ----

void backup(Connection& source, Connection& destination) {
  // Take the source's read lock through its busy handler: backup_step itself
  // reports a busy source at once instead of waiting.
  const bool own_read = !source.in_transaction();
  if (own_read) {
    source.exec_script("BEGIN");
    // BEGIN alone takes no lock; this first read does, and holds it until the rollback below.
    source.query_value("SELECT count(*) FROM sqlite_schema");
  }
  sqlite3_backup* job = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (job == nullptr) {
    if (own_read) source.rollback();
    fail(destination.handle(), sqlite3_errcode(destination.handle()));
  }
  // The wait is bounded by the destination's busy timeout; with 0 there is one attempt and no
  // retry.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::max(destination.busy_timeout(), std::chrono::milliseconds(0));
  int rc = SQLITE_OK;
  for (;;) {
    // -1 copies all remaining pages in one step, so success shows as SQLITE_DONE. Busy and locked
    // are temporary and tried again after 10 ms; other codes end the loop.
    rc = sqlite3_backup_step(job, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    sqlite3_sleep(10);
  }
  // Finishing is needed after a failed step too, as it frees the job; only then is the source's
  // read transaction ended.
  const int finish_rc = sqlite3_backup_finish(job);
  if (own_read) source.rollback();
  if (rc != SQLITE_DONE) {
    raise_failure(rc, std::string("Online-Sicherung fehlgeschlagen: ") + sqlite3_errstr(rc),
                  file_of(destination.handle()));
  }
  if (finish_rc != SQLITE_OK) fail(destination.handle(), finish_rc);
}

}  // namespace faehre::sqlite
