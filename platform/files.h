#pragma once
// File writes that never leave half a file behind.

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <string_view>

namespace faehre::platform {

// Writes to a temporary file in the same folder, flushes it to disk and renames
// it over the target, so readers see the old or the new content, never a mix.
// The folder must exist. Throws PlatformError on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           mode_t mode = 0644);

// Whole file as bytes; throws PlatformError (1168 when missing).
std::string read_file(const std::filesystem::path& path);

}  // namespace faehre::platform
