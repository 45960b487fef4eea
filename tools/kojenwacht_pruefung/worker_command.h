#pragma once
// The command line of the background check program.

#include <string>
#include <vector>

namespace faehre::worker {

// The worker entry; args without the program name. Returns the exit code.
int main(const std::vector<std::string>& args);

}  // namespace faehre::worker
