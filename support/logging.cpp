#include "support/logging.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "support/private_files.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

// ---- call chains, captured where an exception is thrown -------------------

constexpr int MAX_FRAMES = 64;

struct ThrowTrace {
  const void* object = nullptr;
  std::array<void*, MAX_FRAMES> frames{};
  int count = 0;
};

// The last throws of the process. By the time a handler logs a failure the
// stack it came from is unwound, so it is recorded at the throw.
constexpr std::size_t TRACE_SLOTS = 32;
std::mutex trace_mutex;
std::array<ThrowTrace, TRACE_SLOTS> trace_ring;
std::size_t trace_next = 0;

void remember_throw(const void* object, void** frames, int count) {
  std::lock_guard lock(trace_mutex);
  ThrowTrace& slot = trace_ring[trace_next % TRACE_SLOTS];
  ++trace_next;
  slot.object = object;
  slot.count = count;
  std::copy(frames, frames + count, slot.frames.begin());
}

std::optional<ThrowTrace> trace_of(const void* object) {
  std::lock_guard lock(trace_mutex);
  // Newest first: an address reused by a later exception must win.
  for (std::size_t i = 0; i < TRACE_SLOTS && i < trace_next; ++i) {
    const ThrowTrace& slot = trace_ring[(trace_next - 1 - i) % TRACE_SLOTS];
    if (slot.object == object) return slot;
  }
  return std::nullopt;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "module(symbol+0x1f) [0x...]" becomes "symbol (module+0x1f)".
std::string format_frame(const char* raw) {
  const std::string text = raw;
  const auto open = text.find('(');
  const auto close = text.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return text;
  const std::string module = text.substr(0, open);
  const std::string inside = text.substr(open + 1, close - open - 1);
  const auto plus = inside.find('+');
  const std::string symbol = inside.substr(0, plus);
  const std::string offset = plus == std::string::npos ? std::string() : inside.substr(plus);
  if (symbol.empty()) return "?? (" + module + offset + ")";
  return demangle(symbol.c_str()) + " (" + module + offset + ")";
}

void append_frames(std::string& out, void* const* frames, int count) {
  std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames, count), &std::free);
  // Outermost call first.
  for (int i = count - 1; i >= 0; --i) {
    out += "\n  bei ";
    out += names ? format_frame(names.get()[i]) : std::string("??");
  }
}

std::string kind_of(const std::exception& error) {
  std::string kind = demangle(typeid(error).name());
  // std::throw_with_nested wraps the thrown type; name the type the caller threw.
  constexpr std::string_view wrapper = "std::_Nested_exception<";
  if (kind.compare(0, wrapper.size(), wrapper) == 0 && kind.back() == '>') {
    kind = kind.substr(wrapper.size(), kind.size() - wrapper.size() - 1);
  }
  return kind;
}

void describe_into(std::string& out, const std::exception& error, int depth) {
  out += kind_of(error) + ": " + error.what();
  const auto trace = trace_of(dynamic_cast<const void*>(&error));
  if (trace && trace->count > 0) {
    out += "\nAufrufkette (äußerster Aufruf zuerst):";
    append_frames(out, trace->frames.data(), trace->count);
  } else if (depth == 0) {
    // Thrown where we could not watch; the logging call's own chain is still a lead.
    std::array<void*, MAX_FRAMES> frames{};
    const int count = backtrace(frames.data(), MAX_FRAMES);
    out += "\nAufrufkette beim Protokollieren (äußerster Aufruf zuerst):";
    append_frames(out, frames.data(), count);
  }
  const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  if (nested == nullptr || !nested->nested_ptr() || depth >= 16) return;
  out += "\nUrsache: ";
  try {
    std::rethrow_exception(nested->nested_ptr());
  } catch (const std::exception& cause) {
    describe_into(out, cause, depth + 1);
  } catch (...) {
    out += "unbekannte Ausnahme";
  }
}

// ---- the line -----------------------------------------------------------------

std::shared_mutex log_mutex;

// Length of a line boundary at i, 0 when there is none.
std::size_t line_break_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) return 1;
  const std::string_view rest = text.substr(i);
  if (rest.substr(0, 2) == "\xC2\x85") return 2;  // NEL
  if (rest.substr(0, 3) == "\xE2\x80\xA8" || rest.substr(0, 3) == "\xE2\x80\xA9")
    return 3;  // LS, PS
  return 0;
}

// White space as Unicode counts it, at position i from the front.
std::size_t space_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  static constexpr std::array<std::string_view, 19> wide = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view w : wide) {
    if (text.substr(i, w.size()) == w) return w.size();
  }
  return 0;
}

std::string strip_unicode_space(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over one character and see whether it is white space.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    const std::size_t n = space_at(text, start);
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw PlatformError(win_error_from_errno(err),
                      what + " " + path.string() + ": " + std::strerror(err));
}

bool must_begin_anew(const struct stat& st, std::size_t line_length) {
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (system_clock().now() - modified >= MAX_AGE) return true;
  return static_cast<std::size_t>(st.st_size) + line_length > MAX_BYTES;
}

// The log file stays open between lines: opening and closing it for every
// line cost more than the line itself once a server logs each request. It is
// opened anew when the path changes or the file there is no longer the one we
// hold (removed or replaced). Guarded by log_mutex.
struct OpenLog {
  fs::path path;
  platform::Fd fd;
  dev_t device = 0;
  ino_t inode = 0;

  void close() { fd.reset(); }
};
OpenLog open_log;
// The place we refused to log through, said once on the console.
fs::path refused_place;

// A link where the log or its folder belongs would send our lines (and the
// truncation of a new day) wherever it points: we go on without the log.
void refuse_link(const fs::path& place) {
  open_log.close();
  if (refused_place == place) return;
  refused_place = place;
  std::fprintf(stderr,
               "Kojenwacht: %s ist eine Verknüpfung; das Programmprotokoll wird nicht "
               "geschrieben, solange sie dort liegt.\n",
               place.c_str());
}

// Opens the log file below the root without following a link, or -1 after
// refusing one.
int open_log_file(const fs::path& file, bool anew) {
  // A copy: set_root may replace the root meanwhile.
  const fs::path root = paths::ROOT();  // NOLINT(performance-unnecessary-copy-initialization)
  platform::FolderHandle folder;
  try {
    folder = platform::open_private_folder(root, file.parent_path().lexically_relative(root));
  } catch (const PlatformError& e) {
    if (e.code() != win_error::CANT_RESOLVE_FILENAME) {
      throw PlatformError(e.code(), std::string("Protokollordner nicht nutzbar: ") + e.what());
    }
    refuse_link(file.parent_path());
    return -1;
  }
  // Appending also after another program has begun the file anew.
  const int fd =
      ::openat(folder.fd(), file.filename().c_str(),
               O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | O_NOFOLLOW | (anew ? O_TRUNC : 0), 0600);
  if (fd < 0 && errno == ELOOP) {
    refuse_link(file);
    return -1;
  }
  if (fd < 0) fail("Protokolldatei kann nicht geöffnet werden:", file, errno);
  return fd;
}

// What lstat() says of the log's place.
struct LogPlace {
  struct stat st {};
  bool present = false;
  int error = 0;
};

LogPlace look_at(const fs::path& file) {
  LogPlace place;
  // lstat: a link put in the file's place is seen as a link, never followed.
  place.present = ::lstat(file.c_str(), &place.st) == 0;
  place.error = place.present ? 0 : errno;
  return place;
}

// Unreadable metadata: begin anew, as for an old or full file.
bool begins_anew(const LogPlace& place, std::size_t line_length) {
  return place.present ? must_begin_anew(place.st, line_length) : place.error != ENOENT;
}

// The file we hold is still the one in its place, young and not full: the
// line goes in beside other threads doing the same, as O_APPEND keeps lines
// whole against each other. False leaves it to the exclusive way.
bool append_to_held(const fs::path& file, const LogPlace& place, const std::string& line) {
  std::shared_lock lock(log_mutex);
  if (!open_log.fd.valid() || !place.present || S_ISLNK(place.st.st_mode) ||
      open_log.path.native() != file.native() || place.st.st_dev != open_log.device ||
      place.st.st_ino != open_log.inode || begins_anew(place, line.size())) {
    return false;
  }
  const int err = platform::write_all(open_log.fd.get(), line);
  if (err == 0) return true;
  lock.unlock();
  {
    std::lock_guard exclusive(log_mutex);
    if (open_log.device == place.st.st_dev && open_log.inode == place.st.st_ino) open_log.close();
  }
  fail("Protokolldatei kann nicht geschrieben werden:", file, err);
}

void write_line(const std::string& line) {
  const fs::path file = paths::LOG_PATH();
  // Looked at before any lock, so that threads logging at once do not wait
  // for each other's walk along the path.
  LogPlace place = look_at(file);
  if (append_to_held(file, place, line)) return;
  std::lock_guard lock(log_mutex);
  // Another thread may have begun the file anew or opened it meanwhile.
  place = look_at(file);
  const bool anew = begins_anew(place, line.size());
  const struct stat& st = place.st;
  const bool present = place.present;
  if (present && S_ISLNK(st.st_mode)) {
    refuse_link(file);
    return;
  }
  if (open_log.fd.valid() && (!present || open_log.path != file || st.st_dev != open_log.device ||
                              st.st_ino != open_log.inode)) {
    open_log.close();
  }
  if (!open_log.fd.valid()) {
    const int fd = open_log_file(file, anew);
    if (fd < 0) return;
    refused_place.clear();
    struct stat opened {};
    ::fstat(fd, &opened);
    open_log = {file, platform::Fd(fd), opened.st_dev, opened.st_ino};
  } else if (anew && ::ftruncate(open_log.fd.get(), 0) != 0) {
    const int err = errno;
    open_log.close();
    fail("Protokolldatei kann nicht geschrieben werden:", file, err);
  }
  if (const int err = platform::write_all(open_log.fd.get(), line); err != 0) {
    open_log.close();
    fail("Protokolldatei kann nicht geschrieben werden:", file, err);
  }
}

}  // namespace

std::string clean_log_message(std::string_view message) {
  std::string without_nul;
  without_nul.reserve(message.size());
  for (char c : message) {
    if (c != '\0') without_nul += c;
  }
  const std::string text = repair_utf8(without_nul, "?");
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = line_break_at(text, i); n > 0) {
      joined += ' ';
      i += n;
    } else {
      joined += text[i++];
    }
  }
  return strip_unicode_space(joined);
}

namespace {

// Lines of the same second share their time text: formatting it consults the
// time zone rules every time, which a server logging each request feels. Only
// plain arrays: the cache outlives nothing it needs, so exit handlers that log
// after the thread's own objects are gone still find it intact.
std::string line_time(TimePoint now) {
  struct Cache {
    std::time_t second = -1;
    std::array<char, 64> zone{};  // TZ as it was, "\n" for unset
    std::array<char, 40> text{};
    std::size_t length = 0;
  };
  static_assert(std::is_trivially_destructible_v<Cache>);
  thread_local Cache cache;
  const std::time_t this_second = std::chrono::system_clock::to_time_t(now);
  const char* tz = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): only read
  const std::string_view zone = tz != nullptr ? tz : "\n";
  if (zone.size() < cache.zone.size() && this_second == cache.second && cache.length > 0 &&
      zone == std::string_view(cache.zone.data())) {
    return std::string(cache.text.data(), cache.length);
  }
  std::string text = format_local(now, "%Y-%m-%d %H:%M:%S%z");
  if (zone.size() < cache.zone.size() && text.size() <= cache.text.size()) {
    cache.second = this_second;
    cache.zone.fill('\0');
    zone.copy(cache.zone.data(), zone.size());
    text.copy(cache.text.data(), text.size());
    cache.length = text.size();
  }
  return text;
}

}  // namespace

void log(std::string_view message, std::string_view level, std::string_view component) {
  std::string name = upper_ascii(level);
  if (name.size() < 7) name.resize(7, ' ');
  std::string line = line_time(system_clock().now()) + " | " + name + " | " +
                     repair_utf8(component, "?") + " | " + clean_log_message(message) + "\n";
  if (line.size() > MAX_BYTES) {
    line.resize(MAX_BYTES - 1);
    line += '\n';
  }
  write_line(line);
}

std::string describe_exception(const std::exception& error) {
  std::string out;
  describe_into(out, error, 0);
  return out;
}

void log_exception(const std::exception& error, std::string_view component) {
  log(describe_exception(error), "ERROR", component);
}

void log_exception(std::exception_ptr error, std::string_view component) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_exception(e, component);
  } catch (...) {
    log("unbekannte Ausnahme", "ERROR", component);
  }
}

fs::path ensure_log() {
  log("Programmprotokoll gestartet oder fortgesetzt.", "INFO", DEFAULT_LOG_COMPONENT);
  restrict_private_files_once();
  return paths::LOG_PATH();
}

}  // namespace faehre

// Every throw of the process passes here first, so the call chain is known
// when the failure is logged later.
namespace {
[[gnu::always_inline]] inline void remember_this_throw(void* object) {
  std::array<void*, faehre::MAX_FRAMES> frames{};
  const int count = backtrace(frames.data(), faehre::MAX_FRAMES);
  // Frame 0 is the hook itself.
  if (count > 1) faehre::remember_throw(object, frames.data() + 1, count - 1);
}
}  // namespace

namespace __cxxabiv1 {
// Where the C++ runtime is a shared library: this definition comes first in
// the dynamic lookup, and the real function comes next (the runtime, or a
// sanitizer in front of it). Weak, so that a program with the runtime linked
// in keeps the runtime's own and takes the wrapper below instead.
extern "C" [[gnu::weak]] void __cxa_throw(void* object, std::type_info* type,
                                          void (*destroy)(void*)) {
  remember_this_throw(object);
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (real == nullptr) std::abort();
  real(object, type, destroy);
  __builtin_unreachable();
}

// Where the runtime is linked in, the link redirects every throw here
// (--wrap=__cxa_throw); the runtime's own function is then __real___cxa_throw.
// The linker gives both names.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" [[gnu::weak]] void __real___cxa_throw(void* object, std::type_info* type,
                                                 void (*destroy)(void*));
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  remember_this_throw(object);
  if (__real___cxa_throw == nullptr) std::abort();
  __real___cxa_throw(object, type, destroy);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
