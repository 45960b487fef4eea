/*
 * Builds two one-line descriptions, one of the machine and one of the toolchain and libraries.
 * Both are computed afresh on each call, and a source that cannot be read costs only its own part
 * of the text.
 */
#include "platform/system_info.h"

#include <gnu/libc-version.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>

namespace faehre::platform {
namespace {

std::string os_release_name() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // Removes one pair of matching quotes: "Debian GNU/Linux" in quotes loses both. The size check
    // keeps a lone quote character from counting as its own partner.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "unbekannte Distribution";
}

}  // namespace

std::string platform_identification() {
  std::string out;
  utsname uts{};
  if (::uname(&uts) == 0) {
    out = std::string(uts.sysname) + " " + uts.release + " " + uts.version + " " + uts.machine;
  } else {
    out = "Linux";
  }
  out += "; " + os_release_name();
  struct sysinfo info {};
  if (::sysinfo(&info) == 0) {
    // totalram counts units of mem_unit bytes. Converting before the multiplication avoids integer
    // overflow; 16642998272 units of 1 byte give 15.5.
    const double gib = static_cast<double>(info.totalram) * static_cast<double>(info.mem_unit) /
                       (1024.0 * 1024.0 * 1024.0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "; %.1f GiB Arbeitsspeicher", gib);
    out += buffer;
  }
  return out;
}

std::string runtime_version() {
  std::string out = "GCC " __VERSION__;
#ifdef _GLIBCXX_RELEASE
  out += ", libstdc++ " + std::to_string(_GLIBCXX_RELEASE);
#endif
  out += ", glibc ";
  // Asked at run time, so this names the glibc actually loaded, while the parts before it were
  // fixed at compile time.
  out += ::gnu_get_libc_version();
  return out;
}

}  // namespace faehre::platform
