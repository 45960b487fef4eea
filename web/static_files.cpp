/*
 * Turns a URL path into a front-end file and that file into a complete response. answer() first
 * looks among its kept answers; failing that, it decodes the path, resolves links, checks that the
 * result lies inside the root, and reads the file. The kept answers are read under a shared lock
 * and changed under an exclusive one. The resolved root is set in the constructor alone, so it is
 * read without the lock.
 */
#include "web/static_files.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "core/paths.h"
#include "core/text.h"
#include "platform/user_folders.h"
#include "web/http_message.h"

namespace faehre::web {
namespace fs = std::filesystem;

fs::path default_static_root() {
  // An empty variable counts as unset, and a relative path is taken from the current directory.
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
  // realpath() allocates its result with malloc(), so it has to go back through free().
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real) return fs::path(real.get());
  // Reached when realpath() fails, as for a path that does not exist. A client-side route names no
  // file, yet still needs a path that can be compared with the root.
  return fs::weakly_canonical(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Component-wise, so that /srv/root2 is not taken to lie inside /srv/root.
bool lies_inside(const fs::path& candidate, const fs::path& root) {
  // Compares names only, so both paths must be resolved already; a ".." left in the candidate
  // would count as an ordinary name. The root itself counts as inside.
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // trailing separator of the root
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

namespace {

std::optional<fs::path> resolved_root(const fs::path& root) {
  std::error_code ec;
  fs::path base = resolved(fs::absolute(root), ec);
  // answer() and resolve_static_file() turn the missing value into "not found".
  if (ec) return std::nullopt;
  return base;
}

// base is the root as resolved_root() gives it.
StaticLookup resolve_in(const fs::path& base, std::string_view url_path) {
  // Undecodable bytes become U+FFFD, as a browser would show them.
  std::string relative = to_valid_utf8(percent_decode(url_path));
  // Tested after decoding, since %00 becomes a NUL only then. The C calls further on would end the
  // path at it.
  if (relative.find('\0') != std::string::npos) return {StaticLookup::Outcome::bad_request, {}};
  // An absolute right-hand side would replace base in base / relative, so "//a/b" is cut to "a/b".
  // A path of slashes alone becomes empty and then names index.html.
  relative.erase(0, relative.find_first_not_of('/'));
  if (relative.empty() || relative.back() == '/') relative += "index.html";

  std::error_code ec;
  fs::path candidate = resolved(base / relative, ec);
  if (ec) return {StaticLookup::Outcome::not_found, {}};
  // Checked on the resolved path, so ".." and links count by where they lead. It comes before the
  // test for a file, so a path outside gets the same answer whether or not something exists there.
  if (!lies_inside(candidate, base)) return {StaticLookup::Outcome::forbidden, {}};

  if (!is_file(candidate)) {
    // Only the last part decides: "/bookings/7" and "/v1.2/list" get index.html, while a missing
    // "/app.css" is not found. A folder named without its final slash falls back to index.html
    // too.
    const std::string last = fs::path(relative).filename().string();
    if (last.find('.') != std::string::npos) return {StaticLookup::Outcome::not_found, {}};
    candidate = base / "index.html";
    if (!is_file(candidate)) return {StaticLookup::Outcome::not_found, {}};
  }
  return {StaticLookup::Outcome::file, candidate};
}

// Scripts must come from files of our own origin; one written inline in the page would not run.
// Inline styles and data: images are allowed.
const char* const STATIC_CSP =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; font-src 'self'; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; frame-ancestors 'none'";

// Larger files are read for each request; the front-end's are far smaller.
constexpr long long KEPT_FILE_LIMIT = 512 * 1024;
// Client-side routes all name index.html; a bound keeps made-up paths from
// filling the memory.
constexpr std::size_t KEPT_ANSWER_LIMIT = 256;

}  // namespace

StaticLookup resolve_static_file(const fs::path& root, std::string_view url_path) {
  // Resolves the root at each call, where StaticFiles uses the one it keeps.
  const auto base = resolved_root(root);
  if (!base) return {StaticLookup::Outcome::not_found, {}};
  return resolve_in(*base, url_path);
}

// The unnamed int only sets this constructor apart from the public template that calls it.
StaticFiles::StaticFiles(fs::path root, int)
    : root_(std::move(root)), store_(std::make_shared<Store>()) {
  store_->base = resolved_root(root_);
}

std::optional<fs::path> StaticFiles::base() const {
  // A root missing at the start is looked for again until it is there.
  if (store_->base) return store_->base;
  return resolved_root(root_);
}

std::optional<StaticFiles::FileIdentity> StaticFiles::identity_of(const fs::path& file) {
  struct stat st {};
  // stat() follows links, so the identity is that of the file whose bytes are sent. The change
  // time is kept beside the modification time because it also moves when the latter is set back.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{
      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
      static_cast<long long>(st.st_size),
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
      static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

std::size_t StaticFiles::kept() const {
  std::shared_lock lock(store_->lock);
  return store_->answers.size();
}

Response StaticFiles::answer(std::string_view url_path) const {
  {
    std::shared_lock lock(store_->lock);
    if (const auto found = store_->answers.find(url_path); found != store_->answers.end()) {
      // A removed file has no identity and so equals none; the request then takes the full way
      // below. The response is copied while the lock is held, as another thread may replace the
      // entry afterwards.
      if (identity_of(found->second.file) == found->second.identity) {
        return found->second.response;
      }
    }
  }
  const auto root = base();
  const StaticLookup lookup =
      root ? resolve_in(*root, url_path) : StaticLookup{StaticLookup::Outcome::not_found, {}};
  switch (lookup.outcome) {
    case StaticLookup::Outcome::forbidden:
      return plain_error(403);
    case StaticLookup::Outcome::not_found:
      return plain_error(404);
    case StaticLookup::Outcome::bad_request:
      return plain_error(400);
    case StaticLookup::Outcome::file:
      break;
  }
  // Taken before reading, so a change while reading makes the next request read again.
  const auto identity = identity_of(lookup.file);
  std::ifstream in(lookup.file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened, perhaps removed since the look-up, sets the fail bit and is
  // answered with 404.
  if (!in && !in.eof()) return plain_error(404);
  Response response;
  response.body = std::move(content);
  // index.html is checked with the server at each use, while other files may be kept for a year
  // (31536000 seconds) without asking. Changed content therefore reaches browsers only under a new
  // file name.
  const bool index = lookup.file.filename() == "index.html";
  response.headers = {
      {"Content-Type", static_content_type(lookup.file)},
      {"Content-Length", std::to_string(response.body.size())},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", STATIC_CSP},
      {"Cache-Control", index ? "no-cache" : "public, max-age=31536000, immutable"}};
  // A size that differs from the one taken before reading means the file changed meanwhile; the
  // answer is sent but not kept.
  if (identity && identity->size <= KEPT_FILE_LIMIT &&
      static_cast<long long>(response.body.size()) == identity->size) {
    std::unique_lock lock(store_->lock);
    // Looked up again because the lock was free during reading and another thread may have stored
    // this path. When the store is full, known paths are still renewed and new ones are read each
    // time.
    auto found = store_->answers.find(url_path);
    if (found != store_->answers.end()) {
      found->second = {lookup.file, *identity, response};
    } else if (store_->answers.size() < KEPT_ANSWER_LIMIT) {
      store_->answers.emplace(std::string(url_path), Kept{lookup.file, *identity, response});
    }
  }
  return response;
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
  // Case does not matter: "LOGO.PNG" is labelled image/png.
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
