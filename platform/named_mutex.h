#pragma once
// Named mutexes per user session: the stand-in for Windows named mutexes. A
// name is held by at most one open handle on the whole machine for this user;
// the kernel frees it when the holder ends, also after a crash or SIGKILL.

#include <memory>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace faehre::platform {

class NamedMutex {
 public:
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the name; nothing when any holder exists, in another process or in
  // this one. Throws PlatformError when the lock file cannot be opened.
  static std::unique_ptr<NamedMutex> try_acquire(std::string_view name);

  int handle() const { return fd_.get(); }

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  Fd fd_;
};

// The lock file that stands for a name ("Local\" is dropped, other characters
// than letters, digits, '.', '-' and '_' become '_').
std::string lock_file_name(std::string_view name);

}  // namespace faehre::platform
