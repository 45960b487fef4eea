/*
 * Reaches the desktop through external programs (xdg-open, dbus-send and notify-send), started
 * through the ProcessRunner the caller hands in. The functions keep no state and read the
 * environment anew on each call. The PATH search decides whether dbus-send or notify-send is tried
 * at all, and the percent encoder turns paths into the URIs used for both the file manager request
 * and the folder fallback.
 */
#include "platform/shell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/user_folders.h"

namespace faehre::platform {
namespace fs = std::filesystem;

std::vector<fs::path> find_program(std::string_view name) {
  std::vector<fs::path> found;
  if (name.empty() || name.find('/') != std::string_view::npos) return found;
  const std::string path = get_environment("PATH").value_or("");
  std::size_t begin = 0;
  // The <= gives the entry after a trailing colon its turn as well. With "/bin::/usr/bin" (14
  // characters) begin takes the values 0, 5, 6 and then 15, which ends the loop.
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(begin, end - begin);
    begin = end + 1;
    if (folder.empty()) continue;  // an empty entry would mean "here"; never search there
    const fs::path candidate = fs::path(folder) / std::string(name);
    std::error_code ec;
    // access() alone would also accept a directory with search permission. The error_code overload
    // keeps an unreadable folder from throwing.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      found.push_back(fs::absolute(candidate).lexically_normal());
    }
  }
  return found;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       keep.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      char buffer[4];
      // Going through unsigned char keeps the value at two hex digits where char is signed: "ä" in
      // UTF-8 becomes "%C3%A4". The buffer holds those three characters per byte and the
      // terminator.
      std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned>(b));
      out += buffer;
    }
  }
  return out;
}

std::string file_uri(const fs::path& absolute_path) {
  return "file://" + percent_encode(absolute_path.string(), "-._~/");
}

void open_url(const std::string& url, ProcessRunner& runner) {
  runner.start_detached({"xdg-open", url});
}

void show_file(const fs::path& file, ProcessRunner& runner) {
  const fs::path absolute = fs::absolute(file).lexically_normal();
  const bool has_bus = get_environment("DBUS_SESSION_BUS_ADDRESS").has_value() ||
                       get_environment("XDG_RUNTIME_DIR").has_value();
  if (has_bus && !find_program("dbus-send").empty()) {
    try {
      const RunResult result =
          runner.run({"dbus-send", "--session", "--print-reply",
                      "--dest=org.freedesktop.FileManager1", "--type=method_call",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + file_uri(absolute), "string:"},
                     std::chrono::seconds(5));
      // --print-reply makes dbus-send wait for the answer, so exit code 0 means the call was
      // answered without an error.
      if (!result.timed_out && result.exit_code == 0) return;
    } catch (const std::exception&) {
      // No file manager on the bus: the folder is the next best thing.
    }
  }
  open_url(file_uri(absolute.parent_path()), runner);
}

bool show_information(const std::string& title, const std::string& text, ProcessRunner& runner) {
  const auto bus = get_environment("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || bus->empty() || find_program("notify-send").empty()) return false;
  try {
    const RunResult result = runner.run(
        {"notify-send", "--app-name=Kojenwacht", "--icon=dialog-information", title, text},
        std::chrono::seconds(10));
    return !result.timed_out && result.exit_code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace faehre::platform
