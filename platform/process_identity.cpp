/*
 * Builds a ProcessIdentity from /proc: the stat line tells whether the process is alive and when
 * it started, the exe link names its program. A missing process or a zombie gives nothing, while a
 * start time or program that cannot be read only leaves that field empty.
 */
#include "platform/process_identity.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

std::optional<long long> boot_time() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      long long value = 0;
      if (in >> value) return value;
      return std::nullopt;
    }
    // Skips the rest of the line, so only the first word of each line is compared with the key.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::ifstream in(proc / "stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name in parentheses may itself hold blanks and ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  rest >> state;
  if (state == "Z" || state == "X") return std::nullopt;

  ProcessIdentity identity;
  identity.pid = pid;
  // After the state come fields 4..21; field 22 is the start in clock ticks.
  std::string skip;
  // A line that ends early leaves the stream failed, so reading ticks below fails too and
  // started_at stays empty.
  for (int field = 4; field <= 21 && rest >> skip; ++field) {
  }
  unsigned long long ticks = 0;
  const auto boot = boot_time();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (rest >> ticks && boot && hz > 0) {
    // With a boot time of 1700000000, 12345 ticks and 100 ticks per second, this gives
    // 1700000123.45.
    identity.started_at =
        static_cast<double>(*boot) + static_cast<double>(ticks) / static_cast<double>(hz);
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc / "exe", ec);
  if (!ec && !exe.empty()) identity.executable = exe;
  return identity;
}

ProcessIdentity current_process_identity() {
  auto identity = process_identity(::getpid());
  if (identity) return *identity;
  // Even without a readable /proc the caller gets its own pid.
  ProcessIdentity self;
  self.pid = ::getpid();
  return self;
}

}  // namespace faehre::platform
