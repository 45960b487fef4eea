/*
 * Starts a program with posix_spawn and talks to it through two pipes, keeping the write end of
 * its stdin and the read end of its stdout. Output is collected in a buffer and handed out line by
 * line under a time limit. A child that was not reaped is killed and reaped by the destructor, so
 * a failed test leaves no process behind.
 */
#pragma once
// A real child process with a pipe to its stdin and from its stdout, for
// tests about other processes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace faehre::testing {

class Child {
 public:
  // argv needs at least one element, and its first must be a path, since posix_spawn does not
  // search PATH. With O_CLOEXEC the child gets just the duplicates on 0 and 1. If it inherited the
  // write end of its own stdin, close_stdin would not give it an end of input.
  explicit Child(std::vector<std::string> argv) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
  }
  ~Child() {
    // The kill comes first because reap waits without a limit.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    close_stdin();
    if (stdout_ >= 0) ::close(stdout_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of output; throws when none comes within the limit.
  std::string read_line(std::chrono::seconds limit = std::chrono::seconds(30)) {
    // One deadline covers all reads of the call. If half a line arrives after 20 of 30 seconds,
    // the rest has 10 seconds left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        // What follows the line break stays in the buffer for the next call.
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no output from child");
      }
      char chunk[512];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("child output ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  void kill_hard() { ::kill(pid_, SIGKILL); }

  // Waits for the end and returns the exit status (128 + signal when killed).
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    // Once reaped, the number may be given to another process, so the destructor must not signal
    // it.
    pid_ = -1;
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

}  // namespace faehre::testing
