#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw PlatformError(err == ENOENT ? PlatformError::NOT_FOUND : err,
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
