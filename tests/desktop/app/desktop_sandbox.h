/*
 * Steers this process, and child programs that inherit its environment, into one temporary folder
 * by way of environment variables, the paths root and the default credential store. Code under
 * test must look these up after the object is made. Because the settings belong to the whole
 * process, two sandboxes cannot be used side by side.
 */
#pragma once
// A fresh application root, per-user folder, runtime folder and credential
// file for one Qt test function.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "core/paths.h"
#include "platform/credential_store.h"
#include "tests/support/sandbox.h"

namespace faehre::testing {

class DesktopSandbox {
 public:
  DesktopSandbox() {
    root_ = dir_.path() / "root";
    user_ = dir_.path() / "user";
    runtime_ = dir_.path() / "run";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(user_);
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    ::setenv("KOJENWACHT_ROOT", root_.c_str(), 1);
    ::setenv("LOCALAPPDATA", user_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (user_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    const std::string store = "file:" + (dir_.path() / "credentials.json").string();
    ::setenv("KOJENWACHT_CREDENTIAL_STORE", store.c_str(), 1);
    paths::set_root(root_);
    platform::set_default_credential_store(
        platform::make_file_credential_store((dir_.path() / "credentials.json").string()));
  }
  // Takes back the credential store alone; the variables and the root keep their values until the
  // next sandbox sets them.
  ~DesktopSandbox() { platform::set_default_credential_store(nullptr); }
  // A copy's destructor would reset the store while the first object is still in use.
  DesktopSandbox(const DesktopSandbox&) = delete;
  DesktopSandbox& operator=(const DesktopSandbox&) = delete;

  const std::filesystem::path& folder() const { return dir_.path(); }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& runtime() const { return runtime_; }
  std::filesystem::path log_file() const { return root_ / "logs" / "Kojenwacht.log"; }

 private:
  TempDir dir_;
  std::filesystem::path root_, user_, runtime_;
};

}  // namespace faehre::testing
