#pragma once
// The one German face of every command line of ours: help texts, a usage
// line naming every option, and the parser's errors in German. Help goes to
// the output stream with exit status 0, a usage error to the error stream
// with exit status 2.

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace faehre::cli {

inline constexpr int USAGE_EXIT_CODE = 2;

// German labels, option group and help option; call before adding options.
void use_german(CLI::App& app);

// "Aufruf: name [-h] --target NAME [--print-secret]".
std::string usage_line(const CLI::App& app);

// The parser's failure in German, naming the option and the value at fault.
std::string german_reason(const CLI::App& app, const CLI::Error& error);

// Prints the usage line and "{name}: Fehler: {message}" to err; returns 2.
int usage_error(const CLI::App& app, const std::string& message, std::ostream& err);

// Parses the arguments (argv with the program name, or args without it).
// Nothing when the program goes on, else its exit status after the help or
// the usage error was printed.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                         std::ostream& err);
std::optional<int> parse(CLI::App& app, const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err);

// A tool's command line with the German face; the tool adds only its options
// (through ->) and asks parse() whether to go on.
class CommandLine {
 public:
  CommandLine(const std::string& name, const std::string& description);

  CLI::App* operator->() { return &app_; }
  const CLI::App& app() const { return app_; }

  std::optional<int> parse(int argc, const char* const* argv, std::ostream& out = std::cout,
                           std::ostream& err = std::cerr);
  std::optional<int> parse(const std::vector<std::string>& args, std::ostream& out = std::cout,
                           std::ostream& err = std::cerr);
  int usage_error(const std::string& message, std::ostream& err = std::cerr) const;

 private:
  CLI::App app_;
};

}  // namespace faehre::cli
