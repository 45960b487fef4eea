#pragma once
// The files and folders below the root that hold private data (bookings,
// watches, settings, logs, error reports). New ones are made for the user
// alone; ones made by earlier versions for everyone are narrowed once.

#include <filesystem>
#include <vector>

namespace faehre {

// Takes group and other rights from every private file and folder below the
// root that is ours and has them; links are never followed. Returns what it
// changed, relative to the root.
std::vector<std::filesystem::path> restrict_private_files();

// restrict_private_files once per process, with one log line naming what
// changed when anything did.
void restrict_private_files_once();

}  // namespace faehre
