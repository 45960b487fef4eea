#pragma once
// Runs a program of ours as a child process and collects what it printed, for
// end-to-end tests of the command-line tools.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace faehre::testing {

// How a child's standard streams are set up: stdin from /dev/null or a pipe,
// stdout a pipe, stderr a pipe, inherited or written to a file (mode 0600).
struct SpawnOptions {
  bool pipe_stdin = false;
  enum class Errors { PIPE, INHERIT, FILE } errors = Errors::PIPE;
  std::filesystem::path errors_file{};
};

// A started child and the parent's ends of its pipes (empty where there is
// none); the caller reaps the child.
struct SpawnedChild {
  pid_t pid = -1;
  platform::Fd stdin_fd;
  platform::Fd stdout_fd;
  platform::Fd stderr_fd;
};

// Starts argv (argv[0] is the program's path) with exactly env. Throws when
// it cannot, with no descriptor left open.
SpawnedChild spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const SpawnOptions& options = {});

// Reads what is ready on a child's stdout and stderr within limit into out and
// err; a pipe that ends or fails is closed.
void read_pipes(platform::Fd& out_fd, platform::Fd& err_fd, std::string& out, std::string& err,
                std::chrono::milliseconds limit);

// A child in this process's environment with a pipe to its stdin and from its
// stdout, for tests about other processes. Killed and reaped when it goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of output; throws when none comes within the limit.
  std::string read_line(std::chrono::seconds limit = std::chrono::seconds(30));

  // Reads lines until one equals expected; false when the output ends or the
  // limit passes first.
  bool await_line(const std::string& expected,
                  std::chrono::seconds limit = std::chrono::seconds(60));

  void close_stdin();
  void kill_hard();

  // Waits for the end and returns the exit status (128 + signal when killed).
  int reap();

 private:
  pid_t pid_ = -1;
  platform::Fd stdin_;
  platform::Fd stdout_;
  std::string buffer_;
};

struct ProgramResult {
  int exit_code = -1;  // -1 when the child was killed by a signal or the time limit
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the child's peak resident memory
};

// argv[0] is the program's path. env_changes set (value) or remove (nullopt)
// variables of the child; everything else is inherited. A child still running
// after time_limit is killed.
// The current environment with the changes applied (value sets, nullopt removes).
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

ProgramResult run_program(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes = {},
    std::chrono::milliseconds time_limit = std::chrono::seconds(30));

}  // namespace faehre::testing
