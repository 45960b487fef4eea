// The floor of the idle-memory benchmark: a program linked with libstdc++ and
// SQLite only that opens a database, says so and then waits, as an idle
// server would, until its standard input closes.

#include <sqlite3.h>

#include <iostream>
#include <string>

int main() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return 1;
  }
  std::cout << "bereit" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  sqlite3_close(db);
  return 0;
}
