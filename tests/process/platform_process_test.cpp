/*
 * Checks the platform layer against real processes and the real environment: running programs
 * under a time limit, identifying a live process by program file and start time, and locating user
 * folders and programs. Environment variables belong to the whole test process, so the tests that
 * change them save the old values first and put them back at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/errors.h"
#include "core/paths.h"
#include "platform/process_identity.h"
#include "platform/process_runner.h"
#include "platform/shell.h"
#include "platform/user_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcessRunnerTest, CapturesOutputAndExitCode) {
  const auto result =
      platform::run_program({"/bin/sh", "-c", "echo aus; echo fehler >&2; exit 3"}, 30s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "aus\n");
  EXPECT_EQ(result.err, "fehler\n");
}

TEST(ProcessRunnerTest, ArgumentsReachTheProgramUnparsed) {
  // A shell would split this at the spaces, run the part after the semicolon and expand $(echo x).
  // As a single argument it has to reach printf unchanged.
  const std::string tricky = "a b; rm -rf / $(echo x) 'q'";
  const auto result = platform::run_program({"printf", "%s", tricky}, 30s);
  EXPECT_EQ(result.out, tricky);
}

TEST(ProcessRunnerTest, TimeLimitEndsTheProgram) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = platform::run_program({"sleep", "60"}, 200ms);
  EXPECT_TRUE(result.timed_out);
  // 30 seconds leave ample room for a slow machine over the 200 ms limit, yet stay below the 60
  // seconds the program would take on its own.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(ProcessRunnerTest, MissingProgramIsNotFound) {
  try {
    platform::run_program({"kojenwacht-gibt-es-nicht"}, 1s);
    FAIL() << "started";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), PlatformError::NOT_FOUND);
  }
}

TEST(ProcessIdentityTest, NamesTheProgramAndStartOfALiveProcessOnly) {
  auto child = std::make_unique<testing::Child>(std::vector<std::string>{PROCESS_HELPER, "wait"});
  // Waiting for "ready" makes sure the helper is already running; before its exec the number would
  // still show the test's own program file.
  ASSERT_EQ(child->read_line(), "ready");
  const pid_t pid = child->pid();
  const auto identity = platform::process_identity(pid);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->executable, fs::canonical(PROCESS_HELPER));
  ASSERT_TRUE(identity->started_at.has_value());
  const auto self = platform::current_process_identity();
  // The child started after this test process, and not long ago.
  EXPECT_GE(*identity->started_at + 2.0, *self.started_at);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::abs(now - *identity->started_at), 120.0);
  // Destroying the Child ends and reaps the helper, so its number no longer names a process.
  child.reset();
  EXPECT_FALSE(platform::process_identity(pid).has_value());
  EXPECT_FALSE(platform::process_identity(0).has_value());
}

class UserFoldersTest : public testing::Sandbox {};

TEST_F(UserFoldersTest, LocalAppDataComesFromTheEnvironmentWithFallbacks) {
  const auto saved_local = platform::get_environment("LOCALAPPDATA");
  const auto saved_data = platform::get_environment("XDG_DATA_HOME");
  const auto saved_home = platform::get_environment("HOME");
  testing::TempDir home;
  fs::create_directories(home.path() / "data");
  // The cases follow the order of precedence. Blanks around LOCALAPPDATA are trimmed, an empty
  // value counts as not set, and the last resort is below HOME. Only HOME is made canonical there,
  // because fs::canonical throws for a path that does not exist.
  const struct {
    std::optional<std::string> local;
    std::optional<std::string> data;
    fs::path expected;
  } cases[] = {
      {"  " + user_dir().string() + " ", std::nullopt, fs::canonical(user_dir())},
      {"", (home.path() / "data").string(), fs::canonical(home.path() / "data")},
      {std::nullopt, std::nullopt, fs::canonical(home.path()) / ".local" / "share"},
  };
  platform::set_environment("HOME", home.path().string());
  for (const auto& c : cases) {
    platform::set_environment("LOCALAPPDATA", c.local);
    platform::set_environment("XDG_DATA_HOME", c.data);
    EXPECT_EQ(platform::local_app_data(), c.expected);
  }
  // The environment is still that of the last case, so the product folder builds on the HOME
  // fallback.
  EXPECT_EQ(platform::product_folder("Kojenwacht"),
            fs::canonical(home.path()) / ".local" / "share" / "Morvent" / "Kojenwacht");
  platform::set_environment("LOCALAPPDATA", saved_local);
  platform::set_environment("XDG_DATA_HOME", saved_data);
  platform::set_environment("HOME", saved_home);
}

TEST_F(UserFoldersTest, FindProgramListsEveryMatchInPathOrder) {
  testing::TempDir a;
  testing::TempDir b;
  for (const auto* dir : {&a, &b}) {
    testing::write_text(dir->path() / "werkzeug", "#!/bin/sh\n");
    fs::permissions(dir->path() / "werkzeug", fs::perms::owner_all);
  }
  testing::write_text(a.path() / "nicht-ausfuehrbar", "x");
  fs::permissions(a.path() / "nicht-ausfuehrbar", fs::perms::owner_read);
  const auto saved = platform::get_environment("PATH");
  // The empty entry between the two colons must not add a match.
  platform::set_environment("PATH", a.path().string() + "::" + b.path().string());
  const auto found = platform::find_program("werkzeug");
  EXPECT_EQ(found, (std::vector<fs::path>{a.path() / "werkzeug", b.path() / "werkzeug"}));
  EXPECT_TRUE(platform::find_program("fehlt").empty());
  EXPECT_TRUE(platform::find_program("../werkzeug").empty());
  platform::set_environment("PATH", saved);
}

}  // namespace
}  // namespace faehre
