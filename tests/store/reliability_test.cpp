// Real processes against one file: a writer killed mid-transaction, writers
// racing for the lock, and a backup taken while another process writes.

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/maintenance.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

struct LedgerState {
  std::int64_t batch = 0;
  std::int64_t total = 0;
  std::int64_t sum = 0;
  std::int64_t rows = 0;
};

// One statement reads the recorded total and the actual rows, so both come from the same snapshot
// even while a writer is busy. The coalesce turns the null sum of an empty ledger into 0. The
// ledger_state row must exist, since row is dereferenced unchecked.
LedgerState read_ledger(const std::filesystem::path& path) {
  return with_connection(path, [](sqlite::Connection& db) {
    auto row = db.query_one(
        "SELECT s.batch, s.total, (SELECT coalesce(sum(amount), 0) FROM ledger) AS sum, "
        "(SELECT count(*) FROM ledger) AS rows FROM ledger_state s");
    return LedgerState{row->integer("batch"), row->integer("total"), row->integer("sum"),
                       row->integer("rows")};
  });
}

// Passed to the writer and used again in the check, so both must use this constant. Batch 1 adds
// the amounts 1 to 5000, which makes a total of 12502500.
constexpr int LEDGER_ROWS = 5000;

void expect_consistent(const std::filesystem::path& path) {
  const IntegrityResult integrity = database_integrity(path);
  EXPECT_TRUE(integrity.ok);
  const LedgerState state = read_ledger(path);
  EXPECT_EQ(state.sum, state.total);
  EXPECT_EQ(state.rows, state.batch * LEDGER_ROWS);
}

using ReliabilityTest = testing::Sandbox;

TEST_F(ReliabilityTest, WriterKilledMidTransactionLeavesOldOrNewState) {
  const auto path = root() / "data" / "crash.sqlite3";
  // Kill right after a transaction began, twice: the restarted writer goes on
  // from the surviving state.
  for (int round = 0; round < 2; ++round) {
    // In the first round the file does not exist yet, so there is nothing to read.
    const std::int64_t before = round == 0 ? 0 : read_ledger(path).batch;
    // Two ahead, so that this writer has committed one batch of its own before it is killed. From
    // 0 the kill comes at batch 2, with batch 1 stored.
    const std::int64_t kill_at = before + 2;
    testing::Child writer({STORE_WRITER, "ledger", path.string(), std::to_string(LEDGER_ROWS)});
    ASSERT_TRUE(writer.await_line("begin " + std::to_string(kill_at)));
    writer.kill_hard();
    writer.reap();

    // A writer killed in WAL mode would leave this file behind. The check comes before the
    // database is opened again, because closing the last connection could remove it.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    expect_consistent(path);
    const LedgerState state = read_ledger(path);
    // Batch kill_at - 1 was committed before the awaited line was printed and must survive. Batch
    // kill_at may or may not have finished before the signal arrived.
    EXPECT_GE(state.batch, kill_at - 1);
    EXPECT_LE(state.batch, kill_at);
  }
}

TEST_F(ReliabilityTest, ThreeConcurrentWritersLoseNothing) {
  const auto path = root() / "data" / "shared.sqlite3";
  initialize_database(path);
  with_connection(path, [](sqlite::Connection& db) {
    db.execute("CREATE TABLE appended (writer TEXT NOT NULL, seq INTEGER NOT NULL)");
  });
  constexpr int COUNT = 150;
  std::vector<std::unique_ptr<testing::Child>> writers;
  for (const char* id : {"a", "b", "c"}) {
    writers.push_back(std::make_unique<testing::Child>(std::vector<std::string>{
        STORE_WRITER, "append", path.string(), id, std::to_string(COUNT)}));
  }
  // Each writer blocks on its stdin until the pipe ends, so none gets ahead while the others are
  // still being started.
  for (auto& w : writers) w->close_stdin();  // all start together
  for (auto& w : writers) EXPECT_EQ(w->reap(), 0);

  const auto counts = with_connection(path, [](sqlite::Connection& db) {
    // Counting distinct numbers keeps a row stored twice from hiding a lost one.
    return db.query(
        "SELECT writer, count(DISTINCT seq) AS n FROM appended GROUP BY writer ORDER BY writer");
  });
  // A writer without any rows would be missing from the groups, and the loop below would not
  // notice.
  ASSERT_EQ(counts.size(), 3u);
  for (const auto& row : counts) EXPECT_EQ(row.integer("n"), COUNT) << row.text("writer");
}

TEST_F(ReliabilityTest, BackupWhileAnotherProcessWritesIsConsistent) {
  const auto path = root() / "data" / "live.sqlite3";
  testing::Child writer({STORE_WRITER, "ledger", path.string(), std::to_string(LEDGER_ROWS)});
  // Two finished batches give each backup a known minimum to be checked against.
  ASSERT_TRUE(writer.await_line("commit 2"));
  std::vector<std::filesystem::path> backups;
  for (int i = 0; i < 3; ++i) {
    // Lines are consumed in the order they were printed, so a writer that has run ahead is still
    // matched from the pipe.
    ASSERT_TRUE(writer.await_line("begin " + std::to_string(3 + i)));
    backups.push_back(backup_database(path, "live-" + std::to_string(i)));
  }
  writer.kill_hard();
  writer.reap();
  for (const auto& b : backups) {
    SCOPED_TRACE(b.string());
    expect_consistent(b);
    EXPECT_GE(read_ledger(b).batch, 2);
  }
}

}  // namespace
}  // namespace faehre
