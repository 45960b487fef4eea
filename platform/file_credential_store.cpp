// Credentials in one JSON file. Meant for tests and the demo only: the file holds
// passwords in the clear, so it must be private to the user (mode 0600).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "platform/credential_store.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace faehre::platform {
namespace {

using nlohmann::ordered_json;

// Serialises writers of other processes; readers rely on the atomic rename.
class FileLock {
 public:
  // The lock sits on a file of its own because every save gives the data file a new inode, and a
  // lock on the old one would no longer cover the name. Closing fd_ in the destructor releases it.
  explicit FileLock(const std::string& path) {
    // Never through a link: a planted one would make us create or lock a
    // file wherever it points.
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.valid() && errno == ELOOP) {
      throw PlatformError(win_error::CANT_RESOLVE_FILENAME,
                          "Sperrdatei ist eine Verknüpfung: " + path);
    }
    // Without LOCK_NB this waits for the current holder. Each FileLock opens the file anew, so two
    // of them exclude each other within one process too, and nesting two on the same path in one
    // thread would wait forever.
    if (fd_.valid()) ::flock(fd_.get(), LOCK_EX);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  Fd fd_;
};

// Caches nothing: each call loads the file again and so sees what other processes wrote. Changes
// go through load, edit and save under a FileLock; read and list_all take no lock.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::string path) : path_(std::move(path)) {}

  std::optional<StoredCredential> read(const std::string& target) override {
    for (auto& credential : load()) {
      if (credential.target == target) return credential;
    }
    return std::nullopt;
  }

  std::vector<StoredCredential> list_all() override { return load(); }

  void write(const StoredCredential& credential) override {
    // The lock must come before load. Otherwise two writers could start from the same list, and
    // the later save would drop the entry the earlier one added.
    FileLock lock(path_ + ".lock");
    auto all = load();
    bool replaced = false;
    // No break after a match: should the file hold the target twice, both entries get the new
    // value, so read, which returns the first match, cannot find an old one.
    for (auto& existing : all) {
      if (existing.target == credential.target) {
        existing = credential;
        replaced = true;
      }
    }
    if (!replaced) all.push_back(credential);
    save(all);
  }

  bool remove(const std::string& target) override {
    FileLock lock(path_ + ".lock");
    auto all = load();
    const auto before = all.size();
    std::erase_if(all, [&](const StoredCredential& c) { return c.target == target; });
    // Nothing matched, so the file is left untouched instead of being rewritten with the same
    // content.
    if (all.size() == before) return false;
    save(all);
    return true;
  }

 private:
  // Returns the usable entries in file order. A missing file counts as an empty store, which lets
  // the first write create it; other problems with the file as a whole throw.
  std::vector<StoredCredential> load() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      throw PlatformError(
          win_error_from_errno(errno),
          "Die Anmeldedaten-Datei " + path_ + " ist nicht lesbar: " + std::strerror(errno));
    }
    // A folder has a mode too, but "readable by others" would point the user the wrong way.
    if (S_ISDIR(st.st_mode)) {
      throw PlatformError(
          win_error::INVALID_DATA,
          "Die Anmeldedaten-Datei " + path_ + " ist ein Ordner; erwartet wird eine Datei.");
    }
    // Checked before read_file opens the path, since opening a FIFO that has no writer would
    // block.
    if (!S_ISREG(st.st_mode)) {
      throw PlatformError(win_error::INVALID_DATA,
                          "Die Anmeldedaten-Datei " + path_ + " ist keine gewöhnliche Datei.");
    }
    // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves 0.
    if ((st.st_mode & 077) != 0) {
      char mode[8];
      // The mask drops the file type bits, so at most four octal digits and the terminator go into
      // the buffer.
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      throw PlatformError(win_error::ACCESS_DENIED, "Die Anmeldedaten-Datei " + path_ +
                                                        " ist für andere lesbar (Modus " + mode +
                                                        "); erlaubt ist nur 0600.");
    }
    // The file holds passwords in the clear; its text dies wiped.
    Secret text(read_file(path_));
    // With exceptions off, broken JSON comes back as a discarded value and ends in the same
    // PlatformError as a wrong structure.
    ordered_json doc = ordered_json::parse(text.view(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("credentials") ||
        !doc["credentials"].is_array()) {
      throw PlatformError(win_error::INVALID_DATA,
                          "Die Anmeldedaten-Datei " + path_ +
                              " hat kein gültiges Format (erwartet: JSON-Objekt mit "
                              "\"credentials\").");
    }
    std::vector<StoredCredential> out;
    for (const auto& item : doc["credentials"]) {
      if (!item.is_object()) continue;
      // A missing key counts as empty text, a value of another type as undecodable. So
      // {"target":"a"} loads with empty username and password, while {"target":"a","username":5}
      // is skipped.
      auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = item.find(key);
        if (it == item.end()) return std::string();
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      auto target = text_of("target");
      auto username = text_of("username");
      auto password = text_of("password");
      if (!target || !username || !password || target->empty()) continue;
      out.push_back({*target, *username, Secret(std::move(*password))});
    }
    // text_of returned copies, so the passwords still stand in the JSON tree and are wiped here,
    // those of skipped entries included. For an item that is no object, it equals item.end() and
    // nothing is touched.
    for (auto& item : doc["credentials"]) {
      const auto it = item.is_object() ? item.find("password") : item.end();
      if (it != item.end() && it->is_string()) wipe(it->get_ref<std::string&>());
    }
    return out;
  }

  // Rewrites the whole file from the list; callers hold the FileLock. Whatever load did not return
  // is gone from the file afterwards.
  void save(const std::vector<StoredCredential>& all) const {
    ordered_json list = ordered_json::array();
    for (const auto& c : all) {
      list.push_back(
          {{"target", c.target}, {"username", c.username}, {"password", c.password.view()}});
    }
    ordered_json doc = {{"credentials", std::move(list)}};
    const Secret text(doc.dump(2) + "\n");
    // Must follow dump: the text now carries the passwords, and wiping the tree earlier would
    // write wiped values to the file.
    for (auto& item : doc["credentials"]) wipe(item["password"].get_ref<std::string&>());
    write_file_atomically(path_, text.view(), 0600);
  }

  std::string path_;
};

}  // namespace

// Touches no file yet; a bad path or mode shows only at the first operation.
std::unique_ptr<CredentialStore> make_file_credential_store(const std::string& path) {
  return std::make_unique<FileCredentialStore>(path);
}

}  // namespace faehre::platform
