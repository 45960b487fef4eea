/*
 * Writes a text report of the last error, system details, diagnostics and the end of the log, and
 * prepares a mail for it. create_error_report() opens the folder before it builds the text, so a
 * folder it cannot use stops the work early, whereas an unreadable log is merely noted in the
 * report. prepare_error_email() takes the finished file and hands it to Thunderbird as an
 * attachment, or else opens a mailto link and shows the file.
 */
#include "support/error_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "support/logging.h"

namespace faehre {
namespace fs = std::filesystem;
namespace {

// Microseconds only when there are any.
std::string iso_with_offset(TimePoint when) {
  using namespace std::chrono;
  // Fractions below a microsecond do not count: 5.0000004 s is floored to 5 s on both sides and
  // takes the short form.
  return floor<microseconds>(when) == floor<seconds>(when) ? format_local_iso(when)
                                                           : format_local_iso_microseconds(when);
}

// Strings are returned bare, since dump() would put them in quotes; numbers, arrays and objects
// appear as JSON.
std::string diagnostic_text(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  return value.dump();
}

// The last bytes of the log, read from its end so a report never loads more.
std::string log_tail(const fs::path& file) {
  // O_NOFOLLOW makes the open fail if the log file itself is a link, and O_CLOEXEC keeps the
  // descriptor from started programs.
  const platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), file.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), file.string());
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // The sizes are unsigned, so the comparison has to come before the subtraction. With a limit of
  // 100, a file of 250 bytes is read from 150 and one of 80 from 0.
  const std::size_t start = size > REPORT_LOG_TAIL_BYTES ? size - REPORT_LOG_TAIL_BYTES : 0;
  std::string out(size - start, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    // One call may deliver fewer bytes than asked for, so each round continues at start + got.
    const ssize_t n =
        ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), file.string());
    if (n == 0) break;  // shrunk meanwhile
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  // The byte offset can fall inside a UTF-8 character; its leftover bytes become the replacement
  // character U+FFFD.
  return repair_utf8(out, "\xEF\xBF\xBD");
}

}  // namespace

fs::path create_error_report(const std::string& last_error, const std::string& app_name,
                             const std::string& app_version,
                             const nlohmann::ordered_json& diagnostics) {
  const fs::path log_file = ensure_log();
  const fs::path folder = paths::ERROR_REPORT_DIR();
  // Reached without following links: a planted one must not carry the report
  // (and the log tail in it) to another place.
  platform::FolderHandle opened;
  try {
    // lexically_relative() works on the text of the paths and resolves no links, so a link in the
    // folder's path is still there for the open to detect.
    opened = platform::open_private_folder(paths::ROOT(), folder.lexically_relative(paths::ROOT()));
  } catch (const PlatformError& e) {
    if (e.code() == win_error::CANT_RESOLVE_FILENAME) {
      const std::string message = "Der Fehlerberichtsordner " + folder.string() +
                                  " oder der Protokollordner ist eine Verknüpfung; es wird kein "
                                  "Fehlerbericht geschrieben.";
      log(message, "WARNING", DEFAULT_LOG_COMPONENT);
      // Both rethrows keep the error code, so a caller can still tell a link from other failures.
      throw PlatformError(win_error::CANT_RESOLVE_FILENAME, message);
    }
    throw PlatformError(
        e.code(), std::string("Fehlerberichtsordner kann nicht angelegt werden: ") + e.what());
  }
  const TimePoint now = system_clock().now();
  const fs::path report =
      folder / ("Kojenwacht-Fehlerbericht-" + format_local(now, "%Y%m%d-%H%M%S") + ".txt");

  const std::string error_text = trim(last_error);
  std::string text = app_name + " - Fehlerbericht\n";
  text += "Erstellt: " + iso_with_offset(now) + "\n";
  text += "Version: " + (app_version.empty() ? std::string("unbekannt") : app_version) + "\n";
  text += "Betriebssystem und Laufzeit: " + platform::platform_identification() + " | " +
          platform::runtime_version() + "\n";
  text += "Hinweis: Der Bericht enthält keine Kennwörter.\n";
  text += "\nZuletzt gemeldeter Fehler:\n";
  text += error_text.empty() ? std::string("Kein einzelner Fehlertext gespeichert.") : error_text;
  if (diagnostics.is_object() && !diagnostics.empty()) {
    text += "\n\nDiagnose:";
    for (const auto& [key, value] : diagnostics.items()) {
      text += "\n" + key + ": " + diagnostic_text(value);
    }
  }
  text += "\n\nLetztes Programmprotokoll:\n";
  try {
    text += log_tail(log_file);
  } catch (const std::exception& e) {
    text += std::string("Protokoll konnte nicht gelesen werden: ") + e.what();
  }
  // The log tail is already repaired, but the error text and the diagnostics come from the caller
  // and may hold invalid bytes.
  text = repair_utf8(text, "?");
  // The log stands last, so the cut takes from it first and spares the error and the diagnostics.
  if (text.size() > MAX_BYTES) text.resize(MAX_BYTES);
  platform::write_file_atomically_in(opened, folder, report.filename().string(), text, 0600);
  return report;
}

std::optional<fs::path> find_thunderbird() {
  for (const fs::path& candidate : platform::find_program("thunderbird")) {
    // The error_code overload skips a candidate that cannot be examined instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// prepare_error_email() puts this text between single quotes, so it must not contain one itself.
std::string error_mail_body() {
  return "Guten Tag,\n\nbei Kojenwacht ist ein Problem aufgetreten. Der automatisch begrenzte "
         "Fehlerbericht ist angehängt.\n\nBitte ergänzen Sie hier kurz, was Sie gerade tun "
         "wollten.\n";
}

// A mailto link has no standard way to attach a file, so the body names the report's path.
// Encoding turns an & in that path into %26, which keeps it from starting another field.
std::string error_mailto_link(const fs::path& absolute_report) {
  constexpr std::string_view keep = "_.-~/";
  const std::string body = error_mail_body() + "\nBericht: " + absolute_report.string();
  return std::string("mailto:") + CONTACT +
         "?subject=" + platform::percent_encode(ERROR_MAIL_SUBJECT, keep) +
         "&body=" + platform::percent_encode(body, keep);
}

// True means Thunderbird was started with the report attached; false means the user has to attach
// the file shown.
bool prepare_error_email(const fs::path& report, platform::ProcessRunner& runner) {
  // A relative path would depend on the working directory and could not form a file URI.
  const fs::path absolute = fs::absolute(report).lexically_normal();
  if (const auto thunderbird = find_thunderbird()) {
    // The compose string quotes its values with '; the URI encodes any ' in the path.
    const std::string compose = std::string("to='") + CONTACT + "',subject='" + ERROR_MAIL_SUBJECT +
                                "',body='" + error_mail_body() + "',attachment='" +
                                platform::file_uri(absolute) + "'";
    runner.start_detached({thunderbird->string(), "-compose", compose});
    return true;
  }
  platform::open_url(error_mailto_link(absolute), runner);
  platform::show_file(absolute, runner);
  return false;
}

}  // namespace faehre
