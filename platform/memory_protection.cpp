/*
 * Clears the process's dumpable flag; an ordinary exec sets it again, so a newly started program
 * needs its own call.
 */
#include "platform/memory_protection.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.h"

namespace faehre::platform {

void forbid_memory_inspection() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    // Saved first, as building the message may change errno.
    const int err = errno;
    throw PlatformError(win_error_from_errno(err),
                        std::string("Speicherschutz nicht einstellbar: ") + std::strerror(err));
  }
}

}  // namespace faehre::platform
