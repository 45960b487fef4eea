#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/errors.h"
#include "platform/fd.h"

extern char** environ;

namespace faehre::platform {
namespace {

// Output beyond this is drained but dropped; tools we run print a few lines.
constexpr std::size_t MAX_CAPTURE = 8u * 1024u * 1024u;

[[noreturn]] void fail_start(const std::vector<std::string>& argv, int err) {
  const std::string name = argv.empty() ? std::string() : argv.front();
  throw PlatformError(win_error_from_errno(err),
                      "Programm kann nicht gestartet werden: " + name + ": " + std::strerror(err));
}

// The pointers borrow the strings of argv, which must outlive the result and stay unchanged. The
// closing null marks the end of the list for the spawn call.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Spawn attributes every child gets: default signal handling and an empty
// signal mask, whatever this process has set up for itself.
class SpawnSetup {
 public:
  explicit SpawnSetup(short extra_flags) {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal this process ignores would stay ignored in the child across exec, so these are put
    // back to their defaults.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(
        &attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

class RealRunner final : public ProcessRunner {
 public:
  RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
    if (argv.empty()) fail_start(argv, EINVAL);
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    // O_CLOEXEC keeps the pipe ends out of the child; the copies made by dup2 onto 1 and 2 do not
    // carry the flag and stay open there.
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) fail_start(argv, errno);
    Fd out_read(out_pipe[0]);
    Fd out_write(out_pipe[1]);
    if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) fail_start(argv, errno);
    Fd err_read(err_pipe[0]);
    Fd err_write(err_pipe[1]);

    // A process group of its own, so a time-out also ends what it started.
    SpawnSetup setup(POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(setup.attr(), 0);
    ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), 2);

    pid_t pid = 0;
    auto args = c_argv(argv);
    const int rc =
        ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    if (rc != 0) fail_start(argv, rc);
    // The parent must drop its write ends, or read() would never report end of file and the loop
    // below would run until the limit.
    out_write.reset();
    err_write.reset();

    RunResult result;
    // The pidfd turns "the child has ended" into one more thing to poll for,
    // so a child that closes its output early is still bound by the limit.
    // (Via syscall: the glibc 2.36 header lacks C linkage for C++.)
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 3> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0},
                              pollfd{pidfd.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_streams = 2;
    bool ended = pidfd.get() < 0;  // without a pidfd, waitpid below blocks
    // A grandchild that inherited the pipes keeps the streams open, so the loop can go on after
    // the child itself has ended.
    while (open_streams > 0 || !ended) {
      // Recomputed on every pass, so interrupted polls and steady output cannot stretch the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        result.timed_out = true;  // cannot watch it any more; treat like a hang
        break;
      }
      if (fds[2].fd >= 0 && fds[2].revents != 0) {
        // poll() skips entries with a negative descriptor; otherwise the ended child would stay
        // readable and wake every further pass.
        fds[2].fd = -1;
        ended = true;
      }
      for (std::size_t i = 0; i < sinks.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[8192];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          const auto count = static_cast<std::size_t>(n);
          // A chunk that would pass the cap is dropped whole, but reading goes on so the child
          // never blocks on a full pipe.
          if (sinks[i]->size() + count <= MAX_CAPTURE) sinks[i]->append(buffer, count);
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open_streams;
        }
      }
    }
    // The negative number addresses the whole group, whose id equals pid because of the setpgroup
    // call above. The child is not reaped yet, so its number cannot have been given to another
    // process.
    if (result.timed_out) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a time-out the status would only reflect the kill, so -1 is reported; output captured
    // until then stays in the result.
    result.exit_code = result.timed_out ? -1 : decode_status(status);
    return result;
  }

  void start_detached(const std::vector<std::string>& argv) override {
    if (argv.empty()) fail_start(argv, EINVAL);
    SpawnSetup setup(POSIX_SPAWN_SETSID);
    ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto args = c_argv(argv);
    const int rc =
        ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) fail_start(argv, rc);
    // Reap it whenever it ends so no zombie is left behind.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

}  // namespace

ProcessRunner& default_process_runner() {
  static RealRunner runner;
  return runner;
}

RunResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return default_process_runner().run(argv, limit);
}

void start_detached(const std::vector<std::string>& argv) {
  default_process_runner().start_detached(argv);
}

}  // namespace faehre::platform
