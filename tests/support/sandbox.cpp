/*
 * Gives each test its own folder and points the application at it. The settings are made twice: as
 * environment variables, which child programs inherit, and through direct calls for the code in
 * this process. The file helpers below also serve other test tools.
 */
#include "tests/support/sandbox.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "platform/credential_store.h"

namespace faehre::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so pattern then holds the real path.
  std::string pattern = (fs::temp_directory_path() / "kojenwacht-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Sandbox::SetUp() {
  root_ = dir_.path() / "root";
  user_dir_ = dir_.path() / "user";
  credential_file_ = dir_.path() / "credentials.json";
  fs::create_directories(root_);
  fs::create_directories(user_dir_);
  ::setenv("KOJENWACHT_ROOT", root_.c_str(), 1);
  ::setenv("LOCALAPPDATA", user_dir_.c_str(), 1);
  const auto config_dir = user_dir_ / "config";
  ::setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);
  const std::string store = "file:" + credential_file_.string();
  ::setenv("KOJENWACHT_CREDENTIAL_STORE", store.c_str(), 1);
  paths::set_root(root_);
  platform::set_default_credential_store(
      platform::make_file_credential_store(credential_file_.string()));
}

void Sandbox::TearDown() { platform::set_default_credential_store(nullptr); }

void write_text(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that cannot be opened reads as empty text, which RecordingTool::calls needs before the
// first call.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace faehre::testing
