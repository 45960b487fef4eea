/*
 * Checks that command lines are parsed with German messages in place of those of CLI11. A small
 * sample program is built for each call, and its result and both output streams are returned for
 * comparison.
 */
#include "support/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace faehre {
namespace {

// The shapes our programs use: a required text, a number with a default, a flag.
struct Parsed {
  // Empty when parsing succeeded and the program should go on. Otherwise it is the exit status: 0
  // after help, 2 after an error.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// The arguments come without a program name, which is set on the app instead. The options write
// into the local variables, so these must exist until cli::parse returns.
Parsed parse(const std::vector<std::string>& args) {
  CLI::App app{"Prüft etwas Bestimmtes."};
  app.name("werkzeug");
  cli::use_german(app);
  std::string target;
  int port = 8765;
  double seconds = 0;
  bool quick = false;
  app.add_option("--target", target, "Zielname")->required()->type_name("NAME");
  app.add_option("--port", port, "Port")->default_val(8765);
  app.add_option("--seconds", seconds, "Sekunden");
  app.add_flag("--quick", quick, "schnell");
  std::ostringstream out;
  std::ostringstream err;
  const auto status = cli::parse(app, args, out, err);
  return {status, out.str(), err.str()};
}

// The whole error stream is compared, so the usage line has to name the options in the order they
// were added. A whole number given as 80.5 must be refused, not cut to 80.
TEST(CommandLine, ParserErrorsAreGermanAfterTheUsageLine) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{}, "das Argument --target ist erforderlich"},
      {{"--target"}, "das Argument --target erwartet einen Wert"},
      {{"--target", "a", "--port", "abc"},
       "das Argument --port erwartet eine ganze Zahl, nicht „abc“"},
      {{"--target", "a", "--port", "80.5"},
       "das Argument --port erwartet eine ganze Zahl, nicht „80.5“"},
      {{"--target", "a", "--seconds", "kurz"},
       "das Argument --seconds erwartet eine Zahl, nicht „kurz“"},
      {{"--target", "a", "--unbekannt"}, "unbekannte Argumente: --unbekannt"},
      {{"--target", "a", "übrig"}, "unbekannte Argumente: übrig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err,
              "Aufruf: werkzeug [-h] --target NAME [--port ZAHL] [--seconds ZAHL] [--quick]\n"
              "werkzeug: Fehler: " +
                  c.reason + "\n");
  }
}

TEST(CommandLine, HelpIsGermanOnTheOutputStream) {
  // The required --target is missing here, yet help must win over that error.
  const Parsed help = parse({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Aufruf: werkzeug [-h] --target NAME", 0), 0U) << help.out;
  for (const char* german : {"Prüft etwas Bestimmtes.", "Optionen:", "diese Hilfe anzeigen",
                             "--target NAME (erforderlich)", "--port ZAHL=8765"}) {
    EXPECT_NE(help.out.find(german), std::string::npos) << german << "\n" << help.out;
  }
  // These are CLI11's own headings, help text and type names. One of them in the output means that
  // a piece was left untranslated.
  for (const char* english : {"Usage", "OPTIONS", "REQUIRED", "Print this help", "INT", "TEXT"}) {
    EXPECT_EQ(help.out.find(english), std::string::npos) << english << "\n" << help.out;
  }
  EXPECT_EQ(help.out.back(), '\n');
  // A valid line gives no exit status, which tells the caller to carry on.
  EXPECT_FALSE(parse({"--target", "a", "--quick"}).status.has_value());
}

}  // namespace
}  // namespace faehre
