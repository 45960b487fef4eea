#pragma once
// The front-end's files: where they live, which file a path names, and how
// each is labelled.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "web/http_message.h"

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

// The front-end's files as answers. The root is resolved once; small files
// are kept in memory with their headers, each checked against the file's
// identity, size and times before it is sent again, so a changed or removed
// file is read anew. Copies share one store.
class StaticFiles {
 public:
  // Implicit, so a root path stands for its files.
  template <class Root>
  requires std::is_constructible_v<std::filesystem::path, const Root&> StaticFiles(const Root& root)
      : StaticFiles(std::filesystem::path(root), 0) {}

  const std::filesystem::path& root() const { return root_; }

  // The answer to a GET of url_path (still percent-encoded, without query).
  Response answer(std::string_view url_path) const;

  // Answers kept in memory.
  std::size_t kept() const;

 private:
  StaticFiles(std::filesystem::path root, int);

  struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    long long size = 0, modified_ns = 0, changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  struct Kept {
    std::filesystem::path file;
    FileIdentity identity;
    Response response;
  };
  struct Store {
    std::optional<std::filesystem::path> base;  // the resolved root, once it resolved
    mutable std::shared_mutex lock;
    std::map<std::string, Kept, std::less<>> answers;
  };

  static std::optional<FileIdentity> identity_of(const std::filesystem::path& file);
  std::optional<std::filesystem::path> base() const;

  std::filesystem::path root_;
  std::shared_ptr<Store> store_;
};

}  // namespace faehre::web
