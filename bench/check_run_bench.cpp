// A check run over 100 due route days against the simulated gateway, in two
// forms over the same seeded days and watches, with the same pacing:
// - per_day: every route day on a client of its own (session entry, login,
//   timetable, two pauses), as the run did before; the floor. It leaves out
//   the watch update the full run ends with, so the ratio errs against the
//   shared form;
// - shared: check_due_availability_watches, one login for the whole run.
// The argument is the pacing's divisor: 0 runs without pauses (the work
// alone), 10 sleeps a tenth of the usual quick-click pause (35-90 ms). Each
// iteration runs both forms in turn; counters give min/median/max per form in
// ms, the ratio shared/per_day of the medians and of each round, and the time
// slept per round.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_figures.h"
#include "core/booked_checks.h"
#include "core/booking_store.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/gateway_requests.h"
#include "core/paths.h"
#include "platform/credential_store.h"
#include "tests/support/local_time_zone.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"
#include "watch/availability_watches.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int ROUTE_DAYS = 100;
constexpr const char* TARGET = "MeineFaehre-Buchung";
constexpr unsigned SEED = 20300601;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A root with the booking account, 100 booked route days DEDAG-DEWYK from
// 2030-06-02 on (booked 10:30) and a ten-minute watch on each day's 07:30.
struct CheckRunRoot {
  testing::LocalTimeZone zone{"Europe/Berlin"};
  testing::TempDir dir;
  std::optional<testing::SimulatedGateway> gateway;
  fs::path db;
  AccountConfig config;
  ManualClock clock{testing::local(2030, 6, 1, 9, 0)};

  CheckRunRoot() {
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    ::setenv("KOJENWACHT_ROOT", root.c_str(), 1);
    paths::set_root(root);
    platform::set_default_credential_store(
        platform::make_file_credential_store((dir.path() / "credentials.json").string()));
    write_generic_credential(TARGET, testing::TEST_USER, testing::TEST_PASSWORD);
    config.booking_credential_target = TARGET;
    gateway.emplace();
    db = paths::RESERVATION_DB_PATH();
    initialize_database(db);

    std::vector<nlohmann::ordered_json> wishes;
    for (const auto& day : days()) {
      save_booking_journey("B-" + day.date, day.date, "10:30", "Dagebüll", "Wyk", "Gebucht", false,
                           true, ONLINE_SOURCE_TYPE, "ref", ONLINE_SOURCE_LABEL, db, clock.now());
      wishes.push_back({{"travel_date", day.date},
                        {"origin", day.origin},
                        {"destination", day.destination},
                        {"departure_time", "07:30"},
                        {"status_code", "DEP30"}});
    }
    const auto added = add_availability_watches(wishes, "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a42", 10,
                                                "", db, clock.now());
    if (added.added != ROUTE_DAYS) throw std::runtime_error("the watches were not added");
  }

  ~CheckRunRoot() { platform::set_default_credential_store(nullptr); }

  static std::vector<BookedRouteDay> days() {
    std::vector<BookedRouteDay> out;
    const auto first = std::chrono::sys_days{std::chrono::year{2030} / 6 / 2};
    for (int i = 0; i < ROUTE_DAYS; ++i) {
      out.push_back({iso_day(Day{first + std::chrono::days{i}}), "DEDAG", "DEWYK"});
    }
    return out;
  }

  // Clients that sleep the drawn pause divided by the divisor (none for 0);
  // the draw is seeded, so both forms see the same sequence.
  GatewayWorkOptions options(int divisor, double& slept) {
    GatewayWorkOptions o;
    o.clock = &clock;
    auto draw = std::make_shared<std::mt19937>(SEED);
    o.make_client = [divisor, draw, &slept](AccountRole role, const std::string& target) {
      GatewayClientOptions client;
      client.random_pause = [draw](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(*draw);
      };
      client.wait = [divisor, &slept](std::chrono::duration<double> pause) {
        if (divisor == 0) return;
        const auto scaled = pause / divisor;
        slept += scaled.count();
        std::this_thread::sleep_for(scaled);
      };
      client.check_policy = [] {};
      return std::make_unique<GatewayClient>(role, target, std::move(client));
    };
    return o;
  }

  // The run as it was: the due selection, then each route day alone.
  void per_day(const GatewayWorkOptions& options) const {
    const auto due = due_availability_watches(options.current_time(), db);
    std::set<BookedRouteDay> route_days;
    for (const auto& w : due) route_days.insert({w.travel_date, w.origin, w.destination});
    if (route_days.size() != ROUTE_DAYS) throw std::runtime_error("per-day: days not due");
    for (const auto& day : route_days) {
      if (!is_booked_route_day(day.date, day.origin, day.destination, db)) {
        throw std::runtime_error("per-day: a day is not booked");
      }
      refresh_booked_timetable(day.date, day.origin, day.destination, config, db, options);
    }
  }

  void shared(const GatewayWorkOptions& options) const {
    const auto result = check_due_availability_watches(config, std::nullopt, db, options);
    if (result.checked_routes != ROUTE_DAYS || !result.errors.empty()) {
      throw std::runtime_error("shared: not every route day was checked");
    }
  }

  std::size_t logins() { return gateway->sim().granted_logins(); }
};

struct Spread {
  double min_ms, median_ms, max_ms;
};

Spread spread(const std::vector<double>& samples) {
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  return {*lo * 1e3, bench::median_ms(samples), *hi * 1e3};
}

void BM_CheckRunSharedSessionAgainstPerDay(benchmark::State& state) {
  static CheckRunRoot root;
  const int divisor = static_cast<int>(state.range(0));
  std::vector<double> per_day_rounds;
  std::vector<double> shared_rounds;
  std::vector<double> round_ratios;
  double per_day_slept = 0;
  double shared_slept = 0;
  for (auto _ : state) {
    // Every watch is due again for both forms.
    root.clock.advance(std::chrono::minutes(10));

    std::size_t logins = root.logins();
    auto start = SteadyClock::now();
    root.per_day(root.options(divisor, per_day_slept));
    per_day_rounds.push_back(seconds_since(start));
    if (root.logins() - logins != ROUTE_DAYS) throw std::runtime_error("per-day: logins");

    logins = root.logins();
    start = SteadyClock::now();
    root.shared(root.options(divisor, shared_slept));
    shared_rounds.push_back(seconds_since(start));
    if (root.logins() - logins != 1) throw std::runtime_error("shared: more than one login");
    round_ratios.push_back(shared_rounds.back() / per_day_rounds.back());
  }
  const Spread old_form = spread(per_day_rounds);
  const Spread new_form = spread(shared_rounds);
  const auto [ratio_lo, ratio_hi] = std::minmax_element(round_ratios.begin(), round_ratios.end());
  state.counters["per_day_min_ms"] = old_form.min_ms;
  state.counters["per_day_median_ms"] = old_form.median_ms;
  state.counters["per_day_max_ms"] = old_form.max_ms;
  state.counters["shared_min_ms"] = new_form.min_ms;
  state.counters["shared_median_ms"] = new_form.median_ms;
  state.counters["shared_max_ms"] = new_form.max_ms;
  state.counters["ratio"] = new_form.median_ms / old_form.median_ms;
  state.counters["ratio_min"] = *ratio_lo;
  state.counters["ratio_max"] = *ratio_hi;
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["per_day_slept_ms"] = per_day_slept * 1e3 / rounds;
  state.counters["shared_slept_ms"] = shared_slept * 1e3 / rounds;
}
BENCHMARK(BM_CheckRunSharedSessionAgainstPerDay)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace faehre

BENCHMARK_MAIN();
