#pragma once
// Programs that hold passwords keep their memory to themselves.

namespace faehre::platform {

// No core dump and no debugger of the same account (ptrace, /proc/<pid>/mem)
// for this process from now on. Throws PlatformError when the kernel refuses.
void forbid_memory_inspection();

}  // namespace faehre::platform
