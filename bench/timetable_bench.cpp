// The timetable store against floors measured in the same run, interleaved
// with it so both see the same machine state:
// - saving 30 sailings of an already covered route day, each save a later
//   fetch in which one sailing's status went the other way, against
//   required_writes — the figure that counts: one transaction holding only
//   what such a save must write whatever its method (the batch, its 30
//   observations, the new fetch time of the 30 sailings, the changed
//   sailing's status with its change record, the coverage row) with
//   statements prepared once, no reading and no comparing. For comparison the
//   smallest write transaction that SQLite really syncs (connect with the
//   same rules, BEGIN IMMEDIATE, one changed row, COMMIT, close), an empty
//   write transaction (SQLite writes and syncs nothing for it) and the durable
//   write after a separate initialisation;
// - listing a route day on a file with 100,000 future and 100,000 past
//   sailings against a plain indexed SELECT of the same rows, after the one
//   marking of the past rows; and that first marking itself.
// Counters: ratio_* = store operation time / floor time; cpu_ratio_* the
// same for processor time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "core/database.h"
#include "core/timetable_store.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int SAILINGS_PER_DAY = 30;
constexpr int FLIPPING_SAILING = 7;
constexpr int DAYS_EACH_SIDE = 278;  // x 12 directions x 30 = 100,080 rows
constexpr const char* LISTED_DAY = "2025-07-01";

TimePoint local_noon(int year, int month, int day) {
  return local_moment(year, month, day, 12, 0).value();
}

const TimePoint NOW = local_noon(2025, 6, 2);

std::string clock_text(int i) {
  const int minutes = 5 * 60 + i * 37;
  return std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") +
         std::to_string(minutes % 60);
}

std::vector<GatewayTimetableRow> route_day(const std::string& day, const Direction& d, int flip) {
  std::vector<GatewayTimetableRow> rows;
  for (int i = 0; i < SAILINGS_PER_DAY; ++i) {
    GatewayTimetableRow r;
    r.date = day;
    r.origin = d.first;
    r.destination = d.second;
    r.departure_time = clock_text(i);
    r.duration_min = 45;
    r.vessel_code = "UL";
    r.vessel_name = "Uthlande";
    r.voyage_number = std::to_string(1000 + i);
    r.status_code = (i == FLIPPING_SAILING && flip % 2 == 1) ? "OVB" : "OK";
    r.status = *status_label(r.status_code);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string day_from(int offset) {
  using namespace std::chrono;
  return iso_day(year_month_day{sys_days{year{2025} / June / 2} + days{offset}});
}

void empty_write_transaction(const fs::path& path) {
  auto connection = connect_db(path);
  connection->begin_immediate();
  connection.finish();
}

void one_row_write_transaction(const fs::path& path) {
  static std::int64_t n = 0;
  with_connection(path, [&](sqlite::Connection& db) {
    db.execute("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('bench', ?1)",
               std::to_string(++n));
  });
}

void plain_select(const fs::path& path) {
  auto connection = connect_db(path);
  auto rows = connection->query(
      "SELECT * FROM sailings WHERE travel_date = ?1 AND origin = ?2 AND destination = ?3 "
      "ORDER BY departure_time",
      LISTED_DAY, "DEDAG", "DEWYK");
  benchmark::DoNotOptimize(rows);
  connection.finish();
}

// What a save of route_day(day, d, flip) after one of flip - 1 must write.
void required_writes(const fs::path& path, const std::string& day, const Direction& d, TimePoint at,
                     int flip) {
  const std::string fetched_at = iso_timestamp(at);
  const char* const status_code = flip % 2 == 1 ? "OVB" : "OK";
  const char* const old_status_code = flip % 2 == 1 ? "OK" : "OVB";
  // Both directions of the change give a summary of this length.
  const std::string summary = "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“";
  with_connection(path, [&](sqlite::Connection& db) {
    db.begin_immediate();
    db.execute(
        "INSERT INTO sailing_observation_batches (observed_at, travel_date, origin, destination, "
        "result_count, source, legacy_snapshot) VALUES (?1, ?2, ?3, ?4, ?5, 'bench', 0)",
        fetched_at, day, d.first, d.second, SAILINGS_PER_DAY);
    const std::int64_t batch = db.last_insert_rowid();
    auto observe = db.prepare(
        "INSERT INTO sailing_observations (batch_id, observed_at, travel_date, origin, "
        "destination, departure_time, arrival_time, duration_min, vessel_code, vessel_name, "
        "voyage_number, status_code, status, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', 45, "
        "'UL', 'Uthlande', ?7, ?8, ?9, 'bench')");
    for (int i = 0; i < SAILINGS_PER_DAY; ++i) {
      const char* const code = i == FLIPPING_SAILING ? status_code : "OK";
      observe.bind(batch, fetched_at, day, d.first, d.second, clock_text(i),
                   std::to_string(1000 + i), code, *status_label(code));
      observe.execute();
    }
    db.execute(
        "UPDATE sailings SET fetched_at = ?1 WHERE travel_date = ?2 AND origin = ?3 "
        "AND destination = ?4",
        fetched_at, day, d.first, d.second);
    const std::string voyage = std::to_string(1000 + FLIPPING_SAILING);
    db.execute(
        "UPDATE sailings SET status_code = ?1, status = ?2, last_changed_at = ?3, "
        "change_summary = ?4 WHERE travel_date = ?5 AND origin = ?6 AND destination = ?7 "
        "AND voyage_number = ?8",
        status_code, *status_label(status_code), fetched_at, summary, day, d.first, d.second,
        voyage);
    db.execute(
        "INSERT INTO sailing_changes (travel_date, origin, destination, departure_time, "
        "voyage_number, change_type, old_status_code, new_status_code, summary, changed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'changed', ?6, ?7, ?8, ?9)",
        day, d.first, d.second, clock_text(FLIPPING_SAILING), voyage, old_status_code, status_code,
        summary, fetched_at);
    db.execute(
        "UPDATE timetable_coverage SET fetched_at = ?1 WHERE travel_date = ?2 AND origin = ?3 "
        "AND destination = ?4",
        fetched_at, day, d.first, d.second);
  });
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of this (single-threaded) process, the kernel's share
// included: unlike the wall time it does not wait for the disk.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Times op; the floors run with the timer paused, right after it.
template <class Op, class... Floors>
void against_floors(benchmark::State& state, const char* const (&names)[sizeof...(Floors)], Op op,
                    Floors... floors) {
  double op_total = 0;
  double op_cpu = 0;
  double floor_totals[sizeof...(Floors)] = {};
  double floor_cpu[sizeof...(Floors)] = {};
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    op();
    op_cpu += cpu_seconds() - cpu_start;
    op_total += seconds(Clock::now() - start);
    state.PauseTiming();
    std::size_t i = 0;
    (
        [&] {
          const auto floor_start = Clock::now();
          const double floor_cpu_start = cpu_seconds();
          floors();
          floor_cpu[i] += cpu_seconds() - floor_cpu_start;
          floor_totals[i++] += seconds(Clock::now() - floor_start);
        }(),
        ...);
    state.ResumeTiming();
  }
  for (std::size_t i = 0; i < sizeof...(Floors); ++i) {
    state.counters[std::string("ratio_") + names[i]] = op_total / floor_totals[i];
    state.counters[std::string("cpu_ratio_") + names[i]] = op_cpu / floor_cpu[i];
    state.counters[std::string("floor_us_") + names[i]] =
        1e6 * floor_totals[i] / static_cast<double>(state.iterations());
  }
}

// A file with a month of all twelve directions already fetched.
struct SaveFixture {
  testing::TempDir dir;
  fs::path path = dir.path() / "save.sqlite3";
  SaveFixture() {
    for (int day = 0; day < 30; ++day) {
      for (const auto& d : all_directions()) {
        save_timetable(day_from(day), d.first, d.second, route_day(day_from(day), d, 0), "bench",
                       path, NOW);
      }
    }
  }
};

void BM_SaveCoveredRouteDay(benchmark::State& state) {
  static SaveFixture f;
  const Direction direction{"DEDAG", "DEWYK"};
  const std::string day = day_from(3);
  // The answers are made before the clock runs; they alternate, so every save
  // finds one sailing changed.
  const std::vector<GatewayTimetableRow> answers[] = {route_day(day, direction, 0),
                                                      route_day(day, direction, 1)};
  int flip = 0;
  const char* const names[] = {"required_writes", "durable_txn", "empty_txn", "init_durable_txn"};
  against_floors(
      state, names,
      [&] {
        ++flip;
        save_timetable(day, direction.first, direction.second, answers[flip % 2], "bench", f.path,
                       NOW + std::chrono::seconds(2 * flip));
      },
      [&] {
        // Later still than the save just made, so every row really changes.
        required_writes(f.path, day, direction, NOW + std::chrono::seconds(2 * flip + 1), flip);
      },
      [&] { one_row_write_transaction(f.path); }, [&] { empty_write_transaction(f.path); },
      [&] {
        initialize_database(f.path);
        one_row_write_transaction(f.path);
      });
}
BENCHMARK(BM_SaveCoveredRouteDay)->Unit(benchmark::kMillisecond);

// 100,080 sailings on days before today, none marked yet, as many after it,
// and today's timetable of every direction.
struct ListFixture {
  testing::TempDir dir;
  fs::path unmarked = dir.path() / "unmarked.sqlite3";
  fs::path path = dir.path() / "list.sqlite3";
  ListFixture() {
    initialize_database(unmarked);
    with_connection(unmarked, [](sqlite::Connection& db) {
      auto insert = db.prepare(
          "INSERT INTO sailings (travel_date, origin, destination, departure_time, "
          "duration_min, vessel_code, vessel_name, voyage_number, status_code, status, "
          "fetched_at, source) VALUES (?1, ?2, ?3, ?4, 45, 'UL', 'Uthlande', ?5, 'OK', 'frei', "
          "'2025-05-01T10:00:00+02:00', 'bench')");
      for (int offset = -DAYS_EACH_SIDE; offset <= DAYS_EACH_SIDE; ++offset) {
        const std::string day = day_from(offset);
        for (const auto& d : all_directions()) {
          for (int i = 0; i < SAILINGS_PER_DAY; ++i) {
            insert.bind(day, d.first, d.second, clock_text(i), std::to_string(1000 + i));
            insert.execute();
          }
        }
      }
    });
    fs::copy_file(unmarked, path);
    get_sailings(LISTED_DAY, "DEDAG", "DEWYK", path, NOW);
  }
};

ListFixture& list_fixture() {
  static ListFixture f;
  return f;
}

void BM_GetSailingsAfterMarking(benchmark::State& state) {
  auto& f = list_fixture();
  const char* const names[] = {"plain_select"};
  against_floors(
      state, names,
      [&] { benchmark::DoNotOptimize(get_sailings(LISTED_DAY, "DEDAG", "DEWYK", f.path, NOW)); },
      [&] { plain_select(f.path); });
}
BENCHMARK(BM_GetSailingsAfterMarking)->Unit(benchmark::kMillisecond);

// The one call that marks the 100,080 past sailings.
void BM_GetSailingsFirstMarking(benchmark::State& state) {
  auto& f = list_fixture();
  const fs::path work = f.dir.path() / "first.sqlite3";
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(f.unmarked, work, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    benchmark::DoNotOptimize(get_sailings(LISTED_DAY, "DEDAG", "DEWYK", work, NOW));
  }
}
BENCHMARK(BM_GetSailingsFirstMarking)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace faehre

BENCHMARK_MAIN();
