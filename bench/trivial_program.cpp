// The floor of the background-check benchmark: a program linked like
// Kojenwacht-Pruefung (same objects, same shared libraries, same static
// initialisers) that returns at once.

#include "tools/kojenwacht_pruefung/worker_command.h"

int main() {
  // Taking the entry's address keeps the worker and everything it needs in
  // the link without running any of it.
  int (*volatile entry)(const std::vector<std::string>&) = &faehre::worker::main;
  static_cast<void>(entry);
  return 0;
}
