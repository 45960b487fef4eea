/*
 * Starts child processes with posix_spawn, connects their standard streams to pipes, and reads
 * what they print under a time limit. Both run_program and Child build on spawn_child and
 * child_environment: the first drains stdout and stderr to their end and then waits, the second
 * keeps the child running so that a test can follow its lines and kill it. Descriptors are owned
 * by Fd objects, and closing the right ends at the right time is what lets each side see the end
 * of a stream.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace faehre::testing {
namespace {

// The pointers refer to the buffers of texts, so the strings must stay alive and unchanged while
// the list is in use. The closing null marks its end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Both ends of one pipe, closed unless moved out.
struct Pipe {
  platform::Fd read;
  platform::Fd write;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps these ends out of other children. Otherwise a child started later would
    // hold the write end of an earlier stdin pipe, and closing it here would not end that stream.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read.reset(ends[0]);
    write.reset(ends[1]);
  }
};

}  // namespace

SpawnedChild spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const SpawnOptions& options) {
  std::optional<Pipe> in;
  std::optional<Pipe> err;
  if (options.pipe_stdin) in.emplace();
  Pipe out;
  if (options.errors == SpawnOptions::Errors::PIPE) err.emplace();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) {
    // The duplicate at descriptor 0 does not inherit close-on-exec, so it survives into the
    // program while the original end closes.
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  if (err) {
    // With INHERIT neither branch applies and the child keeps the parent's stderr.
    posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  } else if (options.errors == SpawnOptions::Errors::FILE) {
    posix_spawn_file_actions_addopen(&actions, 2, options.errors_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> variables = env;
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(variables);
  SpawnedChild child;
  // The path is used as given, without a search through PATH. Errors come back as the return value
  // and not in errno, hence strerror(spawned).
  const int spawned = ::posix_spawn(&child.pid, args.at(0).c_str(), &actions, nullptr,
                                    arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
  }
  // Only the parent's ends are moved out. The child's ends close with the local pipes on return; a
  // write end kept here would stop the parent from ever seeing the end of the output.
  if (in) child.stdin_fd = std::move(in->write);
  child.stdout_fd = std::move(out.read);
  if (err) child.stderr_fd = std::move(err->read);
  return child;
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    // A changed name is dropped from the inherited list whether it is set or removed. The second
    // loop then appends the set ones, so no name appears twice through a change.
    for (const auto& change : changes) changed = changed || change.first == name;
    if (!changed) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

void read_pipes(platform::Fd& out_fd, platform::Fd& err_fd, std::string& out, std::string& err,
                std::chrono::milliseconds limit) {
  // poll ignores negative descriptors, so a pipe that is already closed can stay in the array; the
  // loop below skips it as well.
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(limit.count())) <= 0) return;
  platform::Fd* fd_of[2] = {&out_fd, &err_fd};
  std::string* sink[2] = {&out, &err};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, including a hang-up without data, because that read is what
    // reports the end of the pipe.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sink[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // An interrupted read leaves the pipe open for the next call. Closing on the end or another
      // error is what lets the loop in run_program finish.
      fd_of[i]->reset();
    }
  }
}

ProgramResult run_program(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes,
    std::chrono::milliseconds time_limit) {
  SpawnedChild child = spawn_child(argv, child_environment(env_changes));
  const pid_t pid = child.pid;

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  platform::Fd& out_fd = child.stdout_fd;
  platform::Fd& err_fd = child.stderr_fd;
  bool timed_out = false;
  // Both pipes are drained together, since a child blocks once a pipe nobody reads is full. The
  // loop follows the end of the streams, not the exit of the child.
  while (out_fd.valid() || err_fd.valid()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    read_pipes(out_fd, err_fd, result.out, result.err, left);
  }
  out_fd.reset();
  err_fd.reset();
  // Has to come before the wait, which would otherwise last until the child ended by itself.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, where getrusage would combine all children waited
  // for so far.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kb = usage.ru_maxrss;
  result.exit_code = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

Child::Child(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.pipe_stdin = true;
  // No method of Child reads stderr, so a pipe could fill up and block it.
  options.errors = SpawnOptions::Errors::INHERIT;
  SpawnedChild child = spawn_child(argv, child_environment({}), options);
  pid_ = child.pid;
  stdin_ = std::move(child.stdin_fd);
  stdout_ = std::move(child.stdout_fd);
}

Child::~Child() {
  // reap sets pid_ to -1, which marks the child as gone. The guard also matters for kill, which
  // takes -1 to mean every process it may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap();
  }
}

std::string Child::read_line(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // One read can bring several lines, so the buffer is searched before waiting. After "begin 1",
    // "commit 1" and half a line, two calls return at once and the half stays for the third.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{stdout_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("no output from child");
    }
    char chunk[512];
    const ssize_t n = ::read(stdout_.get(), chunk, sizeof chunk);
    // Text after the last newline is not returned when the output ends.
    if (n <= 0) throw std::runtime_error("child output ended");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool Child::await_line(const std::string& expected, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  try {
    for (;;) {
      // Rounded up because read_line takes whole seconds: with 400 ms left it waits up to 1 s,
      // where rounding down would give up early.
      const auto left =
          std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Lines that do not match are consumed, so callers must wait for lines in the order they are
      // printed.
      if (read_line(left) == expected) return true;
    }
  } catch (const std::runtime_error&) {
    return false;
  }
}

void Child::close_stdin() { stdin_.reset(); }

// Call before reap, while pid_ still names the child.
void Child::kill_hard() { ::kill(pid_, SIGKILL); }

int Child::reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  pid_ = -1;
  // A child ended by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace faehre::testing
