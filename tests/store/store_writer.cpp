// Writer process for the store tests.
//
//   store_writer ledger <db> <rows-per-transaction>
//     Commits numbered transactions forever. Each adds rows to `ledger` and
//     sets `ledger_state.total` to their sum, so any committed state satisfies
//     sum(amount) = total and count = batch * rows. Prints "begin N" before and
//     "commit N" after transaction N, flushed, on stdout.
//   store_writer append <db> <writer-id> <count>
//     Waits for one byte (or end of file) on stdin, then commits <count>
//     single-row transactions; exits 0 when all are stored.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/database.h"

namespace {

int run_ledger(const std::string& path, int rows) {
  faehre::initialize_database(path);
  faehre::with_connection(path, [](faehre::sqlite::Connection& db) {
    db.exec_script(
        "CREATE TABLE IF NOT EXISTS ledger (id INTEGER PRIMARY KEY, batch INTEGER NOT NULL,"
        " amount INTEGER NOT NULL, filler TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS ledger_state (id INTEGER PRIMARY KEY, batch INTEGER NOT NULL,"
        " total INTEGER NOT NULL);"
        "INSERT OR IGNORE INTO ledger_state VALUES (1, 0, 0);");
  });
  // A restarted writer goes on from the last committed batch.
  const std::int64_t last = faehre::with_connection(path, [](faehre::sqlite::Connection& db) {
    return faehre::sqlite::value_integer(*db.query_value("SELECT batch FROM ledger_state"));
  });
  const std::string filler(200, 'x');
  for (std::int64_t batch = last + 1;; ++batch) {
    std::printf("begin %lld\n", static_cast<long long>(batch));
    std::fflush(stdout);
    faehre::with_connection(path, [&](faehre::sqlite::Connection& db) {
      auto insert = db.prepare("INSERT INTO ledger (batch, amount, filler) VALUES (?1, ?2, ?3)");
      std::int64_t added = 0;
      for (int i = 0; i < rows; ++i) {
        insert.bind(batch, batch + i, filler);
        insert.execute();
        added += batch + i;
      }
      db.execute("UPDATE ledger_state SET batch = ?1, total = total + ?2 WHERE id = 1", batch,
                 added);
    });
    std::printf("commit %lld\n", static_cast<long long>(batch));
    std::fflush(stdout);
  }
}

int run_append(const std::string& path, const std::string& writer, int count) {
  char go = 0;
  if (::read(STDIN_FILENO, &go, 1) < 0) return 3;
  for (int i = 0; i < count; ++i) {
    faehre::with_connection(path, [&](faehre::sqlite::Connection& db) {
      db.execute("INSERT INTO appended (writer, seq) VALUES (?1, ?2)", writer, i);
    });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "ledger" && argc == 4) return run_ledger(argv[2], std::stoi(argv[3]));
    if (mode == "append" && argc == 5) return run_append(argv[2], argv[3], std::stoi(argv[4]));
    std::cerr << "usage: store_writer ledger DB ROWS | append DB WRITER COUNT\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "store_writer: " << e.what() << "\n";
    return 1;
  }
}
