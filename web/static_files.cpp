#include "web/static_files.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/paths.h"
#include "core/text.h"
#include "platform/user_folders.h"
#include "web/http_message.h"

namespace faehre::web {
namespace fs = std::filesystem;

fs::path default_static_root() {
  if (const auto configured = platform::get_environment("KOJENWACHT_WEBAPP_STATIC");
      configured && !configured->empty()) {
    return fs::absolute(*configured);
  }
  return current_executable().parent_path() / "webapp_static";
}

namespace {

// Every request resolves both paths. realpath() walks the path once; the
// library's weakly_canonical() walks it several times over, for the same result
// on a path that exists.
fs::path resolved(const fs::path& path, std::error_code& ec) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real) return fs::path(real.get());
  return fs::weakly_canonical(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Component-wise, so that /srv/root2 is not taken to lie inside /srv/root.
bool lies_inside(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // trailing separator of the root
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

StaticLookup resolve_static_file(const fs::path& root, std::string_view url_path) {
  // Undecodable bytes become U+FFFD, as a browser would show them.
  std::string relative = to_valid_utf8(percent_decode(url_path));
  if (relative.find('\0') != std::string::npos) return {StaticLookup::Outcome::bad_request, {}};
  relative.erase(0, relative.find_first_not_of('/'));
  if (relative.empty() || relative.back() == '/') relative += "index.html";

  std::error_code ec;
  const fs::path base = resolved(fs::absolute(root), ec);
  if (ec) return {StaticLookup::Outcome::not_found, {}};
  fs::path candidate = resolved(base / relative, ec);
  if (ec) return {StaticLookup::Outcome::not_found, {}};
  if (!lies_inside(candidate, base)) return {StaticLookup::Outcome::forbidden, {}};

  if (!is_file(candidate)) {
    const std::string last = fs::path(relative).filename().string();
    if (last.find('.') != std::string::npos) return {StaticLookup::Outcome::not_found, {}};
    candidate = base / "index.html";
    if (!is_file(candidate)) return {StaticLookup::Outcome::not_found, {}};
  }
  return {StaticLookup::Outcome::file, candidate};
}

std::string static_content_type(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".txt", "text/plain"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".xml", "application/xml"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".avif", "image/avif"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
  }};
  const std::string extension = casefold_ascii(file.extension().string());
  std::string type = "application/octet-stream";
  for (const auto& [known, media_type] : TYPES) {
    if (extension == known) type = std::string(media_type);
  }
  if (type.starts_with("text/") || type.starts_with("application/javascript")) {
    type += "; charset=utf-8";
  }
  return type;
}

}  // namespace faehre::web
