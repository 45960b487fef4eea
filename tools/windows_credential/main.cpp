#include <iostream>

#include "platform/memory_protection.h"
#include "tools/windows_credential/credential_tool.h"

int main(int argc, char** argv) {
  // It can print a password; nobody else may read it out of memory.
  faehre::platform::forbid_memory_inspection();
  return faehre::run_windows_credential(argc, argv, std::cout, std::cerr);
}
