// Kojenwacht-Pruefung: the headless background check.

#include <string>
#include <vector>

#include "watch/worker.h"

int main(int argc, char** argv) {
  return faehre::worker::main(std::vector<std::string>(argv + 1, argv + argc));
}
