#pragma once
// A program of ours running in the background while a test talks to it, for
// servers that announce readiness with a line on standard output.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace faehre::testing {

class RunningProgram {
 public:
  // argv[0] is the program's path; env_changes as for run_program.
  RunningProgram(
      const std::vector<std::string>& argv,
      const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes);
  // Kills the program if it still runs.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads output until a line of stdout contains text, the program ends or the
  // limit passes.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The same for a line of stderr.
  bool wait_for_error_output(const std::string& text,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));

  void send_signal(int signal);

  // The exit status, -1 for a signal; nothing when it still runs at the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(std::chrono::milliseconds limit);  // false when nothing more will come
  // Pumps until stream (out_ or err_) contains text, the program ends or the limit passes.
  bool wait_for_text(const std::string& stream, const std::string& text,
                     std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  platform::Fd out_fd_;
  platform::Fd err_fd_;
  std::string out_;
  std::string err_;
  std::optional<int> exit_code_;
};

}  // namespace faehre::testing
