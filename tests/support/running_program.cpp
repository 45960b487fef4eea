#include "tests/support/running_program.h"

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace faehre::testing {

RunningProgram::RunningProgram(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes) {
  SpawnedChild child = spawn_child(argv, child_environment(env_changes));
  pid_ = child.pid;
  out_fd_ = std::move(child.stdout_fd);
  err_fd_ = std::move(child.stderr_fd);
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool RunningProgram::pump(std::chrono::milliseconds limit) {
  if (!out_fd_.valid() && !err_fd_.valid()) return false;
  read_pipes(out_fd_, err_fd_, out_, err_, limit);
  return true;
}

bool RunningProgram::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  return wait_for_text(out_, text, limit);
}

bool RunningProgram::wait_for_error_output(const std::string& text,
                                           std::chrono::milliseconds limit) {
  return wait_for_text(err_, text, limit);
}

bool RunningProgram::wait_for_text(const std::string& stream, const std::string& text,
                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (stream.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) return stream.find(text) != std::string::npos;
  }
  return true;
}

// Does nothing once wait_for_exit has collected the exit status.
void RunningProgram::send_signal(int signal) {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, signal);
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exit_code_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Reading keeps the pipes from filling up; closed pipes leave a short wait.
    if (!pump(std::min(left, std::chrono::milliseconds(50)))) {
      ::poll(nullptr, 0, 20);
    }
  }
  const auto drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while ((out_fd_.valid() || err_fd_.valid()) && std::chrono::steady_clock::now() < drain_until) {
    pump(std::chrono::milliseconds(50));
  }
  return exit_code_;
}

}  // namespace faehre::testing
