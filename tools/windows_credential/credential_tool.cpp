/*
 * Both public entry points feed one shared routine that parses the arguments, reads the stored
 * credential and prints it as a single JSON line. The overload with an explicit store merely
 * replaces the platform's default one. Parsing can end the run early with its own exit status, and
 * a credential that cannot be read becomes one line on err and exit code 1.
 */
#include "tools/windows_credential/credential_tool.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "base/errors.h"
#include "core/credentials.h"
#include "core/text.h"
#include "support/command_line.h"

namespace faehre {
namespace {

constexpr const char* PROGRAM = "windows_credential";
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        platform::CredentialStore* store) {
  cli::CommandLine command_line(
      PROGRAM, "Zeigt, welchen Benutzernamen eine gespeicherte Anmeldung enthält.");
  std::string target;
  bool print_secret = false;
  command_line->add_option("--target", target, "Zielname der Anmeldung")
      ->required()
      ->type_name("NAME");
  command_line->add_flag("--print-secret", print_secret, "auch das Kennwort ausgeben");
  if (const auto status = command_line.parse(argc, argv, out, err)) return *status;

  try {
    auto [username, password] =
        read_generic_credential(target, store ? *store : platform::default_credential_store());
    nlohmann::ordered_json line = {{"target", target},
                                   {"username", username},
                                   {"password_length", code_point_count(password.view())}};
    if (print_secret) line["password"] = password.view();
    // The replace handler turns invalid UTF-8 into U+FFFD; the strict default would throw a JSON
    // exception that neither catch below names.
    const Secret text(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (print_secret) wipe(line["password"].get_ref<std::string&>());
    out << text.view() << "\n";
    out.flush();
    // The stream state is tested after the flush, so output that could not be written also ends in
    // exit code 1.
    return out ? 0 : 1;
  } catch (const PlatformError& e) {
    err << PROGRAM << ": [Fehler " << e.code() << "] " << e.what() << "\n";
  } catch (const Error& e) {
    err << PROGRAM << ": " << e.what() << "\n";
  }
  return 1;
}

}  // namespace

int run_windows_credential(int argc, const char* const* argv, std::ostream& out,
                           std::ostream& err) {
  return run(argc, argv, out, err, nullptr);
}

int run_windows_credential(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                           platform::CredentialStore& store) {
  return run(argc, argv, out, err, &store);
}

}  // namespace faehre
