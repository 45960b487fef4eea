/*
 * Replaces whole files in one step and reads them back whole. Both public replace functions end in
 * write_atomically_at, which works relative to an open folder: it creates a temporary file there,
 * sets its mode, writes the content, flushes on request and renames. A failed write, flush or
 * rename removes the temporary file before throwing.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "base/errors.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace faehre::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw PlatformError(win_error_from_errno(err),
                      what + " " + path.string() + ": " + std::strerror(err));
}

// The process id is printed before std::hex takes effect: process 4711 with random value 0xbeef
// gives ".tmp-4711-beef".
std::string temp_suffix() {
  std::random_device rd;
  std::ostringstream out;
  out << ".tmp-" << ::getpid() << "-" << std::hex << rd();
  return out.str();
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// last.
void sync_folder(const fs::path& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

namespace {

// Writes name inside the folder open as dir_fd (AT_FDCWD: relative to the
// working folder); shown names the target in messages.
void write_atomically_at(int dir_fd, const fs::path& folder, const std::string& name,
                         std::string_view content, mode_t mode, Flush flush) {
  // The temporary name lies beside the target because rename cannot cross file systems.
  const std::string temp = name + temp_suffix();
  const fs::path shown_temp = folder / temp;
  // O_EXCL with O_NOFOLLOW: neither an existing file nor a planted link is used.
  Fd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) fail("Datei kann nicht angelegt werden:", shown_temp, errno);
  // The umask must not widen or narrow the requested mode.
  ::fchmod(fd.get(), mode);
  if (const int err = write_all(fd.get(), content); err != 0) {
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    fail("Datei kann nicht geschrieben werden:", shown_temp, err);
  }
  // The flush comes before the rename; otherwise a power loss could leave the target's name on a
  // file whose content never reached the disk.
  if (flush == Flush::to_disk && ::fsync(fd.get()) != 0) {
    // Kept aside because close and unlinkat may overwrite errno.
    int err = errno;
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    fail("Datei kann nicht gesichert werden:", shown_temp, err);
  }
  fd.reset();
  // rename replaces a link at the target itself, never what it points to.
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir_fd, temp.c_str(), 0);
    fail("Datei kann nicht ersetzt werden:", folder / name, err);
  }
  if (flush == Flush::to_disk) {
    if (dir_fd == AT_FDCWD) {
      sync_folder(folder);
    } else {
      ::fsync(dir_fd);
    }
  }
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view content, mode_t mode,
                           Flush flush) {
  // A bare name such as "a.json" has no parent path and means the working folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Opened once, so creating, renaming and flushing all happen in the same folder even if its path
  // is renamed meanwhile.
  const Fd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) fail("Ordner kann nicht geöffnet werden:", folder, errno);
  write_atomically_at(dir_fd.get(), folder, path.filename().string(), content, mode, flush);
}

void write_file_atomically_in(const FolderHandle& folder, const fs::path& shown_folder,
                              const std::string& name, std::string_view content, mode_t mode,
                              Flush flush) {
  write_atomically_at(folder.fd(), shown_folder, name, content, mode, flush);
}

// Empty data returns 0 without calling write. After a short write the loop goes on at the offset
// reached: if 6 of 10 bytes were taken, the next call offers the last 4.
int write_all(int fd, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // Without this exit a descriptor that keeps accepting nothing would loop forever.
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

std::string read_file(const fs::path& path) {
  // Plain reads: a stream costs more to set up than the small files we read.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fail("Datei kann nicht gelesen werden:", path, errno);
  struct stat st {};
  std::string text;
  // The size only saves reallocations. The loop below reads until end of file, so a file that
  // grows, or reports size 0 as those in /proc do, is still read whole.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return text;
    if (n < 0) {
      // An interrupted read delivered nothing and is simply repeated.
      if (errno == EINTR) continue;
      fail("Datei kann nicht gelesen werden:", path, errno);
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace faehre::platform
