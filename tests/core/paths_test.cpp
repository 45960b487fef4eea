/*
 * Checks how the application root is derived from the path of a program or source file, and that
 * the configuration, database and log files lie below that root.
 */
#include "core/paths.h"

#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;

TEST(ApplicationRoot, PackagedLayouts) {
  testing::TempDir dir;
  const fs::path x = dir.path() / "X";
  fs::create_directories(x / "release" / "Kojenwacht-Pruefung");
  fs::create_directories(x / "kojenwacht-pruefung");
  fs::create_directories(x / "Release");

  struct Case {
    fs::path exe;
    fs::path expected;
  };
  // The packaged folder is left upwards, together with a release folder above it. A Release folder
  // that holds the program directly stays the root while no configuration file lies beside it.
  const Case without_config[] = {
      {x / "release" / "Kojenwacht-Pruefung" / "prog", x},
      {x / "kojenwacht-pruefung" / "prog", x},
      {x / "Release" / "prog", x / "Release"},
      {x / "prog", x},
  };
  for (const auto& c : without_config) {
    EXPECT_EQ(resolve_application_root({}, true, c.exe), c.expected) << c.exe;
  }
  // Now the configuration file in the parent makes that parent the root.
  testing::write_text(x / "faehre_config.json", "{}");
  EXPECT_EQ(resolve_application_root({}, true, x / "Release" / "prog"), x);
  EXPECT_EQ(resolve_application_root(x / "core" / "paths.cpp", false), x / "core");
}

class Locations : public testing::Sandbox {};

TEST_F(Locations, LieBelowTheRoot) {
  EXPECT_EQ(paths::CONFIG_PATH(), root() / "faehre_config.json");
  EXPECT_EQ(paths::RESERVATION_DB_PATH(), root() / "data" / "reservierer.sqlite3");
  // Two names for one file; they must not drift apart.
  EXPECT_EQ(paths::DB_PATH(), paths::EXPLORER_DB_PATH());
  EXPECT_EQ(paths::LOG_PATH(), root() / "logs" / "Kojenwacht.log");
}

}  // namespace
}  // namespace faehre
