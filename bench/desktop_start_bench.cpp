// The desktop window's first frame with 200 stored bookings against a bare Qt
// program showing one empty window, both offscreen and in turn in every
// iteration, so a busy machine slows both alike. The counters give the
// medians, their ratio and the window's idle resident memory.

#include <benchmark/benchmark.h>

#include "bench/bench_figures.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A temporary application root that the constructor fills before any timing starts, so that every
// measured run opens the same stored bookings.
struct BookedRoot {
  testing::TempDir dir;
  Env env;

  BookedRoot() {
    const fs::path root = dir.path() / "root";
    const fs::path user = dir.path() / "user";
    const fs::path run = dir.path() / "run";
    for (const auto& p : {root, user, run}) fs::create_directories(p);
    // create_directories leaves the mode to the umask, but XDG_RUNTIME_DIR has to be accessible to
    // its owner alone, and Qt complains about wider rights.
    fs::permissions(run, fs::perms::owner_all);
    env = {{"KOJENWACHT_ROOT", root.string()},
           {"LOCALAPPDATA", user.string()},
           {"XDG_CONFIG_HOME", (user / "config").string()},
           {"XDG_RUNTIME_DIR", run.string()},
           {"KOJENWACHT_CREDENTIAL_STORE", "file:" + (dir.path() / "credentials.json").string()},
           {"QT_QPA_PLATFORM", "offscreen"},
           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
           {"KOJENWACHT_RUNTIME_SMOKE_OUTPUT", std::nullopt}};
    // The count 200 gives 100 booking numbers with an outward and a return journey each. A partly
    // filled database also ends with a non-zero code, so it stops the benchmark.
    const auto seeded = testing::run_program({SEED_PROGRAM, "200"}, env);
    if (seeded.exit_code != 0) throw std::runtime_error("seeding failed: " + seeded.err);
  }

  // Returns the wall time in seconds from starting the child to its end, process start and
  // teardown included. A failed run throws and adds no sample.
  double run(const std::vector<std::string>& argv) const {
    const auto start = Clock::now();
    const auto result = testing::run_program(argv, env, std::chrono::seconds(60));
    if (result.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

using bench::median_ms;

void BM_WindowFirstFrameAgainstBareQtWindow(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; seeding then happens once.
  static const BookedRoot root;
  std::vector<double> floors;
  std::vector<double> windows;
  for (auto _ : state) {
    floors.push_back(root.run({PROBE_PROGRAM, "--bare"}));
    windows.push_back(root.run({PROBE_PROGRAM}));
  }
  const double floor_ms = median_ms(floors);
  const double window_ms = median_ms(windows);
  state.counters["bare_median_ms"] = floor_ms;
  state.counters["window_median_ms"] = window_ms;
  if (floor_ms > 0) state.counters["ratio"] = window_ms / floor_ms;

  // Measured after the loop, so waiting for the window to settle enters neither median.
  const auto idle =
      testing::run_program({PROBE_PROGRAM, "--idle-rss"}, root.env, std::chrono::seconds(60));
  if (idle.exit_code != 0) throw std::runtime_error("idle window failed: " + idle.err);
  // The probe prints kB: 153600 becomes 150.
  state.counters["idle_rss_mb"] = std::stod(idle.out) / 1024.0;
}
// The work happens in child processes, whose processor time is not counted for this one, so
// iterations are governed by real time.
BENCHMARK(BM_WindowFirstFrameAgainstBareQtWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace faehre

BENCHMARK_MAIN();
