#pragma once
// Facts about the machine for error reports.

#include <string>

namespace faehre::platform {

// Kernel (system, release, build, machine), distribution and memory, e.g.
// "Linux 6.1.0-18-amd64 #1 SMP ... x86_64; Debian GNU/Linux 12 (bookworm); 15.5 GiB RAM".
std::string platform_identification();

// Compiler, C++ library and C library the program was built with and runs on.
std::string runtime_version();

}  // namespace faehre::platform
