#include "platform/process_identity.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/errors.h"
#include "platform/files.h"

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

// A file of /proc; empty when it cannot be read (the process is gone).
std::string read_proc_file(const std::string& path) {
  try {
    return read_file(path);
  } catch (const PlatformError&) {
    return {};
  }
}

// The next blank-separated field of text from at, or empty at the end.
std::string_view next_field(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
  const std::size_t begin = at;
  while (at < text.size() && text[at] != ' ' && text[at] != '\n') ++at;
  return text.substr(begin, at - begin);
}

template <typename Number>
std::optional<Number> number_of(std::string_view field) {
  Number value{};
  const auto [end, problem] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (problem != std::errc() || end != field.data() + field.size() || field.empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<long long> boot_time() {
  const std::string stat = read_proc_file("/proc/stat");
  std::size_t line = 0;
  while (line < stat.size()) {
    const std::size_t end = std::min(stat.find('\n', line), stat.size());
    std::size_t at = line;
    if (next_field(std::string_view(stat).substr(0, end), at) == "btime") {
      return number_of<long long>(next_field(std::string_view(stat).substr(0, end), at));
    }
    line = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = read_proc_file(proc + "/stat");
  // The command name in parentheses may itself hold blanks and ')'.
  const auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  const std::string_view state = next_field(stat, at);
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;

  ProcessIdentity identity;
  identity.pid = pid;
  // After the state come fields 4..21; field 22 is the start in clock ticks.
  for (int field = 4; field <= 21; ++field) next_field(stat, at);
  const auto ticks = number_of<unsigned long long>(next_field(stat, at));
  const auto boot = ticks ? boot_time() : std::nullopt;
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (ticks && boot && hz > 0) {
    identity.started_at =
        static_cast<double>(*boot) + static_cast<double>(*ticks) / static_cast<double>(hz);
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc + "/exe", ec);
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
