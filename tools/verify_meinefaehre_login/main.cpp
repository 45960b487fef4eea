// verify_meinefaehre_login --target NAME
// Logs in to the booking gateway with a stored credential and prints what the
// gateway said; never the password.

#include <CLI/CLI.hpp>
#include <iostream>

#include "core/login_check.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Prüft, ob sich ein gespeicherter Windows-Kennworteintrag bei meineFähre anmelden kann."};
  app.name("verify_meinefaehre_login");
  std::string target;
  app.add_option("--target", target, "Zielname des Kennworteintrags")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.help() << app.get_name() << ": Fehler: " << e.what() << "\n";
    return 2;
  }
  try {
    const auto result = faehre::verify_login(target);
    std::cout << result.dump(2, ' ', false) << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
