#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/errors.h"

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw PlatformError(win_error_from_errno(err),
                      what + " " + path.string() + ": " + std::strerror(err));
}

// A folder only this user can enter. Not TMPDIR: our processes point that at
// their own work folders, and every process must find the same lock files.
fs::path private_fallback_folder() {
  const fs::path folder = fs::path("/tmp") / ("kojenwacht-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    fail("Sperrordner kann nicht angelegt werden:", folder, errno);
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) fail("Sperrordner nicht lesbar:", folder, errno);
  // Someone else may have planted the name in the shared /tmp.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    fail("Sperrordner gehört nicht diesem Benutzer:", folder, EPERM);
  }
  return folder;
}

fs::path lock_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) return runtime;
  }
  return private_fallback_folder();
}

}  // namespace

std::string lock_file_name(std::string_view name) {
  constexpr std::string_view local = "Local\\";
  if (name.substr(0, local.size()) == local) name.remove_prefix(local.size());
  std::string out = "kojenwacht-";
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out + ".lock";
}

NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::try_acquire(std::string_view name) {
  const fs::path path = lock_folder() / lock_file_name(name);
  // The file stays: unlinking it would let a later opener lock a fresh inode
  // while an older holder still locks the removed one.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) fail("Sperrdatei kann nicht geöffnet werden:", path, errno);
  // flock belongs to the open file description, so a second open in this same
  // process is refused too, as a second CreateMutex would report "exists".
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return nullptr;
    fail("Sperrdatei kann nicht gesperrt werden:", path, errno);
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd.release()));
}

}  // namespace faehre::platform
