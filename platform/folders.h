#pragma once
// Removing folder trees without ever following a link out of them.

#include <filesystem>

namespace faehre::platform {

// Deletes path and everything below it. Links anywhere inside are removed as
// links; their targets are never touched. path itself must be a real folder
// (a link there throws). Throws PlatformError on the first failure.
void remove_tree_without_following_links(const std::filesystem::path& path);

// rename(2) that refuses to replace an existing target.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace faehre::platform
