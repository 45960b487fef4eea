// Kojenwacht-Pruefung: the headless background check.

#include <string>
#include <vector>

#include "platform/memory_protection.h"
#include "tools/kojenwacht_pruefung/worker_command.h"

int main(int argc, char** argv) {
  // The check reads the account and mailbox passwords.
  faehre::platform::forbid_memory_inspection();
  return faehre::worker::main(std::vector<std::string>(argv + 1, argv + argc));
}
