#pragma once
// A recording stand-in for a command-line tool, put first on PATH: every call
// appends its arguments to a log, and each subcommand (the first argument
// that does not start with "-") answers with the output, error output and
// exit code the test prepared for it.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace faehre::testing {

class RecordingTool {
 public:
  explicit RecordingTool(const std::string& name);
  ~RecordingTool();
  RecordingTool(const RecordingTool&) = delete;
  RecordingTool& operator=(const RecordingTool&) = delete;

  void answer(const std::string& subcommand, const std::string& out, const std::string& err = "",
              int exit_code = 0);

  // Every call so far, in call order, without the program name.
  std::vector<std::vector<std::string>> calls() const;
  void forget_calls();

 private:
  TempDir dir_;
  std::string saved_path_;
};

}  // namespace faehre::testing
