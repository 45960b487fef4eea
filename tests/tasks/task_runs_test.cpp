#include "watch/task_runs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using TaskRuns = testing::Sandbox;

TEST_F(TaskRuns, StartFinishAndHistory) {
  const auto db = paths::RESERVATION_DB_PATH();
  // Two starts name no file and the third passes db; the updates through db below reach all three
  // because the default is that same file.
  const std::int64_t done = start_task_run("TidoraReservierer-Pruefung");
  const std::int64_t killed = start_task_run("TidoraReservierer-Pruefung");
  const std::int64_t other = start_task_run("TidoraExplorer-Tagesarchiv", db);
  finish_task_run(done, true, 7, 2, 1, "7 geprüft, 2 geändert");
  // Ties of the same second are no test of the order: give the runs apart times.
  with_connection(db, [&](sqlite::Connection& c) {
    c.execute("UPDATE task_runs SET started_at = ?1 WHERE id = ?2", "2025-06-02T10:00:00+02:00",
              killed);
    c.execute("UPDATE task_runs SET started_at = ?1 WHERE id = ?2", "2025-06-02T11:00:00+02:00",
              done);
    c.execute("UPDATE task_runs SET started_at = ?1 WHERE id = ?2", "2025-06-01T09:00:00+02:00",
              other);
  });

  const auto all = task_run_history();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, done);
  EXPECT_EQ(all[1].id, killed);
  EXPECT_EQ(all[2].id, other);
  // Comparing the dump fixes the key order too, and success must be the number 1, not true.
  EXPECT_EQ(to_json(all[0]).dump(),
            nlohmann::ordered_json({{"id", done},
                                    {"task_name", "TidoraReservierer-Pruefung"},
                                    {"started_at", "2025-06-02T11:00:00+02:00"},
                                    {"finished_at", all[0].finished_at},
                                    {"success", 1},
                                    {"checked_items", 7},
                                    {"changed_items", 2},
                                    {"error_count", 1},
                                    {"summary", "7 geprüft, 2 geändert"}})
                .dump());
  // Date 10, T 1, time 8 and offset 6 make 25; a UTC stamp ending in Z would have 20.
  EXPECT_EQ(all[0].finished_at.size(), 25u);  // 2025-06-02T10:15:00+02:00
  // A run that was never finished reads as empty text and success 0.
  EXPECT_EQ(all[1].finished_at, "");
  EXPECT_EQ(all[1].success, 0);

  const auto archive = task_run_history("TidoraExplorer-Tagesarchiv", 100, db);
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_EQ(archive[0].id, other);
  EXPECT_TRUE(task_run_history("Unbekannt").empty());
}

TEST_F(TaskRuns, RunsOfTheSameSecondComeNewestFirst) {
  const auto db = paths::RESERVATION_DB_PATH();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(start_task_run("TidoraReservierer-Pruefung"));
  // The older run of another second stays behind all of them, whatever its id.
  const std::int64_t older = start_task_run("TidoraReservierer-Pruefung");
  with_connection(db, [&](sqlite::Connection& c) {
    // This hits all five runs; the next line then moves one back by a second. That run has the
    // highest id, so sorting by id alone would put it first.
    c.execute("UPDATE task_runs SET started_at = '2025-06-02T10:00:00+02:00'");
    c.execute("UPDATE task_runs SET started_at = '2025-06-02T09:59:59+02:00' WHERE id = ?1", older);
  });
  std::vector<std::int64_t> order;
  for (const auto& run : task_run_history("TidoraReservierer-Pruefung", 100, db)) {
    order.push_back(run.id);
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{ids[3], ids[2], ids[1], ids[0], older}));
  EXPECT_EQ(task_run_history("TidoraReservierer-Pruefung", 1, db).at(0).id, ids[3]);
}

TEST_F(TaskRuns, LimitIsHeldBetweenOneAndFiveThousand) {
  const auto db = root() / "runs.sqlite3";
  initialize_database(db);
  with_connection(db, [](sqlite::Connection& c) {
    auto insert = c.prepare("INSERT INTO task_runs (task_name, started_at) VALUES ('t', ?1)");
    // 5001 rows are one more than the upper bound, so the 5000 for limit 10000 comes from the
    // clamp. The stamps all have six digits, so text order is number order.
    for (int i = 0; i < 5001; ++i) insert.bind(std::to_string(100000 + i)).execute();
  });
  const std::pair<int, std::size_t> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {100, 100}, {10000, 5000}};
  for (const auto& [limit, rows] : cases) {
    // An empty name filters nothing: the rows are all named t.
    EXPECT_EQ(task_run_history("", limit, db).size(), rows) << limit;
  }
  EXPECT_EQ(task_run_history("t", 1, db).at(0).started_at, "105000");
}

}  // namespace
}  // namespace faehre
