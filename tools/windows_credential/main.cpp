#include <iostream>

#include "tools/windows_credential/credential_tool.h"

int main(int argc, char** argv) {
  return faehre::run_windows_credential(argc, argv, std::cout, std::cerr);
}
