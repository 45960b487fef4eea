#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.h"

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw PlatformError(win_error_from_errno(err),
                      what + " " + path + ": " + std::strerror(err));
}

// Empties the folder open as dir_fd; works on descriptors only, so a folder
// swapped for a link meanwhile is refused by O_NOFOLLOW instead of followed.
void empty_folder(int dir_fd, const std::string& shown) {
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) fail("Ordner kann nicht gelesen werden:", shown, errno);
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(list_fd);
    fail("Ordner kann nicht gelesen werden:", shown, err);
  }
  try {
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) fail("Ordner kann nicht gelesen werden:", shown, errno);
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = shown + "/" + name;
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fail("Eintrag kann nicht geprüft werden:", child, errno);
      }
      if (S_ISDIR(st.st_mode)) {
        const int child_fd =
            ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child_fd < 0) fail("Ordner kann nicht geöffnet werden:", child, errno);
        try {
          empty_folder(child_fd, child);
        } catch (...) {
          ::close(child_fd);
          throw;
        }
        ::close(child_fd);
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
          fail("Ordner kann nicht gelöscht werden:", child, errno);
        }
      } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
        fail("Datei kann nicht gelöscht werden:", child, errno);
      }
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void create_private_folders(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  create_private_folders(path.parent_path() == path ? fs::path() : path.parent_path());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    fail("Ordner kann nicht angelegt werden:", path.string(), errno);
  }
}

FolderHandle open_private_folder(const fs::path& base, const fs::path& relative) {
  create_private_folders(base);
  FolderHandle folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0) fail("Ordner kann nicht geöffnet werden:", base.string(), errno);
  fs::path shown = base;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    shown /= part;
    if (part == "..") fail("Ordner liegt nicht unterhalb von", base.string(), EINVAL);
    if (::mkdirat(folder.fd(), part.c_str(), 0700) != 0 && errno != EEXIST) {
      fail("Ordner kann nicht angelegt werden:", shown.string(), errno);
    }
    FolderHandle next(
        ::openat(folder.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd() < 0) {
      const int err = errno;
      struct stat st {};
      const bool link = ::fstatat(folder.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      if (link || err == ELOOP) {
        throw PlatformError(win_error::CANT_RESOLVE_FILENAME, "Ordner ist eine Verknüpfung: " + shown.string());
      }
      fail("Ordner kann nicht geöffnet werden:", shown.string(), err);
    }
    folder = std::move(next);
  }
  return folder;
}

void create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EEXIST) return;  // a file (or link) of that name stays as it is
  fail("Datei kann nicht angelegt werden:", path.string(), errno);
}

bool restrict_to_owner(const fs::path& path) {
  // O_NONBLOCK: opening a planted FIFO must not hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool changed = false;
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
      st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    changed = ::fchmod(fd, st.st_mode & 07700) == 0;
  }
  ::close(fd);
  return changed;
}

void remove_tree_without_following_links(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("Ordner kann nicht geöffnet werden:", path.string(), errno);
  try {
    empty_folder(fd, path.string());
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (::rmdir(path.c_str()) != 0) fail("Ordner kann nicht gelöscht werden:", path.string(), errno);
}

void rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    fail("Umbenennen nicht möglich:", from.string(), errno);
  }
}

}  // namespace faehre::platform
