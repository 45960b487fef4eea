#pragma once
// Per-test sandbox: a fresh application root, per-user folder and credential
// file, so no test touches the real user's data or another test's.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace faehre::testing {

// A temporary folder removed again at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& user_dir() const { return user_dir_; }
  const std::filesystem::path& credential_file() const { return credential_file_; }

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path user_dir_;
  std::filesystem::path credential_file_;
};

// Writes content to path, creating parent folders.
void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);

}  // namespace faehre::testing
