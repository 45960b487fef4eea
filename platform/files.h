#pragma once
// File writes that never leave half a file behind.

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <string_view>

namespace faehre::platform {

enum class Flush {
  to_disk,   // survives a power loss once the call returns
  to_cache,  // for short-lived files: no waiting for the disk, may be lost on a power loss
};

class FolderHandle;

// Writes to a temporary file in the same folder, flushes it and renames it over
// the target, so readers see the old or the new content, never a mix. The
// folder must exist. Private to the user unless a mode says otherwise: what we
// write holds bookings, settings and logs. Throws PlatformError on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           mode_t mode = 0600, Flush flush = Flush::to_disk);

// The same inside an open folder (see open_private_folder); shown_folder
// names it in messages.
void write_file_atomically_in(const FolderHandle& folder, const std::filesystem::path& shown_folder,
                              const std::string& name, std::string_view content, mode_t mode = 0600,
                              Flush flush = Flush::to_disk);

// Writes all of data to fd, going on after interruptions and short writes;
// 0, or the errno of the failure (EIO when nothing more could be written).
int write_all(int fd, std::string_view data);

// Whole file as bytes; throws PlatformError (1168 when missing).
std::string read_file(const std::filesystem::path& path);

}  // namespace faehre::platform
