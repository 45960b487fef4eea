/*
 * Gives CLI11 German help, usage lines and errors, and turns a parse into an optional exit status.
 * Both free parse() overloads go through parse_with(), which prints the help on a success
 * exception and sends a refusal through german_reason() to usage_error(). The reason is chosen by
 * the exception's type, while names and values are cut out of CLI11's English message, so a
 * changed wording there can lose them. The German settings have to be in place before options are
 * added, which the CommandLine constructor ensures.
 */
#include "support/command_line.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace faehre::cli {
namespace {

// CLI11 builds its help from labels and a few overridable pieces; ours puts
// the usage line first and lists every option in it, as command-line users
// expect from other tools.
class GermanFormatter final : public CLI::Formatter {
 public:
  // The keys are the words CLI11 looks up while formatting; one without an entry is printed as it
  // stands. INT, UINT and FLOAT are type names, and option_label() maps the same three for the
  // usage line.
  GermanFormatter() {
    label("Usage", "Aufruf");
    label("OPTIONS", "OPTIONEN");
    label("REQUIRED", "(erforderlich)");
    label("Positionals", "Positionsargumente");
    label("Env", "Umgebungsvariable");
    label("Needs", "benötigt");
    label("Excludes", "schließt aus");
    label("TEXT", "TEXT");
    label("INT", "ZAHL");
    label("UINT", "ZAHL");
    label("FLOAT", "ZAHL");
    column_width(28);
  }

  std::string make_usage(const CLI::App* app, std::string) const override {
    return usage_line(*app) + "\n";
  }

  // Replaces CLI11's whole page layout, so a section appears in the help only if it is added here.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string out = make_usage(app, name);
    if (!app->get_description().empty()) out += "\n" + app->get_description() + "\n";
    out += make_groups(app, mode);
    if (!out.ends_with('\n')) out += '\n';
    return out;
  }
};

// The value placeholder of an option; empty for a flag.
std::string option_label(const CLI::Option& option) {
  // A text set on the option itself wins over the name of its type.
  if (!option.get_option_text().empty()) return option.get_option_text();
  const std::string type = option.get_type_name();
  if (type == "INT" || type == "UINT" || type == "FLOAT") return "ZAHL";
  return type;
}

// The first option name in a CLI11 message ("--port: 1 required INT missing").
std::string option_in(std::string_view message) {
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t start = message.find('-', at);
    if (start == std::string_view::npos) return "";
    // A dash starts a name only at the beginning or after a space or bracket, so the inner one in
    // --private-key does not count. In the message above, the name starts at 0 and ends before the
    // colon at 6, giving --port.
    if (start == 0 || message[start - 1] == ' ' || message[start - 1] == '[') {
      std::size_t end = start;
      while (end < message.size() && message[end] != ' ' && message[end] != ':' &&
             message[end] != ',' && message[end] != '=' && message[end] != ']') {
        ++end;
      }
      // A dash standing alone is no name; the search goes on behind it.
      if (end > start + 1) return std::string(message.substr(start, end - start));
    }
    at = start + 1;
  }
  return "";
}

// Empty when the marker is missing as well as when nothing follows it; the callers treat both as
// no value found.
std::string after(std::string_view message, std::string_view marker) {
  const std::size_t at = message.find(marker);
  return at == std::string_view::npos ? "" : std::string(message.substr(at + marker.size()));
}

std::string argument(const std::string& name) {
  return name.empty() ? "ein Argument" : "das Argument " + name;
}

// Handles two message forms. From "--port = abc" it takes the name --port and the value abc, and
// with type UINT says that a whole number is expected, not abc. The other form starts with "The
// value " and has its tail cut off behind the value.
std::string conversion_reason(const CLI::App& app, std::string_view message) {
  const std::string name = option_in(message);
  if (message.find("too many inputs for a flag") != std::string_view::npos) {
    return argument(name) + " nimmt keinen Wert an";
  }
  std::string value = after(message, " = ");
  if (value.empty()) value = after(message, "The value ");
  const auto space = value.find(" is not an allowed value");
  if (space != std::string::npos) value.resize(space);
  // The lookup that does not throw leaves the type empty for an unknown name, which leads to the
  // general sentence at the end.
  const CLI::Option* option = name.empty() ? nullptr : app.get_option_no_throw(name);
  const std::string type = option != nullptr ? option->get_type_name() : "";
  const std::string shown = value.empty() ? "" : ", nicht „" + value + "“";
  if (type == "INT" || type == "UINT") return argument(name) + " erwartet eine ganze Zahl" + shown;
  if (type == "FLOAT") return argument(name) + " erwartet eine Zahl" + shown;
  return "ungültiger Wert für " + argument(name) + (value.empty() ? "" : ": „" + value + "“");
}

}  // namespace

// Defaults reach only options added afterwards. The group is therefore set before the help flag is
// replaced, so that the flag lands in it too. Subcommands created later inherit these settings.
void use_german(CLI::App& app) {
  app.formatter(std::make_shared<GermanFormatter>());
  app.option_defaults()->group("Optionen");
  app.set_help_flag("-h,--help", "diese Hilfe anzeigen und beenden");
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return usage_line(*failed) + "\n" + failed->get_name() +
           ": Fehler: " + german_reason(*failed, e) + "\n";
  });
}

// Required options stand bare, others in brackets, and positionals are left out. A tool with an
// optional number --port and a required text --scenario gets "[-h] [--port ZAHL] --scenario TEXT"
// after its name.
std::string usage_line(const CLI::App& app) {
  std::string out = "Aufruf: " + app.get_name();
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) continue;
    std::string part = option == app.get_help_ptr() ? "-h" : option->get_name(false, false);
    if (const std::string value = option_label(*option); !value.empty()) part += " " + value;
    out += " " + (option->get_required() ? part : "[" + part + "]");
  }
  return out;
}

// These CLI11 error types are siblings, so the order of the tests does not matter. A type without
// a test gets the general sentence at the end.
std::string german_reason(const CLI::App& app, const CLI::Error& error) {
  const std::string_view message = error.what();
  const std::string name = option_in(message);
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::string extras = after(message, ": ");
    // Without the expected separator the whole English message is shown rather than nothing.
    return "unbekannte Argumente: " + (extras.empty() ? std::string(message) : extras);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return name.empty() ? "ein erforderliches Argument fehlt"
                        : argument(name) + " ist erforderlich";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (message.find("flag override") != std::string_view::npos) {
      return argument(name) + " nimmt keinen Wert an";
    }
    return argument(name) + " erwartet einen Wert";
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    return conversion_reason(app, message);
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    return "ungültiger Wert für " + argument(name);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // The whole message yields the first name, the part behind the marker the second: "--a
    // excludes --b" gives --a and --b.
    const std::string other = option_in(after(message, " excludes "));
    return argument(name) + " ist nicht zusammen mit " + other + " erlaubt";
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    const std::string other = option_in(after(message, " requires "));
    return argument(name) + " verlangt auch " + other;
  }
  return "die Argumente sind ungültig";
}

int usage_error(const CLI::App& app, const std::string& message, std::ostream& err) {
  err << usage_line(app) << "\n" << app.get_name() << ": Fehler: " << message << "\n";
  err.flush();
  return USAGE_EXIT_CODE;
}

namespace {

// Help on the output stream with status 0, a parser refusal as a usage error.
template <typename Parse>
std::optional<int> parse_with(CLI::App& app, std::ostream& out, std::ostream& err, Parse parse) {
  try {
    parse();
  } catch (const CLI::Success&) {
    // CLI11's Success is itself a ParseError and has to be caught first; in the other order a
    // request for help would end as a usage error.
    out << app.help();
    out.flush();
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(app, german_reason(app, e), err);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                         std::ostream& err) {
  return parse_with(app, out, err, [&] { app.parse(argc, argv); });
}

std::optional<int> parse(CLI::App& app, const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err) {
  // CLI11 takes a vector in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CLI11 takes arguments off the end, so --port 80 goes in as 80, --port. It also changes the
  // vector it gets, which here is the copy.
  return parse_with(app, out, err, [&] { app.parse(reversed); });
}

// CLI::App expects the description before the name, the reverse of this constructor.
CommandLine::CommandLine(const std::string& name, const std::string& description)
    : app_(description, name) {
  use_german(app_);
}

std::optional<int> CommandLine::parse(int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err) {
  return cli::parse(app_, argc, argv, out, err);
}

std::optional<int> CommandLine::parse(const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err) {
  return cli::parse(app_, args, out, err);
}

int CommandLine::usage_error(const std::string& message, std::ostream& err) const {
  return cli::usage_error(app_, message, err);
}

}  // namespace faehre::cli
