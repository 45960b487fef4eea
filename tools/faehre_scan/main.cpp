#include <iostream>

#include "platform/memory_protection.h"
#include "tools/faehre_scan/scan_command.h"

int main(int argc, char** argv) {
  // Scans read the schedule account's password.
  faehre::platform::forbid_memory_inspection();
  return faehre::run_scan_command(argc, argv, std::cout, std::cerr);
}
