// The simulated gateway as a program, for the demo and manual tries:
//   gateway_simulator --port N --scenario FILE
// Prints "gateway_simulator listening on http://127.0.0.1:<port>" once it
// accepts requests and runs until SIGINT or SIGTERM.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "sim/gateway_simulator.h"
#include "support/command_line.h"

int main(int argc, char** argv) {
  faehre::cli::CommandLine line("gateway_simulator", "Simulierter Buchungs-Gateway auf 127.0.0.1");
  unsigned short port = 0;
  std::string scenario_file;
  line->add_option("--port", port, "Port auf 127.0.0.1 (0 wählt einen freien)");
  line->add_option("--scenario", scenario_file, "Szenario-Datei (JSON)")->required();
  if (const auto status = line.parse(argc, argv)) return *status;

  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    faehre::sim::GatewaySimulator simulator(faehre::sim::load_scenario(scenario_file));
    simulator.start(port);
    std::cout << "gateway_simulator listening on " << simulator.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    simulator.stop();
  } catch (const std::exception& e) {
    std::cerr << "gateway_simulator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
