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

// Writes to a temporary file in the same folder, flushes it and renames it over
// the target, so readers see the old or the new content, never a mix. The
// folder must exist. Throws PlatformError on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           mode_t mode = 0644, Flush flush = Flush::to_disk);

// Whole file as bytes; throws PlatformError (1168 when missing).
std::string read_file(const std::filesystem::path& path);

}  // namespace faehre::platform
