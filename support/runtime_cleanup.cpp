#include "support/runtime_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/json_input.h"
#include "core/paths.h"
#include "core/random_id.h"
#include "core/text.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/named_mutex.h"
#include "platform/process_identity.h"
#include "platform/user_folders.h"
#include "support/logging.h"

namespace faehre {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// These texts are more than log wording: the temporary-folder pass compares a decision's reason
// with REASON_NO_MARKER and REASON_CHANGED to choose what stays unreported.
constexpr const char* REASON_ABSENT = "Pfad existiert nicht";
constexpr const char* REASON_NOT_CHILD = "Pfad ist kein direktes Kind der freigegebenen Wurzel";
constexpr const char* REASON_LINK = "Verknüpfung oder Reparse-Point wird nicht gelöscht";
constexpr const char* REASON_NO_MARKER = "eindeutiger Kojenwacht-Eigentumsmarker fehlt";
constexpr const char* REASON_ACTIVE = "zugehörige Instanz ist noch aktiv";
constexpr const char* REASON_CHANGED = "Eigentumsmarker hat sich während der Prüfung geändert";
constexpr const char* REASON_DELETED = "inaktive Kojenwacht-Altlast";
constexpr const char* REASON_CURRENT = "aktuelle Laufzeitinstanz";

void note(const std::string& message, const char* level = "INFO") {
  try {
    log(message, level, RUNTIME_LOG_COMPONENT);
  } catch (...) {
    // Cleanup must go on even when the log cannot be written.
  }
}

// The action text picks the log level, so a failed deletion shows as ERROR while skipped and
// absent folders stay INFO.
void note_decision(const CleanupDecision& d) {
  note("Bereinigung: " + d.action + "; Pfad=" + d.path + "; Grund=" + d.reason,
       d.action == "error" ? "ERROR" : "INFO");
}

CleanupDecision decide(const fs::path& path, const char* action, const std::string& reason) {
  return CleanupDecision{path.string(), action, reason};
}

std::string utc_now_iso() { return format_utc_iso_microseconds(system_clock().now()); }

void write_marker(const fs::path& file, const ordered_json& content) {
  platform::write_file_atomically(file, content.dump(2) + "\n", 0644);
}

// A marker of a folder made just now, written in its place: nobody else can
// see it half-written there. The folder lives as long as this process and goes
// again at its end, so it is not waited for on the disk; a marker cut short
// (a crash, a power loss) only leaves the folder unclaimed, as no marker
// would, and unclaimed folders are never deleted.
void write_new_marker(const fs::path& file, const ordered_json& content) {
  const std::string text = content.dump(2) + "\n";
  const platform::Fd fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  const int err = fd.valid() ? platform::write_all(fd.get(), text) : errno;
  if (err != 0) {
    throw PlatformError(win_error_from_errno(err), "Datei kann nicht angelegt werden: " +
                                                       file.string() + ": " + std::strerror(err));
  }
}

// Markers are read only as plain files; a link in a marker's place counts as
// no marker at all.
std::optional<json> read_marker(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return std::nullopt;
  try {
    std::string text = platform::read_file(file);
    // A UTF-8 byte order mark is dropped before parsing, so a marker saved with one still counts.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // A marker is a few lines; anything larger or deeper is not ours.
    json parsed = read_json(text, "Die Markierungsdatei", 64 * 1024);
    // The callers look up keys, which needs an object; a list or a bare value is treated like a
    // missing marker.
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (...) {
    return std::nullopt;
  }
}

// A missing key or a value that is not a string counts as a mismatch instead of throwing.
bool text_is(const json& object, const char* key, std::string_view expected) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get<std::string>() == expected;
}

// Owner and kind must both match, so a work folder is not accepted where an unpacked one is
// expected. An absent marker matches nothing.
bool marker_matches(const std::optional<json>& marker, std::string_view kind) {
  return marker && text_is(*marker, "owner", RUNTIME_OWNER) && text_is(*marker, "kind", kind);
}

// A dangling link exists here, because the link itself is examined. A path whose status cannot be
// read also counts as existing, which sends it on to the stricter checks instead of reporting it
// absent.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Compares where the path really lies with where the root really lies.
bool is_direct_child(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // Named below the root itself: resolving the one folder twice tells nothing more.
  if (path.parent_path() == root) return !fs::canonical(root, ec).empty() && !ec;
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return false;
  const fs::path approved = fs::canonical(root, ec);
  return !ec && parent == approved;
}

// A status error is answered like a link, so a folder that cannot be examined is kept.
bool is_link_or_unreadable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return ec || fs::is_symlink(status);
}

bool name_starts_with(const fs::path& path, std::string_view prefix) {
  const std::string name = path.filename().string();
  return name.compare(0, prefix.size(), prefix) == 0;
}

fs::path quarantine_name(const fs::path& root) {
  return root / (QUARANTINE_PREFIX + random_hex(16));
}

// Deletes a folder whose marker has the expected kind, or says why not. Links are ruled out before
// the marker is read, since reading below a link would look into its target. Setting
// ignore_activity is for a session removing its own folder, whose marker names the process that is
// still running.
CleanupDecision marked_removal(const fs::path& path, const fs::path& root, std::string_view kind,
                               bool ignore_activity) {
  if (!exists_no_follow(path)) return decide(path, "absent", REASON_ABSENT);
  if (!is_direct_child(path, root)) return decide(path, "skipped", REASON_NOT_CHILD);
  if (is_link_or_unreadable(path)) return decide(path, "skipped", REASON_LINK);
  const auto marker = read_marker(path / ITEM_MARKER_NAME);
  if (!marker_matches(marker, kind)) return decide(path, "skipped", REASON_NO_MARKER);
  if (!ignore_activity && marker_process_is_active(*marker)) {
    return decide(path, "skipped", REASON_ACTIVE);
  }
  try {
    // Renamed first: a process that starts using the folder meanwhile either
    // lost the race before the rename or finds it gone after it.
    const fs::path quarantine = quarantine_name(root);
    platform::rename_no_replace(path, quarantine);
    // The folder may have been exchanged between the first marker check and the rename, so the
    // marker is read again under the new name. On a mismatch the folder gets its old name back.
    if (!marker_matches(read_marker(quarantine / ITEM_MARKER_NAME), kind)) {
      platform::rename_no_replace(quarantine, path);
      return decide(path, "skipped", REASON_CHANGED);
    }
    platform::remove_tree_without_following_links(quarantine);
    return decide(path, "deleted", REASON_DELETED);
  } catch (const std::exception& e) {
    // A failure becomes a decision, so one stubborn folder does not end the whole pass. If the
    // error came after the rename, the folder may still carry its quarantine name.
    return decide(path, "error", std::string("Löschen nicht möglich: ") + e.what());
  }
}

// Earlier builds unpacked into "_MEI<digits>" folders without markers; the
// digits begin with the unpacking process's number.
bool unpack_folder_may_be_in_use(const fs::path& path) {
  // The caller must have checked the prefix first; on a name shorter than the prefix, substr would
  // throw.
  const std::string digits =
      path.filename().string().substr(std::string_view(UNPACK_PREFIX).size());
  // A name that does not fit the pattern says nothing about its process, so the folder is treated
  // as in use and kept.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return true;
  // Where the process number ends within the digits is unknown, so the beginnings are tried from
  // long to short. "123456" is tried as 123456, 12345, 1234, 123 and 12. Numbers of more than nine
  // digits are passed over, which also keeps the conversion within a 32-bit pid_t.
  for (std::size_t length = digits.size(); length >= 2; --length) {
    if (length > 9) continue;  // beyond any process number
    const auto pid = static_cast<pid_t>(std::stol(digits.substr(0, length)));
    const auto identity = platform::process_identity(pid);
    if (!identity || !identity->executable) continue;
    // The extension is dropped and case is ignored, so differently written names of the same
    // program match.
    const std::string stem = casefold(identity->executable->stem().string());
    if (stem == "kojenwacht" || stem == "kojenwacht-webapp") return true;
  }
  return false;
}

// Handles unpacked folders without a marker. With no proof of ownership inside, the name, the file
// type and the process number must all speak for deletion.
CleanupDecision unmarked_removal(const fs::path& path, const fs::path& root) {
  if (!exists_no_follow(path)) return decide(path, "absent", REASON_ABSENT);
  if (!is_direct_child(path, root)) {
    return decide(path, "skipped", "Pfad ist kein direktes Kind der Kojenwacht-Wurzel");
  }
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Because the status does not follow links, a link to a directory is not a directory here and is
  // kept.
  if (!name_starts_with(path, UNPACK_PREFIX) || ec || !fs::is_directory(status)) {
    return decide(path, "skipped", "kein sicherer Entpackordner (Name, Verknüpfung oder Dateityp)");
  }
  // A folder with a marker has to pass the stricter checks of marked_removal instead.
  if (exists_no_follow(path / ITEM_MARKER_NAME)) {
    return decide(path, "skipped",
                  "Markerdatei ist vorhanden; erneute strikte Prüfung erforderlich");
  }
  if (unpack_folder_may_be_in_use(path)) {
    return decide(path, "skipped", "mögliche Kojenwacht-Entpackinstanz ist noch aktiv");
  }
  try {
    const fs::path quarantine = quarantine_name(root);
    platform::rename_no_replace(path, quarantine);
    // Looks once more after the rename: a marker written in the meantime means the folder has an
    // owner, so it goes back to its old name.
    if (exists_no_follow(quarantine / ITEM_MARKER_NAME)) {
      platform::rename_no_replace(quarantine, path);
      return decide(path, "skipped", "Marker entstand während der Prüfung; Löschung abgebrochen");
    }
    platform::remove_tree_without_following_links(quarantine);
    return decide(path, "deleted", "verwaiste Kojenwacht-Entpackung vor dem Laufzeithaken");
  } catch (const std::exception& e) {
    return decide(path, "error", std::string("Löschen nicht möglich: ") + e.what());
  }
}

void ensure_owned_root(const fs::path& root, std::string_view purpose) {
  const fs::path marker_file = root / ROOT_MARKER_NAME;
  // A marker in place means the folder is there already.
  const bool marked = exists_no_follow(marker_file);
  std::error_code ec;
  if (!marked) fs::create_directories(root, ec);
  if (ec) {
    throw PlatformError(
        win_error_from_errno(ec.value()),
        "Laufzeitordner kann nicht angelegt werden: " + root.string() + ": " + ec.message());
  }
  if (marked) {
    const auto marker = read_marker(marker_file);
    if (!marker) throw Error("Ungültiger Kojenwacht-Wurzelmarker: " + marker_file.string());
    if (!text_is(*marker, "owner", RUNTIME_OWNER) || !text_is(*marker, "purpose", purpose)) {
      throw Error("Fremder Laufzeitpfad wird nicht benutzt: " + root.string());
    }
    return;
  }
  ordered_json content;
  content["owner"] = RUNTIME_OWNER;
  content["purpose"] = purpose;
  content["created_at"] = utc_now_iso();
  write_marker(marker_file, content);
}

// The children named with one of two prefixes, each group in listing order.
// Only matching names become paths: a temp folder holds hundreds of entries of
// other programs. A folder that cannot be listed has nothing we could safely
// judge.
struct PrefixedChildren {
  std::vector<fs::path> first;
  std::vector<fs::path> second;
};

PrefixedChildren children_with_prefixes(const fs::path& folder, std::string_view first,
                                        std::string_view second = {}) {
  PrefixedChildren out;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(first)) {
      out.first.push_back(folder / name);
    } else if (!second.empty() && name.starts_with(second)) {
      out.second.push_back(folder / name);
    }
  }
  return out;
}

std::vector<fs::path> runtime_roots_in(const fs::path& product) {
  return {product / "Runtime", product / "WebAppRuntime"};
}

fs::path work_root_in(const fs::path& product) { return product / "Work"; }

// The stamp names the roots looked through, one a line; its time is when.
std::string stamp_text(const std::vector<fs::path>& roots) {
  std::string text;
  for (const auto& root : roots) text += root.string() + "\n";
  return text;
}

// The temp roots are shared with every other program and stale folders of
// ours are rare there, so a start looks through them once per interval
// unless the roots changed since the last look.
bool temp_look_due(const fs::path& stamp, const std::vector<fs::path>& roots) {
  const platform::Fd fd(::open(stamp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const TimePoint looked{std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
  const auto age = system_clock().now() - looked;
  // A stamp from the future means the clock went back: look rather than trust it.
  if (age < TimePoint::duration::zero() || age >= TEMP_LOOK_INTERVAL) return true;
  const std::string expected = stamp_text(roots);
  std::string text(expected.size() + 1, '\0');
  const ssize_t n = ::read(fd.get(), text.data(), text.size());
  return n != static_cast<ssize_t>(expected.size()) || text.compare(0, expected.size(), expected);
}

void stamp_temp_look(const fs::path& stamp, const std::vector<fs::path>& roots) {
  // Best effort: without a stamp the next start only looks again.
  const platform::Fd fd(
      ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  const std::string text = stamp_text(roots);
  if (platform::write_all(fd.get(), text) != 0) {
    static_cast<void>(::ftruncate(fd.get(), 0));
    return;
  }
  const auto since_epoch = system_clock().now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(secs.count()),
       static_cast<long>(std::chrono::nanoseconds(since_epoch - secs).count())}};
  static_cast<void>(::futimens(fd.get(), times));
}

// Compares the written paths without resolving links, so /a/./b equals /a/b. Without a second path
// nothing matches.
bool same_path(const fs::path& a, const std::optional<fs::path>& b) {
  if (!b) return false;
  return fs::absolute(a).lexically_normal() == fs::absolute(*b).lexically_normal();
}

// Describes the current process. The number, start time and executable recorded here are what
// marker_process_is_active later compares; an unknown start time is stored as null, which makes
// that comparison drop out.
ordered_json item_marker(std::string_view kind, const std::string& component) {
  const platform::ProcessIdentity self = platform::current_process_identity();
  ordered_json marker;
  marker["owner"] = RUNTIME_OWNER;
  marker["kind"] = kind;
  marker["component"] = component;
  marker["pid"] = static_cast<long long>(::getpid());
  marker["process_started_at"] =
      self.started_at ? ordered_json(*self.started_at) : ordered_json(nullptr);
  marker["executable"] = current_executable().string();
  marker["created_at"] = utc_now_iso();
  marker["token"] = random_uuid4();
  return marker;
}

// The sessions of this process; closed ones stay until exit so references
// handed out remain valid.
std::mutex session_mutex;
// Held by pointer, so references to a session stay valid when the vector grows. New sessions are
// added only when none is open, so just the last one can be open.
std::vector<std::unique_ptr<RuntimeCleanupSession>> sessions;
bool exit_hook_registered = false;

// The caller must hold session_mutex, and gets null when there is no open session.
RuntimeCleanupSession* open_session() {
  if (!sessions.empty() && !sessions.back()->closed()) return sessions.back().get();
  return nullptr;
}

}  // namespace

fs::path runtime_product_folder() { return platform::product_folder(RUNTIME_PRODUCT); }

std::vector<fs::path> owned_runtime_roots() { return runtime_roots_in(runtime_product_folder()); }

fs::path owned_work_root() { return work_root_in(runtime_product_folder()); }

// Environment values come first and empty ones are ignored. Paths are compared without regard to
// ASCII case and the first spelling wins: /tmp, /TMP and /tmp yield just /tmp.
std::vector<fs::path> system_temp_roots() {
  std::vector<fs::path> candidates;
  for (const char* name : {"TEMP", "TMP"}) {
    if (auto value = platform::get_environment(name); value && !value->empty()) {
      candidates.emplace_back(*value);
    }
  }
  candidates.push_back(platform::system_temp_folder());
  std::vector<fs::path> out;
  std::vector<std::string> seen;
  for (const auto& c : candidates) {
    const fs::path absolute = fs::absolute(c).lexically_normal();
    const std::string key = casefold_ascii(absolute.string());
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    out.push_back(absolute);
  }
  return out;
}

bool marker_process_is_active(const json& marker) {
  const auto pid_it = marker.find("pid");
  // Without a usable process number the marker cannot name a running process, so it counts as
  // inactive.
  if (pid_it == marker.end() || !pid_it->is_number_integer()) return false;
  const auto pid = pid_it->get<long long>();
  // The upper bound is the largest signed 32-bit value, so the cast to pid_t below cannot change
  // the number.
  if (pid <= 0 || pid > 0x7fffffff) return false;
  const auto identity = platform::process_identity(static_cast<pid_t>(pid));
  if (!identity) return false;
  const auto exe_it = marker.find("executable");
  // The program path is compared only when both sides know it. A missing detail does not speak
  // against the process, so in doubt the folder is kept. A different path means the number now
  // belongs to another program.
  if (exe_it != marker.end() && exe_it->is_string() && !exe_it->get<std::string>().empty() &&
      identity->executable) {
    if (casefold(exe_it->get<std::string>()) != casefold(identity->executable->string())) {
      return false;
    }
  }
  const auto start_it = marker.find("process_started_at");
  if (start_it != marker.end() && !start_it->is_null() && identity->started_at) {
    if (!start_it->is_number()) return false;
    // Tells a reused number from the original process. With the tolerance of 2 seconds, a recorded
    // start of 1000.0 matches 1001.5 but not 1003.0.
    if (std::fabs(start_it->get<double>() - *identity->started_at) > START_TIME_TOLERANCE_SECONDS) {
      return false;
    }
  }
  return true;
}

std::vector<CleanupDecision> cleanup_stale_runtime_artifacts(const StaleCleanupOptions& options) {
  std::vector<CleanupDecision> decisions;
  const auto record = [&](CleanupDecision d) {
    note_decision(d);
    decisions.push_back(std::move(d));
  };

  for (const fs::path& root : options.runtime_roots.value_or(owned_runtime_roots())) {
    ensure_owned_root(root, UNPACK_ROOT_PURPOSE);
    const auto listing = children_with_prefixes(root, UNPACK_PREFIX, QUARANTINE_PREFIX);
    for (const fs::path& child : listing.first) {
      if (same_path(child, options.current_extraction)) {
        record(decide(child, "skipped", REASON_CURRENT));
      } else if (!exists_no_follow(child / ITEM_MARKER_NAME)) {
        record(unmarked_removal(child, root));
      } else {
        record(marked_removal(child, root, UNPACK_KIND, false));
      }
    }
    for (const fs::path& child : listing.second) {
      record(marked_removal(child, root, UNPACK_KIND, false));
    }
  }

  for (const fs::path& root : options.system_temp_roots.value_or(system_temp_roots())) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (const fs::path& child : children_with_prefixes(root, UNPACK_PREFIX).first) {
      if (same_path(child, options.current_extraction)) continue;
      CleanupDecision d = marked_removal(child, root, UNPACK_KIND, false);
      // Other programs unpack here too; their folders are none of our business.
      if (d.action == "skipped" && (d.reason == REASON_NO_MARKER || d.reason == REASON_CHANGED)) {
        continue;
      }
      record(std::move(d));
    }
  }

  const fs::path work_root = options.work_root.value_or(owned_work_root());
  ensure_owned_root(work_root, WORK_ROOT_PURPOSE);
  const auto listing = children_with_prefixes(work_root, WORK_PREFIX, QUARANTINE_PREFIX);
  for (const fs::path& child : listing.first) {
    record(marked_removal(child, work_root, WORK_KIND, false));
  }
  for (const fs::path& child : listing.second) {
    record(marked_removal(child, work_root, WORK_KIND, false));
  }
  return decisions;
}

RuntimeCleanupSession::RuntimeCleanupSession(
    std::string component, fs::path work_root, fs::path work_path,
    std::vector<std::pair<std::string, std::optional<std::string>>> original,
    std::optional<fs::path> extraction_path)
    : component_(std::move(component)),
      work_root_(std::move(work_root)),
      work_path_(std::move(work_path)),
      original_environment_(std::move(original)),
      extraction_path_(std::move(extraction_path)) {}

// Stops the watchdog without restoring the environment or deleting the folder; that is left to
// close(). The join is needed because destroying a joinable std::thread terminates the program.
RuntimeCleanupSession::~RuntimeCleanupSession() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_signal_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

bool RuntimeCleanupSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Checking and starting under one lock keeps two callers from both creating a thread; assigning
// over a joinable one would terminate the program. A closed session starts no watchdog.
void RuntimeCleanupSession::arm_watchdog(double seconds) {
  std::lock_guard lock(mutex_);
  if (watchdog_.joinable() || closed_) return;
  watchdog_ = std::thread([this, seconds] { watch(seconds); });
}

void RuntimeCleanupSession::watch(double seconds) {
  // Thread names are limited to 15 bytes on Linux; the start of the name is kept.
  // Without the heap: a first allocation would give this thread an arena of its own.
  char name[16] = {};
  std::string_view(WATCHDOG_THREAD_NAME).copy(name, sizeof name - 1);
  ::pthread_setname_np(::pthread_self(), name);
  const double limit = std::max(seconds, 0.01);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(limit));
  {
    std::unique_lock lock(mutex_);
    if (stop_signal_.wait_until(lock, deadline, [this] { return stop_; })) return;
  }
  note("Gesamtlaufzeit von " + std::to_string(static_cast<long long>(seconds)) +
           " Sekunden überschritten; der festgefahrene Hintergrundlauf wird beendet und beim "
           "nächsten Start bereinigt.",
       "ERROR");
  // At once: no exit handlers, no session close; the next start cleans up.
  ::_exit(WATCHDOG_EXIT_CODE);
}

void RuntimeCleanupSession::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    stop_ = true;
  }
  stop_signal_.notify_all();
  // The watchdog ends meanwhile; waiting for it first would only add the
  // time its thread takes to wake.
  const CleanupDecision removal = marked_removal(work_path_, work_root_, WORK_KIND, true);
  if (watchdog_.joinable() && watchdog_.get_id() != std::this_thread::get_id()) watchdog_.join();
  // Only now: nothing of ours runs any more that could read them.
  for (const auto& [name, value] : original_environment_) {
    platform::set_environment(name.c_str(), value);
  }
  note_decision(removal);
}

RuntimeCleanupSession& start_runtime_cleanup(std::optional<std::string> component) {
  std::lock_guard lock(session_mutex);
  if (RuntimeCleanupSession* open = open_session()) return *open;

  std::string name = component.value_or("");
  if (name.empty()) name = current_executable().stem().string();
  if (name.empty()) name = "Kojenwacht";

  // Our programs run from their installed folder, never from an unpacked one.
  const std::optional<fs::path> extraction;

  std::unique_ptr<platform::NamedMutex> cleanup_mutex;
  try {
    cleanup_mutex = platform::NamedMutex::try_acquire(CLEANUP_MUTEX_NAME);
  } catch (...) {
    cleanup_mutex.reset();
  }
  // Resolved once: every resolution walks the folder's links again.
  const fs::path product = runtime_product_folder();
  const fs::path work_root = work_root_in(product);
  if (cleanup_mutex) {
    StaleCleanupOptions options;
    options.current_extraction = extraction;
    options.runtime_roots = runtime_roots_in(product);
    options.work_root = work_root;
    const fs::path stamp = product / TEMP_LOOK_STAMP_NAME;
    const std::vector<fs::path> temp_roots = system_temp_roots();
    const bool look_in_temp = temp_look_due(stamp, temp_roots);
    options.system_temp_roots = look_in_temp ? temp_roots : std::vector<fs::path>{};
    cleanup_stale_runtime_artifacts(options);
    if (look_in_temp) stamp_temp_look(stamp, temp_roots);
    cleanup_mutex.reset();  // held only while cleaning
  } else {
    note("Globale Altlastenprüfung ausgelassen, weil eine andere Kojenwacht-Instanz aufräumt.");
    // Else the stale cleanup has just made sure of it.
    ensure_owned_root(work_root, WORK_ROOT_PURPOSE);
  }

  const fs::path work_path =
      work_root / (WORK_PREFIX + std::to_string(::getpid()) + "-" + random_hex(16));
  // Private from the start: temporary files of this process and its children
  // land here. It must not exist yet.
  if (::mkdir(work_path.c_str(), 0700) != 0) {
    throw PlatformError(win_error_from_errno(errno),
                        "Arbeitsverzeichnis kann nicht angelegt werden: " + work_path.string());
  }
  write_new_marker(work_path / ITEM_MARKER_NAME, item_marker(WORK_KIND, name));

  std::vector<std::pair<std::string, std::optional<std::string>>> original;
  for (const char* variable : platform::TEMP_VARIABLES) {
    original.emplace_back(variable, platform::get_environment(variable));
    platform::set_environment(variable, work_path.string());
  }

  sessions.push_back(std::make_unique<RuntimeCleanupSession>(name, work_root, work_path,
                                                             std::move(original), extraction));
  if (!exit_hook_registered) {
    exit_hook_registered = true;
    std::atexit([] { finish_runtime_cleanup(); });
  }
  note("Prozesseigenes Arbeitsverzeichnis eingerichtet: " + work_path.string());
  return *sessions.back();
}

void finish_runtime_cleanup() {
  RuntimeCleanupSession* session = nullptr;
  {
    // Held just for the lookup, so waiting for the watchdog and deleting files do not block other
    // users of the list. The pointer stays valid because closed sessions are not removed.
    std::lock_guard lock(session_mutex);
    session = open_session();
  }
  if (session == nullptr) return;
  try {
    session->close();
  } catch (...) {
    // Runs at exit too; nothing may escape from here.
  }
}

// Without an open session, active stays false and the paths stay empty, while the root lists are
// filled in either case. They do not depend on the session list, so they are gathered after the
// lock is released.
RuntimeCleanupState runtime_cleanup_state() {
  RuntimeCleanupState state;
  {
    std::lock_guard lock(session_mutex);
    if (const RuntimeCleanupSession* session = open_session()) {
      state.active = true;
      state.work_path = session->work_path().string();
      if (session->extraction_path()) state.extraction_path = session->extraction_path()->string();
    }
  }
  for (const auto& root : owned_runtime_roots()) state.runtime_roots.push_back(root.string());
  for (const auto& root : system_temp_roots()) state.system_temp_roots.push_back(root.string());
  return state;
}

void write_runtime_smoke_output(const std::filesystem::path& target) {
  const RuntimeCleanupState state = runtime_cleanup_state();
  const nlohmann::ordered_json record = {{"active", state.active},
                                         {"work_path", state.work_path},
                                         {"extraction_path", state.extraction_path},
                                         {"runtime_roots", state.runtime_roots},
                                         {"system_temp_roots", state.system_temp_roots}};
  platform::write_file_atomically(target, record.dump(2, ' ', false) + "\n");
}

}  // namespace faehre
