// Plays one of our programs for the process tests:
//   session [watchdog SECONDS | close]  start the runtime cleanup, print the
//                                       work folder, then wait for stdin EOF
//   mutex NAME                          print "held" or "taken", then wait
//   wait                                print "ready", then wait
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/runtime_cleanup.h"
#include "support/single_instance.h"

namespace {

void wait_for_eof() {
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
}

void say(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  if (mode == "session") {
    auto& session = faehre::start_runtime_cleanup("Kojenwacht-Test");
    say(session.work_path().string());
    if (arg == "watchdog") {
      session.arm_watchdog(std::atof(argv[3]));
      while (true) ::pause();  // a stuck run
    }
    if (arg == "close") {
      session.arm_watchdog(600);
      faehre::finish_runtime_cleanup();
      return 0;
    }
    wait_for_eof();
    return 0;
  }
  if (mode == "mutex") {
    say(faehre::acquire_single_instance(arg) ? "held" : "taken");
    wait_for_eof();
    return 0;
  }
  if (mode == "wait") {
    say("ready");
    wait_for_eof();
    return 0;
  }
  return 2;
}
