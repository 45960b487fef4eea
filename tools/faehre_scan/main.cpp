#include <iostream>

#include "tools/faehre_scan/scan_command.h"

int main(int argc, char** argv) {
  return faehre::run_scan_command(argc, argv, std::cout, std::cerr);
}
