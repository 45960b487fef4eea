// The floors of the background-check benchmark: a program that takes its
// arguments as the task runner does and returns at once. Built twice: linked
// with libstdc++ and SQLite only (the lean floor), and linked like
// Kojenwacht-Pruefung, with the same objects, shared libraries and static
// initialisers (the heavy floor).

#include <sqlite3.h>

#include <string>
#include <vector>

#ifdef FLOOR_LINKED_LIKE_WORKER
#include "tools/kojenwacht_pruefung/worker_command.h"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Taking an entry's address keeps its library in the link without running
  // any of it.
#ifdef FLOOR_LINKED_LIKE_WORKER
  int (*volatile entry)(const std::vector<std::string>&) = &faehre::worker::main;
#else
  const char* (*volatile entry)() = &sqlite3_libversion;
#endif
  static_cast<void>(entry);
  return args.empty() ? 0 : 2;
}
