/*
 * Writes small shell scripts that record how they were called, and reads those records back for
 * the test. A script writes its arguments to a temporary file and renames it when complete; the
 * reader skips temporary files, so it does not see half a record.
 */
#pragma once
// Recording stand-ins for outside programs: each call leaves one file with its
// arguments (NUL-separated) in the record folder.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

namespace faehre::testing {

struct RecordedCall {
  std::string program;
  std::vector<std::string> args;
};

class StubPrograms {
 public:
  StubPrograms() : bin_(dir_.path() / "bin"), records_(dir_.path() / "records") {
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(records_);
  }

  const std::filesystem::path& bin() const { return bin_; }

  void add(const std::string& name, int exit_code = 0) {
    const auto path = bin_ / name;
    // The record is named after the script and its shell's process id: a call of mail in process
    // 4711 leaves mail.4711, and calls running side by side keep separate files.
    write_text(path, "#!/bin/sh\nf='" + records_.string() +
                         "'/\"${0##*/}.$$\"\n"
                         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.tmp\"\n"
                         "/bin/mv \"$f.tmp\" \"$f\"\nexit " +
                         std::to_string(exit_code) + "\n");
    ::chmod(path.c_str(), 0755);
  }

  // Waits (bounded) until count calls are recorded, then returns them.
  std::vector<RecordedCall> await_calls(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      auto calls = recorded();
      // On timeout this returns what is there, so callers must check the size.
      if (calls.size() >= count || std::chrono::steady_clock::now() > deadline) return calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::vector<RecordedCall> recorded() const {
    std::vector<RecordedCall> calls;
    for (const auto& entry : std::filesystem::directory_iterator(records_)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp")) continue;
      RecordedCall call{name.substr(0, name.rfind('.')), {}};
      const std::string text = read_text(entry.path());
      std::size_t begin = 0;
      // A NUL ends each argument, so empty ones survive, and a call without arguments gives an
      // empty list.
      for (std::size_t end; (end = text.find('\0', begin)) != std::string::npos; begin = end + 1) {
        call.args.push_back(text.substr(begin, end - begin));
      }
      calls.push_back(std::move(call));
    }
    return calls;
  }

 private:
  // Declared first because bin_ and records_ are built from its path.
  TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path records_;
};

}  // namespace faehre::testing
