// Initialisation of an up-to-date file against the floor of opening a
// connection with the same rules, running SELECT 1 and closing; and the cost of
// write transactions in the same configuration, the floor later stores are
// measured against.

#include <benchmark/benchmark.h>

#include <chrono>

#include "core/database.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

struct Fixture {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "bench.sqlite3";

  Fixture() {
    initialize_database(path);
    with_connection(path, [](sqlite::Connection& db) {
      auto insert = db.prepare(
          "INSERT INTO booking_journeys (journey_key, booking_number, departure_date, "
          "departure_time, origin_name, destination_name, imported_at) "
          "VALUES (?1, ?2, '2025-06-02', '08:00', ?3, ?4, '2025-06-01T10:00:00+02:00')");
      const char* names[] = {"Dagebüll", "Wyk / Föhr", "Wittdün / Amrum", "Schlüttsiel"};
      for (int i = 0; i < 1000; ++i) {
        const std::string number = "B" + std::to_string(i);
        insert.bind(_journey_key(number, "2025-06-02", "08:00", names[i % 4], names[(i + 1) % 4]),
                    number, names[i % 4], names[(i + 1) % 4]);
        insert.execute();
      }
    });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void open_select_one_close(const std::filesystem::path& path) {
  auto connection = connect_db(path);
  benchmark::DoNotOptimize(connection->query_value("SELECT 1"));
  connection.finish();
}

void BM_OpenSelectOneClose(benchmark::State& state) {
  const auto& path = fixture().path;
  for (auto _ : state) open_select_one_close(path);
}
BENCHMARK(BM_OpenSelectOneClose);

void BM_InitializeUpToDate(benchmark::State& state) {
  const auto& path = fixture().path;
  for (auto _ : state) initialize_database(path);
}
BENCHMARK(BM_InitializeUpToDate);

// Floor and initialisation in turn, so that a busy machine slows both alike;
// reports the ratio of their summed times.
void BM_InitializeUpToDateAgainstFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& path = fixture().path;
  Clock::duration floor{};
  Clock::duration initialize{};
  for (auto _ : state) {
    const auto start = Clock::now();
    open_select_one_close(path);
    const auto middle = Clock::now();
    initialize_database(path);
    const auto end = Clock::now();
    floor += middle - start;
    initialize += end - middle;
  }
  if (floor.count() > 0) {
    state.counters["ratio"] =
        std::chrono::duration<double>(initialize) / std::chrono::duration<double>(floor);
  }
}
BENCHMARK(BM_InitializeUpToDateAgainstFloor);

void BM_EmptyWriteTransaction(benchmark::State& state) {
  const auto& path = fixture().path;
  for (auto _ : state) {
    auto connection = connect_db(path);
    connection->begin_immediate();
    connection.finish();
  }
}
BENCHMARK(BM_EmptyWriteTransaction);

void BM_OneRowWriteTransaction(benchmark::State& state) {
  const auto& path = fixture().path;
  std::int64_t n = 0;
  for (auto _ : state) {
    with_connection(path, [&](sqlite::Connection& db) {
      db.execute("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('bench', ?1)",
                 std::to_string(++n));
    });
  }
}
BENCHMARK(BM_OneRowWriteTransaction);

}  // namespace
}  // namespace faehre

BENCHMARK_MAIN();
