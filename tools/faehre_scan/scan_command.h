#pragma once
// faehre_scan: the explorer's background timetable tasks on the command line
// (--boundary-check, --daily-archive, --discover-boundary, --resume-job ID).
// Writes nothing to the program log.

#include <ostream>

#include "scan/schedule_boundary.h"

namespace faehre {

// Pacing overrides for development runs and tests: "MIN,MAX" seconds of the
// pause between requests, and the seconds of the wait before a retry.
inline constexpr const char* SCAN_DELAY_VARIABLE = "KOJENWACHT_SCAN_DELAY_SECONDS";
inline constexpr const char* SCAN_RETRY_WAIT_VARIABLE = "KOJENWACHT_SCAN_RETRY_WAIT_SECONDS";
// Retries of a failing request before it is given up (0 to 1000).
inline constexpr const char* SCAN_MAX_RETRIES_VARIABLE = "KOJENWACHT_SCAN_MAX_RETRIES";

// Exit code 0 after the task, 1 when it failed or gave up a request (one line
// on err), 2 without a task option or for bad arguments, 128 + the signal
// when SIGINT or SIGTERM stopped it (the job is then "paused").
int run_scan_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The task options with the pacing overrides of the environment applied;
// InvalidInput for an override that cannot be read.
ScanTaskOptions scan_task_options_from_environment();

}  // namespace faehre
