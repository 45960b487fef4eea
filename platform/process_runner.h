#pragma once
// Runs outside programs: argument vectors only (no shell ever parses them), a
// time limit, both output streams captured. The stand-in for starting Windows
// tools without a console window.

#include <chrono>
#include <string>
#include <vector>

namespace faehre::platform {

struct RunResult {
  // The program's exit status; 128 + signal number when a signal ended it.
  int exit_code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // argv[0] is looked up on PATH unless it contains a slash. Throws
  // PlatformError when the program cannot be started; a program that runs past
  // the limit is killed (with its process group) and reported as timed out.
  virtual RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) = 0;

  // Starts the program in a session of its own and does not wait for it.
  // Throws PlatformError when it cannot be started.
  virtual void start_detached(const std::vector<std::string>& argv) = 0;
};

// The runner that really starts processes.
ProcessRunner& default_process_runner();

RunResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
void start_detached(const std::vector<std::string>& argv);

}  // namespace faehre::platform
