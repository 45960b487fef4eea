#pragma once
// Removing folder trees without ever following a link out of them, and
// private folders and files that are reached without following one either.

#include <filesystem>
#include <string_view>

#include "platform/fd.h"

namespace faehre::platform {

// Creates path and its missing parents; every folder made here is 0700.
void create_private_folders(const std::filesystem::path& path);

// An open folder, for work relative to it that no link swapped in meanwhile
// can redirect.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(int fd) : fd_(fd) {}
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// Opens base/relative, creating missing folders 0700 on the way. base is
// taken as it is; below it no link is followed: a link (or anything but a
// folder) in the way throws PlatformError with code ELOOP (ENOTDIR for files).
FolderHandle open_private_folder(const std::filesystem::path& base,
                                 const std::filesystem::path& relative);

// Creates the file empty with mode 0600 when it is missing; a link at the
// place is neither followed nor replaced. Throws PlatformError.
void create_private_file(const std::filesystem::path& path);

// Takes group and other rights away from a folder or regular file that is
// ours, never through a link; true when the mode changed.
bool restrict_to_owner(const std::filesystem::path& path);

// Deletes path and everything below it. Links anywhere inside are removed as
// links; their targets are never touched. path itself must be a real folder
// (a link there throws). Throws PlatformError on the first failure.
void remove_tree_without_following_links(const std::filesystem::path& path);

// rename(2) that refuses to replace an existing target.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace faehre::platform
