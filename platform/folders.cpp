/*
 * Creates, opens, tightens and deletes private folders and files. Work below a starting folder
 * goes through descriptors, one path component at a time, so a name swapped for a link cannot
 * redirect it: open_private_folder walks down that way, and empty_folder deletes that way for
 * remove_tree_without_following_links. System errors that stop the work become a PlatformError
 * naming the path, whereas restrict_to_owner answers with its bool alone.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/errors.h"

namespace faehre::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw PlatformError(win_error_from_errno(err), what + " " + path + ": " + std::strerror(err));
}

// Empties the folder open as dir_fd; works on descriptors only, so a folder
// swapped for a link meanwhile is refused by O_NOFOLLOW instead of followed.
void empty_folder(int dir_fd, const std::string& shown) {
  // closedir closes the descriptor it was given, but dir_fd belongs to the caller and is still
  // needed for the entries, so the listing runs on a duplicate.
  Fd list_fd(::dup(dir_fd));
  if (!list_fd.valid()) fail("Ordner kann nicht gelesen werden:", shown, errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(list_fd.get()), ::closedir);
  if (!dir) fail("Ordner kann nicht gelesen werden:", shown, errno);
  // Only now, since a failed fdopendir leaves the descriptor with list_fd, which then closes it.
  list_fd.release();  // closedir closes it now
  while (true) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) fail("Ordner kann nicht gelesen werden:", shown, errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = shown + "/" + name;
    struct stat st {};
    // The entry itself is examined, not a link's target. A link to a folder is therefore no folder
    // here and is unlinked below like a file.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail("Eintrag kann nicht geprüft werden:", child, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      Fd child_fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child_fd.valid()) fail("Ordner kann nicht geöffnet werden:", child, errno);
      // The child must be empty before unlinkat with AT_REMOVEDIR can succeed.
      empty_folder(child_fd.get(), child);
      child_fd.reset();
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        fail("Ordner kann nicht gelöscht werden:", child, errno);
      }
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      fail("Datei kann nicht gelöscht werden:", child, errno);
    }
  }
}

}  // namespace

// Parents come first: for "/a/b" with neither present, the recursion makes "/a", then "/a/b". It
// ends at an existing folder or an empty path; the root, being its own parent, is turned into an
// empty one.
void create_private_folders(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  create_private_folders(path.parent_path() == path ? fs::path() : path.parent_path());
  // EEXIST is accepted because another process may have created the folder since the check above.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    fail("Ordner kann nicht angelegt werden:", path.string(), errno);
  }
}

FolderHandle open_private_folder(const fs::path& base, const fs::path& relative) {
  create_private_folders(base);
  FolderHandle folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0) fail("Ordner kann nicht geöffnet werden:", base.string(), errno);
  fs::path shown = base;
  // Each round creates and opens one component relative to the folder opened before. For "a/b"
  // that is a below base, then b below a.
  for (const fs::path& part : relative) {
    // A trailing slash yields an empty last component.
    if (part.empty() || part == ".") continue;
    shown /= part;
    if (part == "..") fail("Ordner liegt nicht unterhalb von", base.string(), EINVAL);
    if (::mkdirat(folder.fd(), part.c_str(), 0700) != 0 && errno != EEXIST) {
      fail("Ordner kann nicht angelegt werden:", shown.string(), errno);
    }
    FolderHandle next(
        ::openat(folder.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd() < 0) {
      // Saved before fstatat can overwrite it.
      const int err = errno;
      struct stat st {};
      // For a link, opening with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR just as for a plain
      // file, so the entry is looked at again to name the real cause.
      const bool link = ::fstatat(folder.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      if (link || err == ELOOP) {
        throw PlatformError(win_error::CANT_RESOLVE_FILENAME,
                            "Ordner ist eine Verknüpfung: " + shown.string());
      }
      fail("Ordner kann nicht geöffnet werden:", shown.string(), err);
    }
    // The move closes the parent's descriptor, so only the deepest folder stays open.
    folder = std::move(next);
  }
  return folder;
}

void create_private_file(const fs::path& path) {
  if (Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
          .valid()) {
    return;
  }
  // errno still comes from open: the temporary Fd holds -1 in this case, and its destructor then
  // calls no close.
  if (errno == EEXIST) return;  // a file (or link) of that name stays as it is
  fail("Datei kann nicht angelegt werden:", path.string(), errno);
}

// False covers both "nothing to do" and "not possible": a missing or unreadable path, a link,
// another owner, or a mode that is already private.
bool restrict_to_owner(const fs::path& path) {
  // O_NONBLOCK: opening a planted FIFO must not hang us.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
      st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    // Owner and special bits stay, the rest goes: 0755 becomes 0700 and 0640 becomes 0600. Using
    // the descriptor changes the very file that was checked.
    return ::fchmod(fd.get(), st.st_mode & 07700) == 0;
  }
  return false;
}

void remove_tree_without_following_links(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fail("Ordner kann nicht geöffnet werden:", path.string(), errno);
  empty_folder(fd.get(), path.string());
  fd.reset();
  // This step goes by path again, but rmdir refuses a link and a folder that is not empty.
  if (::rmdir(path.c_str()) != 0) fail("Ordner kann nicht gelöscht werden:", path.string(), errno);
}

// The kernel checks and renames in one step, so no target can appear in between; an existing one
// gives EEXIST.
void rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    fail("Umbenennen nicht möglich:", from.string(), errno);
  }
}

}  // namespace faehre::platform
