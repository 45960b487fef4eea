// Real processes against one file: a writer killed mid-transaction, writers
// racing for the lock, and a backup taken while another process writes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/maintenance.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

// A child process with pipes on stdin and stdout.
class Child {
 public:
  // args[0] is the path of the program: execv does not search PATH. The vector must hold at least
  // that one entry.
  explicit Child(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    // O_CLOEXEC closes the pipe ends when a program is executed, while the copies made by dup2
    // lose the flag and survive as stdin and stdout. Without it a later child would inherit the
    // write end of an earlier child's stdin, and close_stdin would not bring end of file there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    // If execv returns it has failed; _exit then ends the child without running exit handlers or
    // flushing buffers copied from the parent.
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    // A child not yet waited for is killed and reaped here, so a failed assertion leaves no
    // process behind. wait() sets pid_ to -1, which keeps a finished child from being signalled.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (stdin_ >= 0) ::close(stdin_);
    ::close(stdout_);
  }

  void close_stdin() {
    ::close(stdin_);
    // Keeps the destructor from closing the same number again, which may belong to another
    // descriptor by then.
    stdin_ = -1;
  }

  // Next line of output; empty after end of file or when the bound passes.
  std::string read_line(std::chrono::seconds bound = std::chrono::seconds(60)) {
    // Fixed once before the loop, so output that arrives in small pieces does not extend the
    // bound.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // One read can bring several lines or part of one; what follows the newline stays in buffer_
      // for the next call.
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads lines until one equals expected.
  bool await_line(const std::string& expected) {
    // An empty line ends the search just like end of file. The bound applies to each line anew,
    // not to the whole wait.
    for (std::string line = read_line(); !line.empty(); line = read_line()) {
      if (line == expected) return true;
    }
    return false;
  }

  // SIGKILL cannot be caught, so the child gets no chance to roll back or close its files. The
  // process still has to be reaped with wait().
  void kill_now() { ::kill(pid_, SIGKILL); }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // An exit code of 0 or more, or the negative signal number, -9 after SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

struct LedgerState {
  std::int64_t batch = 0;
  std::int64_t total = 0;
  std::int64_t sum = 0;
  std::int64_t rows = 0;
};

LedgerState read_ledger(const std::filesystem::path& path) {
  return with_connection(path, [](sqlite::Connection& db) {
    // All four values come from a single statement and thus from one snapshot. Separate queries
    // could mix the states before and after another process's commit.
    auto row = db.query_one(
        "SELECT s.batch, s.total, (SELECT coalesce(sum(amount), 0) FROM ledger) AS sum, "
        "(SELECT count(*) FROM ledger) AS rows FROM ledger_state s");
    return LedgerState{row->integer("batch"), row->integer("total"), row->integer("sum"),
                       row->integer("rows")};
  });
}

// Passed to the writer and used again for the expected row count, so both sides have to take it
// from here.
constexpr int LEDGER_ROWS = 5000;

void expect_consistent(const std::filesystem::path& path) {
  const IntegrityResult integrity = database_integrity(path);
  EXPECT_TRUE(integrity.ok);
  const LedgerState state = read_ledger(path);
  // Each batch brings LEDGER_ROWS rows, so batch 3 means 15000 rows. A half-applied transaction
  // would break this or the match of sum and total.
  EXPECT_EQ(state.sum, state.total);
  EXPECT_EQ(state.rows, state.batch * LEDGER_ROWS);
}

using ReliabilityTest = testing::Sandbox;

TEST_F(ReliabilityTest, WriterKilledMidTransactionLeavesOldOrNewState) {
  const auto path = root() / "data" / "crash.sqlite3";
  // Kill right after a transaction began, twice: the restarted writer goes on
  // from the surviving state.
  for (int round = 0; round < 2; ++round) {
    // In the first round the writer has not created the file yet, so there is nothing to read.
    const std::int64_t before = round == 0 ? 0 : read_ledger(path).batch;
    // The second transaction of the round, so one commit comes before it. Round one kills at 2; if
    // batch 1 survives, round two kills at 3, otherwise at 4.
    const std::int64_t kill_at = before + 2;
    Child writer({STORE_WRITER, "ledger", path.string(), std::to_string(LEDGER_ROWS)});
    ASSERT_TRUE(writer.await_line("begin " + std::to_string(kill_at)));
    writer.kill_now();
    writer.wait();

    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    // Opening the file after the kill is what lets SQLite roll back an unfinished transaction from
    // its journal.
    expect_consistent(path);
    const LedgerState state = read_ledger(path);
    // The signal may arrive before or after the commit, so for kill_at 2 both batch 1 and batch 2
    // are right.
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
  std::vector<std::unique_ptr<Child>> writers;
  for (const char* id : {"a", "b", "c"}) {
    writers.push_back(std::make_unique<Child>(std::vector<std::string>{
        STORE_WRITER, "append", path.string(), id, std::to_string(COUNT)}));
  }
  for (auto& w : writers) w->close_stdin();  // all start together
  for (auto& w : writers) EXPECT_EQ(w->wait(), 0);

  const auto counts = with_connection(path, [](sqlite::Connection& db) {
    // Counting distinct numbers means a row written twice cannot hide one that was lost.
    return db.query(
        "SELECT writer, count(DISTINCT seq) AS n FROM appended GROUP BY writer ORDER BY writer");
  });
  ASSERT_EQ(counts.size(), 3u);
  for (const auto& row : counts) EXPECT_EQ(row.integer("n"), COUNT) << row.text("writer");
}

TEST_F(ReliabilityTest, BackupWhileAnotherProcessWritesIsConsistent) {
  const auto path = root() / "data" / "live.sqlite3";
  Child writer({STORE_WRITER, "ledger", path.string(), std::to_string(LEDGER_ROWS)});
  ASSERT_TRUE(writer.await_line("commit 2"));
  std::vector<std::filesystem::path> backups;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(writer.await_line("begin " + std::to_string(3 + i)));
    // The number in the label keeps the names apart when two backups fall into the same second,
    // the finest unit of the stamp.
    backups.push_back(backup_database(path, "live-" + std::to_string(i)));
  }
  writer.kill_now();
  writer.wait();
  for (const auto& b : backups) {
    SCOPED_TRACE(b.string());
    expect_consistent(b);
    // "commit 2" was read before the first backup began, so each copy has to contain at least two
    // batches.
    EXPECT_GE(read_ledger(b).batch, 2);
  }
}

}  // namespace
}  // namespace faehre
