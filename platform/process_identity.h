#pragma once
// Who runs under a process number: the stand-in for OpenProcess with
// GetProcessTimes and the image path.

#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace faehre::platform {

struct ProcessIdentity {
  pid_t pid = 0;
  // Start of the process in Unix seconds; unknown when /proc does not tell.
  std::optional<double> started_at;
  // Link-resolved program file; unknown for processes of other users.
  std::optional<std::filesystem::path> executable;
};

// Nothing when no live process has this number (zombies count as ended).
std::optional<ProcessIdentity> process_identity(pid_t pid);

ProcessIdentity current_process_identity();

}  // namespace faehre::platform
