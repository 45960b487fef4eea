/*
 * Starts the worker program as a child process inside the sandbox and judges it from outside, by
 * exit code, output and the files it leaves behind. Bad or missing arguments must end it before it
 * creates a log or database, and the self-test must write its state file without doing a check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "watch/worker.h"

namespace faehre::testing {
namespace {

class WorkerProgramTest : public Sandbox {
 protected:
  ProgramResult worker(const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    const auto run_dir = root() / "run";
    std::filesystem::create_directories(run_dir);
    env.emplace_back("XDG_RUNTIME_DIR", run_dir.string());
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.emplace_back(WORKER_SMOKE_VARIABLE, env_smoke_);
    std::vector<std::string> argv = {WORKER_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env);
  }
  std::optional<std::string> env_smoke_;
};

TEST_F(WorkerProgramTest, UnknownOptionEndsWithUsageAndExitTwo) {
  const auto result = worker({"--unbekannt"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("--client-check"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Kojenwacht-Pruefung: Fehler: unbekannte Argumente: --unbekannt\n"),
            std::string::npos)
      << result.err;
  const auto help = worker({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("diese Hilfe anzeigen und beenden"), std::string::npos) << help.out;
  EXPECT_FALSE(std::filesystem::exists(paths::LOG_PATH()));
}

TEST_F(WorkerProgramTest, WithoutModeEndsWithExitTwoBeforeAnythingIsLogged) {
  const auto result = worker({});
  EXPECT_EQ(result.exit_code, 2);
  // Compared as a whole, so any extra line on the error stream fails the test.
  EXPECT_EQ(result.err,
            "Aufruf: Kojenwacht-Pruefung [-h] [--client-check]\nKojenwacht-Pruefung: "
            "Fehler: " +
                std::string(WORKER_MODE_REQUIRED) + "\n");
  EXPECT_FALSE(std::filesystem::exists(paths::LOG_PATH()));
  EXPECT_FALSE(std::filesystem::exists(paths::RESERVATION_DB_PATH()));
}

TEST_F(WorkerProgramTest, SelfTestWritesTheCleanupStateAndChecksNothing) {
  const auto output = root() / "smoke.json";
  // The blanks are deliberate: the program has to trim them, as the file is read back from the
  // plain path.
  env_smoke_ = "  " + output.string() + " ";
  const auto result = worker({"--client-check"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto text = read_text(output);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto state = nlohmann::json::parse(text);
  EXPECT_TRUE(state["active"].get<bool>());
  EXPECT_FALSE(state["work_path"].get<std::string>().empty());
  EXPECT_EQ(state["runtime_roots"].size(), 2U);
  // Although --client-check was given, the database is not created: the self-test variable takes
  // the place of the check.
  EXPECT_FALSE(std::filesystem::exists(root() / "data" / "reservierer.sqlite3"));
}

}  // namespace
}  // namespace faehre::testing
