#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "base/errors.h"
#include "platform/files.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

class ErrorCodes : public testing::Sandbox {};

// Real refusals of the system, so the errno each one raises is the system's own.
TEST_F(ErrorCodes, PlatformFailuresCarryTheWindowsCodeOfTheirMeaning) {
  const std::filesystem::path plain = root() / "datei.txt";
  platform::write_file_atomically(plain, "x");
  const std::pair<std::filesystem::path, int> cases[] = {
      {root() / "fehlt" / "datei.txt", win_error::NOT_FOUND},
      {plain / "darunter", win_error::DIRECTORY},
      {root() / std::string(300, 'n'), win_error::FILENAME_EXCED_RANGE},
  };
  for (const auto& [path, code] : cases) {
    try {
      platform::read_file(path);
      ADD_FAILURE() << "read " << path;
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), code) << path << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace faehre
