// verify_meinefaehre_login --target NAME
// Logs in to the booking gateway with a stored credential and prints what the
// gateway said; never the password.

#include <CLI/CLI.hpp>
#include <iostream>

#include "core/login_check.h"
#include "platform/memory_protection.h"
#include "platform/platform_words.h"
#include "support/command_line.h"

int main(int argc, char** argv) {
  faehre::platform::forbid_memory_inspection();
  faehre::cli::CommandLine line("verify_meinefaehre_login",
                                std::string("Prüft, ob sich ein gespeicherter ") +
                                    faehre::platform_words().credential_entry +
                                    " bei meineFähre anmelden kann.");
  std::string target;
  line->add_option("--target", target, "Zielname des Kennworteintrags")
      ->required()
      ->type_name("NAME");
  if (const auto status = line.parse(argc, argv)) return *status;
  try {
    const auto result = faehre::verify_login(target);
    std::cout << result.dump(2, ' ', false) << "\n";
  } catch (const std::exception& e) {
    std::cerr << line.app().get_name() << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
