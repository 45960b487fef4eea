// One `Kojenwacht-Pruefung --client-check` run with nothing due (an
// initialised reservation database without watches) against the floor of
// starting and ending a program that returns at once, linked with libstdc++
// and SQLite only; beside it the same program linked like the task runner,
// which shows what loading its libraries costs. All three run in turn in every
// iteration, so a busy machine slows them alike; the counters give the
// medians and the ratios.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include "bench/bench_figures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/database.h"
#include "core/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts argv with env, output to /dev/null, and waits for its exit code.
int run_quietly(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
  vars.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A sandbox root with an initialised database and the configuration files a
// first run leaves behind; credentials in a file store, runtime folders inside.
struct NothingDueRoot {
  testing::TempDir dir;
  std::vector<std::string> env;

  NothingDueRoot() {
    const fs::path root = dir.path() / "root";
    const fs::path user = dir.path() / "user";
    const fs::path run = dir.path() / "run";
    for (const auto& p : {root, user, run}) fs::create_directories(p);
    paths::set_root(root);
    initialize_database(paths::RESERVATION_DB_PATH());
    env = testing::child_environment({
        {"KOJENWACHT_ROOT", root.string()},
        {"LOCALAPPDATA", user.string()},
        {"XDG_CONFIG_HOME", (user / "config").string()},
        {"XDG_RUNTIME_DIR", run.string()},
        {"KOJENWACHT_CREDENTIAL_STORE", "file:" + (dir.path() / "credentials.json").string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"KOJENWACHT_RUNTIME_SMOKE_OUTPUT", std::nullopt},
    });
    check();
    const auto runs = task_run_history(CLIENT_TASK_NAME, 1, paths::RESERVATION_DB_PATH());
    if (runs.empty() || runs.front().success != 1 || runs.front().checked_items != 0) {
      throw std::runtime_error("the nothing-due run did not record a successful run");
    }
  }

  void check() const {
    if (run_quietly({WORKER_PROGRAM, "--client-check"}, env) != 0) {
      throw std::runtime_error("Kojenwacht-Pruefung --client-check failed");
    }
  }
  void floor(const char* program) const {
    if (run_quietly({program}, env) != 0) throw std::runtime_error("floor failed");
  }
};

using bench::median_ms;

double seconds_of(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_NothingDueCheckAgainstLeanStart(benchmark::State& state) {
  static const NothingDueRoot sandbox;
  std::vector<double> lean;
  std::vector<double> heavy;
  std::vector<double> checks;
  for (auto _ : state) {
    lean.push_back(seconds_of([] { sandbox.floor(LEAN_FLOOR_PROGRAM); }));
    heavy.push_back(seconds_of([] { sandbox.floor(HEAVY_FLOOR_PROGRAM); }));
    checks.push_back(seconds_of([] { sandbox.check(); }));
  }
  const double lean_ms = median_ms(lean);
  const double heavy_ms = median_ms(heavy);
  const double check_ms = median_ms(checks);
  state.counters["lean_floor_median_ms"] = lean_ms;
  state.counters["heavy_floor_median_ms"] = heavy_ms;
  state.counters["check_median_ms"] = check_ms;
  if (lean_ms > 0) {
    state.counters["ratio"] = check_ms / lean_ms;
    state.counters["heavy_floor_ratio"] = heavy_ms / lean_ms;
  }
}
BENCHMARK(BM_NothingDueCheckAgainstLeanStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace faehre

BENCHMARK_MAIN();
