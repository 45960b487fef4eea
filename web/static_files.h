#pragma once
// The front-end's files: where they live, which file a path names, and how
// each is labelled.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace faehre::web {

// KOJENWACHT_WEBAPP_STATIC when set (development runs, tests), else the folder
// webapp_static beside the running program.
std::filesystem::path default_static_root();

struct StaticLookup {
  enum class Outcome { file, forbidden, not_found, bad_request } outcome = Outcome::not_found;
  std::filesystem::path file;  // absolute, links resolved; set for Outcome::file
};

// Maps a URL path (still percent-encoded, without query) to a file inside
// root. Never leaves the root; paths without a full stop in their last part
// fall back to index.html (client-side routes of the single-page front-end).
StaticLookup resolve_static_file(const std::filesystem::path& root, std::string_view url_path);

// Media type with "; charset=utf-8" for text; unknown extensions are
// application/octet-stream.
std::string static_content_type(const std::filesystem::path& file);

}  // namespace faehre::web
