#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/errors.h"

namespace faehre::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw PlatformError(err == ENOENT ? PlatformError::NOT_FOUND : err,
                      what + " " + path.string() + ": " + std::strerror(err));
}

std::string temp_suffix() {
  std::random_device rd;
  std::ostringstream out;
  out << ".tmp-" << ::getpid() << "-" << std::hex << rd();
  return out.str();
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view content, mode_t mode,
                           Flush flush) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path temp = folder / (path.filename().string() + temp_suffix());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("Datei kann nicht angelegt werden:", temp, errno);
  // The umask must not widen or narrow the requested mode.
  ::fchmod(fd, mode);
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      fail("Datei kann nicht geschrieben werden:", temp, err);
    }
    written += static_cast<std::size_t>(n);
  }
  if (flush == Flush::to_disk && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail("Datei kann nicht gesichert werden:", temp, err);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    fail("Datei kann nicht ersetzt werden:", path, err);
  }
  if (flush == Flush::to_disk) sync_folder(folder);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Datei kann nicht gelesen werden:", path, errno ? errno : ENOENT);
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) fail("Datei kann nicht gelesen werden:", path, EIO);
  return out.str();
}

}  // namespace faehre::platform
