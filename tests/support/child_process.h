#pragma once
// Runs a program of ours as a child process and collects what it printed, for
// end-to-end tests of the command-line tools.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faehre::testing {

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
