#include "tests/support/recording_tool.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace faehre::testing {
namespace fs = std::filesystem;

RecordingTool::RecordingTool(const std::string& name) {
  const fs::path bin = dir_.path() / "bin";
  const fs::path script = bin / name;
  // Arguments are separated by the unit separator so blanks and empty ones survive.
  write_text(script,
             "#!/bin/sh\nd='" + dir_.path().string() +
                 "'\n"
                 // One write per call (shell builtins only, the tests may empty
                 // PATH), so calls started at the same time do not interleave.
                 "us=$(printf '\\037'); rec=\n"
                 "for a in \"$@\"; do rec=\"$rec$a$us\"; done\n"
                 "printf '%s\\n' \"$rec\" >> \"$d/calls\"\n"
                 "sub=\nfor a in \"$@\"; do case \"$a\" in -*) ;; *) sub=$a; break;; esac; done\n"
                 "[ -f \"$d/$sub.out\" ] && cat \"$d/$sub.out\"\n"
                 "[ -f \"$d/$sub.err\" ] && cat \"$d/$sub.err\" >&2\n"
                 "[ -f \"$d/$sub.rc\" ] && exit \"$(cat \"$d/$sub.rc\")\"\n"
                 "exit 0\n");
  ::chmod(script.c_str(), 0755);
  const char* path = ::getenv("PATH");
  saved_path_ = path != nullptr ? path : "";
  const std::string with_tool = bin.string() + ":" + saved_path_;
  ::setenv("PATH", with_tool.c_str(), 1);
}

RecordingTool::~RecordingTool() { ::setenv("PATH", saved_path_.c_str(), 1); }

// The answer holds for every later call of the subcommand until it is replaced.
void RecordingTool::answer(const std::string& subcommand, const std::string& out,
                           const std::string& err, int exit_code) {
  write_text(dir_.path() / (subcommand + ".out"), out);
  write_text(dir_.path() / (subcommand + ".err"), err);
  write_text(dir_.path() / (subcommand + ".rc"), std::to_string(exit_code));
}

// Reverses the script's log format. The call "-q log" with an empty third argument is stored as
// "-q\037log\037\037\n" and comes back as {"-q", "log", ""}.
std::vector<std::vector<std::string>> RecordingTool::calls() const {
  std::vector<std::vector<std::string>> calls;
  const std::string text = read_text(dir_.path() / "calls");
  std::vector<std::string> call;
  std::string word;
  for (char c : text) {
    if (c == '\037') {
      call.push_back(word);
      word.clear();
    } else if (c == '\n' && word.empty()) {
      calls.push_back(std::move(call));
      call.clear();
    } else {
      word.push_back(c);
    }
  }
  return calls;
}

// A missing log is no error; calls() then returns an empty list.
void RecordingTool::forget_calls() {
  std::error_code ec;
  fs::remove(dir_.path() / "calls", ec);
}

}  // namespace faehre::testing
