#include "web/web_app.h"

#include <malloc.h>

#include <boost/asio.hpp>
#include <boost/beast/version.hpp>

#include <CLI/CLI.hpp>
#include <atomic>
#include <charconv>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/errors.h"
#include "core/installation_id.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/memory_protection.h"
#include "platform/shell.h"
#include "platform/user_folders.h"
#include "support/command_line.h"
#include "support/logging.h"
#include "support/runtime_cleanup.h"
#include "support/single_instance.h"
#include "web/http_server.h"
#include "web/legacy_redirect.h"
#include "web/origin.h"
#include "web/request_handler.h"
#include "web/routes.h"
#include "web/static_files.h"
#include "web/web_state.h"

namespace faehre::web {
namespace {

namespace net = boost::asio;

constexpr auto BROWSER_DELAY = std::chrono::milliseconds(800);
constexpr const char* PORT_RANGE_MESSAGE = "Der Port muss zwischen 1024 und 65535 liegen.";

struct Options {
  int port = DEFAULT_PORT;
  std::string frontend_url;
  bool no_browser = false;
};

// Exit status when the command line ends the program, else nothing.
std::optional<int> parse_command_line(int argc, char** argv, Options& options) {
  cli::CommandLine line(PROGRAM_NAME,
                        "Lokale API der Kojenwacht-Web-App, nur über 127.0.0.1 erreichbar.");
  line->add_option("--port", options.port, "Port der lokalen API (1024 bis 65535)")
      ->default_val(DEFAULT_PORT);
  line->add_option("--frontend-url", options.frontend_url,
                   "Adresse, die im Browser statt der eigenen geöffnet wird")
      ->type_name("ADRESSE");
  line->add_flag("--no-browser", options.no_browser, "Keinen Browser öffnen");
  if (const auto status = line.parse(argc, argv)) return status;
  if (options.port < 1024 || options.port > 65535) return line.usage_error(PORT_RANGE_MESSAGE);
  options.frontend_url = trim(options.frontend_url);
  if (options.frontend_url.empty()) {
    options.frontend_url = "http://127.0.0.1:" + std::to_string(options.port) + "/";
  }
  return std::nullopt;
}

// KOJENWACHT_WEBAPP_REQUEST_TIMEOUT_MS shortens the time a client has for its
// whole request, for tests of stalled clients; anything but a positive whole
// number keeps the default.
void apply_request_timeout(ListenerOptions& options) {
  const auto text = platform::get_environment("KOJENWACHT_WEBAPP_REQUEST_TIMEOUT_MS");
  if (!text) return;
  long long value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end || value <= 0) return;
  options.request_timeout = std::chrono::milliseconds(value);
}

void open_browser(const std::string& url) {
  try {
    platform::open_url(url);
  } catch (const std::exception& e) {
    try {
      log("Der Browser konnte nicht geöffnet werden: " + std::string(e.what()), "WARNING",
          PROGRAM_NAME);
    } catch (...) {
    }
  }
}

// The main listener; a port that cannot be had fails with a German sentence,
// the system's own error kept as its cause for the log.
HttpListener listen_on(int port, HandlerContext& context, const ListenerOptions& options) {
  try {
    return HttpListener(
        port,
        [&context](const Request& request, BodySource& body) {
          return RequestHandler(context, request, body).handle();
        },
        options);
  } catch (const boost::system::system_error& e) {
    const std::string where = "Der Port " + std::to_string(port) + " auf 127.0.0.1 ";
    if (e.code() == net::error::address_in_use) {
      std::throw_with_nested(Error(where + "ist schon belegt, vermutlich von einem anderen "
                                           "Programm. Wählen Sie mit --port einen anderen."));
    }
    if (e.code() == net::error::access_denied) {
      std::throw_with_nested(Error(where + "darf von diesem Benutzer nicht belegt werden."));
    }
    std::throw_with_nested(Error(where + "konnte nicht geöffnet werden."));
  }
}

int serve(int argc, char** argv) {
  // Before the first password or token is in memory: a core dump or another
  // program of this account must not read them out of it.
  platform::forbid_memory_inspection();
  WebState state(new_csrf_token(), get_installation_id());
  const std::filesystem::path static_root = default_static_root();

  start_runtime_cleanup(PROGRAM_NAME);

  Options options;
  if (const auto status = parse_command_line(argc, argv, options)) return *status;

  const auto instance = platform::get_environment("KOJENWACHT_INSTANCE_NAME");
  const std::string mutex_name = instance && !instance->empty() ? *instance : MUTEX_NAME;
  if (!acquire_single_instance(mutex_name)) return 0;

  // From here on an interrupt ends serving in order instead of killing us.
  net::io_context control;
  net::signal_set signals(control, SIGINT, SIGTERM);

  initialize_project_databases();
  ensure_log();

  std::atomic<bool> legacy_port_ours{false};
  HandlerContext context{state, static_root, options.port, api_routes(), &legacy_port_ours};
  ListenerOptions main_options;
  main_options.server_header = std::string(SERVER_TOKEN) + APP_VERSION;
  main_options.log = [](std::string_view line) { RequestHandler::log_message(line); };
  apply_request_timeout(main_options);
  HttpListener main_listener = listen_on(options.port, context, main_options);

  std::unique_ptr<HttpListener> legacy;
  std::thread legacy_thread;
  if (options.port == DEFAULT_PORT) {
    try {
      ListenerOptions legacy_options;
      legacy_options.server_header = BOOST_BEAST_VERSION_STRING;
      apply_request_timeout(legacy_options);
      legacy = std::make_unique<HttpListener>(LEGACY_PORT, LegacyRedirectHandler{options.port},
                                              legacy_options);
      legacy_thread = std::thread([&legacy] { legacy->serve(); });
      legacy_port_ours = true;
    } catch (const std::exception&) {
      legacy.reset();  // the old port is a courtesy; taken means absent
    }
  }

  net::steady_timer browser_timer(control);
  if (!options.no_browser) {
    browser_timer.expires_after(BROWSER_DELAY);
    browser_timer.async_wait([url = options.frontend_url](const boost::system::error_code& error) {
      if (!error) open_browser(url);
    });
  }
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    browser_timer.cancel();
    main_listener.stop();
  });
  std::thread control_thread([&control] { control.run(); });

  std::cout << "API bereit: http://127.0.0.1:" << options.port << "/api/health" << std::endl;

  main_listener.serve();
  // Before the runtime cleanup puts the environment back: a job thread may
  // still read it.
  state.stop_jobs();
  if (legacy) {
    legacy_port_ours = false;
    legacy->stop();
    legacy_thread.join();
  }
  control.stop();
  control_thread.join();
  return 0;
}

}  // namespace

int run_web_app(int argc, char** argv) {
  // Large blocks (the state document and the rows it is made of) come from
  // the system and go back when freed. Left alone, the allocator raises this
  // limit at the first such free, and every document remade at a new minute
  // then stays in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  int status = 0;
  try {
    status = serve(argc, argv);
  } catch (const std::exception& e) {
    try {
      log_exception(e, END_LOG_COMPONENT);
    } catch (...) {
    }
    // The call chain is for the log and error reports; the console gets the sentence.
    const std::string message = dynamic_cast<const Error*>(&e) != nullptr
                                    ? std::string(e.what())
                                    : "Die Web-App konnte nicht starten: " + std::string(e.what());
    std::cerr << PROGRAM_NAME << ": " << message << " (Einzelheiten im Protokoll "
              << paths::LOG_PATH().string() << ")\n";
    status = 1;
  }
  try {
    finish_runtime_cleanup();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  return status;
}

}  // namespace faehre::web
