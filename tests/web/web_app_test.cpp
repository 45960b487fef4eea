/*
 * Starts the built web app as a child process and judges it from outside, by exit code, console
 * output, log, files and HTTP replies. The fixture passes a private runtime folder, instance name
 * and static folder through the environment, so that runs do not get in each other's way. start()
 * returns once the program has printed its ready line, after which a test may connect; run() is
 * for calls that end by themselves. Tests that need fixed port numbers are skipped when those are
 * in use.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/random_id.h"
#include "platform/fd.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/recording_tool.h"
#include "tests/support/running_program.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Start of the line that the tests take as the sign that requests are accepted; the port and the
// health path are appended when waiting for it.
const std::string READY = "API bereit: http://127.0.0.1:";

class WebApp : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    const fs::path base = root().parent_path();
    // The XDG convention wants the runtime folder open to its owner alone, hence the mode 0700 set
    // next.
    fs::create_directories(base / "run");
    ::chmod((base / "run").c_str(), 0700);
    static_root_ = base / "static";
    testing::write_text(static_root_ / "index.html", "<!doctype html><title>Kojenwacht</title>");
    testing::write_text(static_root_ / "assets" / "index-1a2b.js", "export const a = 1;\n");
    // Lies beside the static folder, not in it. The path cases try to reach it, and its text must
    // not appear in their replies.
    testing::write_text(base / "secret", "geheim");
    // A start under a name already in use ends at once, so the random part keeps a test apart from
    // other tests and from an app the user is running.
    env_ = {{"XDG_RUNTIME_DIR", (base / "run").string()},
            {"KOJENWACHT_INSTANCE_NAME", "Local\\Kojenwacht.Test." + random_hex(8)},
            {"KOJENWACHT_WEBAPP_STATIC", static_root_.string()}};
  }

  // A list passed as extra replaces the default --no-browser, so the program then opens a browser.
  // Tests that do this set up a RecordingTool for xdg-open first.
  std::unique_ptr<testing::RunningProgram> start(int port, std::vector<std::string> extra = {
                                                               "--no-browser"}) {
    std::vector<std::string> argv = {WEBAPP_PROGRAM, "--port", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto program = std::make_unique<testing::RunningProgram>(argv, env_);
    // The line is matched up to its line break, so it must name exactly this port and path.
    const bool ready = program->wait_for_output(READY + std::to_string(port) + "/api/health\n");
    EXPECT_TRUE(ready) << program->out() << program->err();
    // Null means the program did not become ready, so callers have to assert the pointer before
    // using it.
    return ready ? std::move(program) : nullptr;
  }

  // Waits for the program to end, so it suits only calls that are expected to exit. args come
  // without the program's own path.
  testing::ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), WEBAPP_PROGRAM);
    return testing::run_program(args, env_);
  }

  // Work folders of our processes that are still there.
  std::vector<fs::path> work_folders() const {
    std::vector<fs::path> found;
    const fs::path work = user_dir() / "Morvent" / "Kojenwacht" / "Work";
    std::error_code ec;
    // With an error code, a Work folder that does not exist gives an empty range instead of an
    // exception, and so counts as nothing left behind.
    for (const auto& entry : fs::directory_iterator(work, ec)) {
      if (entry.path().filename().string().starts_with("instance-")) found.push_back(entry.path());
    }
    return found;
  }

  std::string log_text() const { return testing::read_text(paths::LOG_PATH()); }

  fs::path static_root_;
  Env env_;
};

TEST_F(WebApp, PortOutsideTheRangeOrNoNumberIsAUsageError) {
  struct Case {
    std::string port;
    std::string message;
  };
  // 1023 and 65536 lie one step outside the range. 80.5 begins with digits, but must be refused as
  // a whole and not be read as 80.
  const std::vector<Case> cases = {
      {"1023", "Der Port muss zwischen 1024 und 65535 liegen."},
      {"65536", "Der Port muss zwischen 1024 und 65535 liegen."},
      {"abc", "das Argument --port erwartet eine ganze Zahl, nicht „abc“"},
      {"80.5", "das Argument --port erwartet eine ganze Zahl, nicht „80.5“"},
  };
  for (const Case& c : cases) {
    const auto result = run({"--port", c.port, "--no-browser"});
    EXPECT_EQ(result.exit_code, 2) << c.port;
    EXPECT_EQ(result.out, "") << c.port;
    // rfind with start position 0 can match only at the very beginning, so this demands that the
    // usage text comes first.
    EXPECT_EQ(result.err.rfind("Aufruf: Kojenwacht-WebApp [-h] [--port ZAHL]", 0), 0U)
        << result.err;
    EXPECT_NE(result.err.find("\nKojenwacht-WebApp: Fehler: " + c.message + "\n"),
              std::string::npos)
        << result.err;
  }
  const auto unknown = run({"--unbekannt"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("Fehler: unbekannte Argumente: --unbekannt"), std::string::npos)
      << unknown.err;
  const auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Lokale API der Kojenwacht-Web-App"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("diese Hilfe anzeigen und beenden"), std::string::npos) << help.out;
  // Makes sure no English heading has slipped into the German help.
  EXPECT_EQ(help.out.find("Usage"), std::string::npos) << help.out;
  EXPECT_TRUE(work_folders().empty());  // cleanup finished after the parser's exit too
}

TEST_F(WebApp, BoundaryPortsAreAccepted) {
  // Both ends of the range are included, the counterpart to 1023 and 65536 being refused.
  for (const int port : {1024, 65535}) {
    if (testing::port_is_listening(port)) {
      GTEST_SKIP() << "port " << port << " is in use on this machine";
    }
    const auto program = start(port);
    ASSERT_TRUE(program);
    EXPECT_EQ(testing::http_get(port, "/api/health").status, 200);
    program->send_signal(SIGTERM);
    // The process has to be gone before the next pass, which starts under the same instance name
    // and would otherwise end at once.
    EXPECT_EQ(program->wait_for_exit(), 0);
  }
}

TEST_F(WebApp, ServesUntilInterruptedAndEndsInOrder) {
  for (const int signal : {SIGINT, SIGTERM}) {
    const int port = testing::free_loopback_port();
    const auto program = start(port);
    ASSERT_TRUE(program);
    // The token value is a marker that is looked for in the log at the end; the server accepts the
    // request regardless of it.
    const testing::HttpReply health =
        testing::http_get(port, "/api/health", {"X-Faehre-Token: nicht-loggen-123"});
    EXPECT_EQ(health.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(health.body, "{\"ok\": true, \"version\": \"" + std::string(APP_VERSION) + "\"}");
    const std::vector<std::string> names = health.header_names();
    // An assertion and not an expectation, because the lines below index into names.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "Server");
    EXPECT_EQ(names[1], "Date");
    EXPECT_EQ(health.header("Server"), "TidoraReserviererWeb/" + std::string(APP_VERSION));
    // Checks only the form of the date. A missing header turns into an empty string, which does
    // not match.
    EXPECT_TRUE(std::regex_match(
        health.header("Date").value_or(""),
        std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")));
    // A running program holds one work folder, which must be gone again after its exit.
    EXPECT_EQ(work_folders().size(), 1u);

    program->send_signal(signal);
    EXPECT_EQ(program->wait_for_exit(), 0) << program->err();
    EXPECT_FALSE(testing::port_is_listening(port));
    EXPECT_TRUE(work_folders().empty());
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("| INFO    | Kojenwacht-WebAPI | \"GET /api/health HTTP/1.0\" 200 -"),
            std::string::npos)
      << log;
  // The access line above holds the request line and status; header values must not get into the
  // log.
  EXPECT_EQ(log.find("nicht-loggen-123"), std::string::npos);
}

TEST_F(WebApp, SecondStartWithTheSameNameEndsQuietlyAndOpensNoBrowser) {
  // Takes the place of xdg-open and records its arguments, so no real browser appears. It is set
  // up before the program starts.
  testing::RecordingTool browser("xdg-open");
  const int port = testing::free_loopback_port();
  const auto first = start(port, {});
  ASSERT_TRUE(first);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The browser may be called some time after the ready line, so the test polls for up to 10 s.
  // Waiting for a text that is not printed merely serves as a 50 ms pause.
  while (browser.calls().empty() && std::chrono::steady_clock::now() < deadline) {
    first->wait_for_output("never printed", 50ms);
  }
  ASSERT_EQ(
      browser.calls(),
      (std::vector<std::vector<std::string>>{{"http://127.0.0.1:" + std::to_string(port) + "/"}}));

  // This one gets a free port and another address, so it is the shared instance name that ends it
  // and not a taken port. If it did open a browser, the odd address would show up in the recorded
  // calls.
  const auto second = run({"--port", std::to_string(testing::free_loopback_port()),
                           "--frontend-url", "http://127.0.0.1:1/anders"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(browser.calls().size(), 1u);
}

TEST_F(WebApp, FrontendUrlIsTrimmedBeforeOpening) {
  testing::RecordingTool browser("xdg-open");
  const auto program =
      start(testing::free_loopback_port(), {"--frontend-url", "  http://localhost:3000/start \t"});
  ASSERT_TRUE(program);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (browser.calls().empty() && std::chrono::steady_clock::now() < deadline) {
    program->wait_for_output("never printed", 50ms);
  }
  // One call with one argument: the two spaces in front and the space and tab behind are gone.
  EXPECT_EQ(browser.calls(),
            (std::vector<std::vector<std::string>>{{"http://localhost:3000/start"}}));
}

TEST_F(WebApp, TakenMainPortEndsWithAFailureReport) {
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  // sin_port stays 0, so the system picks a free port on bind. getsockname then reads it back in
  // network byte order, which is why ntohs is applied below.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd.get(), 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const auto result = run({"--port", std::to_string(ntohs(address.sin_port)), "--no-browser"});
  // Held until run() has returned, so the port stays taken during the whole attempt.
  fd.reset();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // One German sentence on the console; the call chain only in the log.
  EXPECT_EQ(result.err, "Kojenwacht-WebApp: Der Port " + std::to_string(ntohs(address.sin_port)) +
                            " auf 127.0.0.1 ist schon belegt, vermutlich von einem anderen "
                            "Programm. Wählen Sie mit --port einen anderen. (Einzelheiten im "
                            "Protokoll " +
                            paths::LOG_PATH().string() + ")\n");
  const std::string log = log_text();
  EXPECT_NE(log.find("| ERROR   | Kojenwacht-WebApp-Ende |"), std::string::npos);
  EXPECT_NE(log.find("Aufrufkette"), std::string::npos) << log;
  EXPECT_NE(log.find("Ursache: "), std::string::npos) << log;
  // A start that fails has to clear its work folder just like an orderly end.
  EXPECT_TRUE(work_folders().empty());
}

TEST_F(WebApp, StaticFilesAndMethodsOverHttp) {
  const int port = testing::free_loopback_port();
  const auto program = start(port);
  ASSERT_TRUE(program);

  // No such file exists; the path is answered with the index, so that the page can resolve the
  // route itself. The query must not disturb this.
  const auto route = testing::http_get(port, "/some/client/route?tab=2");
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(route.body, "<!doctype html><title>Kojenwacht</title>");
  EXPECT_EQ(route.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(route.header("Cache-Control"), "no-cache");

  const auto script = testing::http_get(port, "/assets/index-1a2b.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header_names(),
            (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                      "X-Content-Type-Options", "Content-Security-Policy",
                                      "Cache-Control", "Referrer-Policy"}));
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  // The 19 characters written in SetUp plus the line break.
  EXPECT_EQ(script.header("Content-Length"), "20");
  // 31536000 seconds are 365 days. The index, whose name stays the same when its content changes,
  // is sent with no-cache instead.
  EXPECT_EQ(script.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(script.header("Access-Control-Allow-Origin"), std::nullopt);

  struct Case {
    std::string request_line;
    int status;
  };
  // A missing script gets a 404, where the client route above got the index. %2e stands for a dot
  // and %2f for a slash, so the folder check has to hold for the decoded path as well; %00 decodes
  // to a zero byte.
  const std::vector<Case> cases = {
      {"GET /missing.js HTTP/1.0", 404},    {"GET /%2e%2e/secret HTTP/1.0", 403},
      {"GET /../secret HTTP/1.0", 403},     {"GET /%2e%2e%2fsecret HTTP/1.0", 403},
      {"GET /index.html%00 HTTP/1.0", 400}, {"HEAD / HTTP/1.0", 501},
      {"PUT /api/health HTTP/1.0", 501},
  };
  for (const Case& c : cases) {
    const auto reply = testing::http_exchange(
        port, c.request_line + "\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.request_line;
    EXPECT_EQ(reply.body.find("geheim"), std::string::npos) << c.request_line;
    // A reply to HEAD carries no body, and that includes an error reply.
    if (c.request_line.starts_with("HEAD")) {
      EXPECT_EQ(reply.body, "");
    }
  }
}

TEST_F(WebApp, GuardsOverHttp) {
  const int port = testing::free_loopback_port();
  const auto program = start(port);
  ASSERT_TRUE(program);
  const std::string p = std::to_string(port);

  struct Case {
    std::string host;
    int status;
  };
  // The port is part of what is compared: localhost without it is refused, and so is the right
  // port with a 0 appended, which a comparison of beginnings would let through. Letter case does
  // not matter. The home.arpa name passes without a port.
  const std::vector<Case> hosts = {
      {"127.0.0.1:" + p, 200},       {"LOCALHOST:" + p, 200},       {"kojen.home.arpa", 200},
      {"rebound.example:" + p, 403}, {"127.0.0.1:" + p + "0", 403}, {"localhost", 403},
  };
  for (const Case& c : hosts) {
    const auto reply =
        testing::http_exchange(port, "GET /api/health HTTP/1.0\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.host;
  }
  // The page is guarded like the API; no title in the body shows that no part of the index was
  // sent along with the refusal.
  const auto rebound = testing::http_exchange(port, "GET / HTTP/1.0\r\nHost: evil.example\r\n\r\n");
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body.find("<title>"), std::string::npos);

  // The request is answered, but without the allow header a browser withholds the reply from the
  // foreign page's script.
  const auto any_origin = testing::http_get(port, "/api/health", {"Origin: https://evil.example"});
  EXPECT_EQ(any_origin.status, 200);
  EXPECT_EQ(any_origin.header("Access-Control-Allow-Origin"), std::nullopt);

  // Host, content type and body are in order, so the missing token is what gets refused.
  const auto no_token = testing::http_exchange(
      port, "POST /api/settings HTTP/1.0\r\nHost: 127.0.0.1:" + p +
                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(no_token.status, 403);
  EXPECT_EQ(no_token.body, "{\"error\": \"Das lokale Sicherheitstoken fehlt oder ist ungültig.\"}");

  const auto preflight =
      testing::http_exchange(port, "OPTIONS /api/settings HTTP/1.0\r\nHost: 127.0.0.1:" + p +
                                       "\r\nOrigin: http://localhost:" + p + "\r\n\r\n");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "http://localhost:" + p);
  // Browsers send the literal value null for origins they will not name, such as sandboxed pages,
  // so it must not count as one of the app's own.
  const auto refused = testing::http_exchange(
      port, "OPTIONS / HTTP/1.0\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: null\r\n\r\n");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), std::nullopt);
}

TEST_F(WebApp, MalformedRequestsAreAnsweredAndServingGoesOn) {
  const int port = testing::free_loopback_port();
  const auto program = start(port);
  ASSERT_TRUE(program);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // The binary case gives its length of 18, because the string would otherwise end at its leading
  // zero byte. The POSTs with a bad length carry no token and get their 403 for that, before the
  // length is judged; a transfer coding is refused earlier still, with 501. On a GET the bad
  // length does not matter.
  const std::vector<Case> cases = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"binary", std::string("\x00\x01\x02 / HTTP/1.0\r\n\r\n", 18), 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"bad header", "GET / HTTP/1.0\r\nKein Feld\r\n\r\n", 400},
      {"empty", "\r\n\r\n", 400},
      {"huge header", "GET / HTTP/1.0\r\nX-Big: " + std::string(40'000, 'a') + "\r\n\r\n", 431},
      {"negative length", "POST /api/x HTTP/1.0\r\n" + host + "Content-Length: -5\r\n\r\n", 403},
      {"length not a number", "POST /api/x HTTP/1.0\r\n" + host + "Content-Length: viel\r\n\r\n",
       403},
      {"length on a GET", "GET /api/health HTTP/1.0\r\n" + host + "Content-Length: x\r\n\r\n", 200},
      {"chunked and length",
       "POST /api/x HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       501},
  };
  for (const Case& c : cases) {
    const auto reply = testing::http_exchange(port, c.request);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.status_line;
    // Asked after each case, so a failure names the request that stopped the server from
    // answering.
    EXPECT_EQ(testing::http_get(port, "/api/health").status, 200) << c.name;
  }
  // The oversized field must not be copied into the log.
  EXPECT_EQ(log_text().find(std::string(40'000, 'a')), std::string::npos);
}

TEST_F(WebApp, StartNarrowsFilesOfEarlierVersionsOnceWithALogLine) {
  for (const fs::path& folder : {root() / "data", paths::LOG_DIR()}) {
    fs::create_directories(folder);
    // Set explicitly, because the mode of a newly created folder depends on the umask.
    fs::permissions(folder, fs::perms(0755));
  }
  testing::write_text(paths::LOG_PATH(), "");
  fs::permissions(paths::LOG_PATH(), fs::perms(0644));
  // The first run finds the wide modes and narrows them. The second finds nothing to do and must
  // not log the line again.
  for (int run = 0; run < 2; ++run) {
    const int port = testing::free_loopback_port();
    const auto program = start(port);
    ASSERT_TRUE(program);
    program->send_signal(SIGTERM);
    EXPECT_EQ(program->wait_for_exit(), 0) << program->err();
  }
  // The database was not prepared above, so it shows that a file the program creates itself is
  // also closed to other accounts.
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, fs::perms>>{
           {root() / "data", fs::perms(0700)},
           {paths::LOG_DIR(), fs::perms(0700)},
           {paths::LOG_PATH(), fs::perms(0600)},
           {paths::RESERVATION_DB_PATH(), fs::perms(0600)}}) {
    EXPECT_EQ(fs::status(path).permissions(), mode) << path;
  }
  const std::string log = log_text();
  const std::string line =
      "| INFO    | Kojenwacht | Zugriffsrechte auf den eigenen Benutzer beschränkt: data, logs, "
      "logs/Kojenwacht.log\n";
  const std::size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  // The search goes on behind the first hit, so any further mention, such as one from the second
  // run, fails the test.
  EXPECT_EQ(log.find("Zugriffsrechte", first + line.size()), std::string::npos) << log;
}

// /proc/<pid>/mem of a process that forbids inspection of its memory belongs
// to root whoever runs it, so the test needs the program under an account
// that is not root: as root it runs it as nobody.
TEST_F(WebApp, KeepsItsMemoryFromCoreDumpsAndOtherProgramsOfTheAccount) {
  // Stays empty unless the test runs as root, and then the program is started directly.
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
    const fs::path base = root().parent_path();
    // Root created these files, and the program under the other account must be able to write to
    // them. lchown changes a symbolic link itself and not its target.
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
    // The iterator visits what is inside base but not base itself.
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // setpriv changes the ids but leaves HOME alone, so it is pointed at the sandbox here.
    env_.emplace_back("HOME", user_dir().string());
  }
  const int port = testing::free_loopback_port();
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {WEBAPP_PROGRAM, "--port", std::to_string(port), "--no-browser"});
  // Started without start(), which has no place for a prefix in front of the program.
  testing::RunningProgram program(argv, env_);
  ASSERT_TRUE(program.wait_for_output(READY + std::to_string(port) + "/api/health\n"))
      << program.out() << program.err();
  struct stat st {};
  // setpriv replaces itself with the program, so the pid is the web app's own even with the
  // prefix.
  ASSERT_EQ(::stat(("/proc/" + std::to_string(program.pid()) + "/mem").c_str(), &st), 0);
  // Linux assigns these entries to root when a process is marked as not dumpable. Otherwise the
  // owner would be the account the program runs under.
  EXPECT_EQ(st.st_uid, 0u) << "its memory is open to its own account";
  program.send_signal(SIGTERM);
  EXPECT_EQ(program.wait_for_exit(), 0) << program.err();
}

TEST_F(WebApp, SlowClientsDoNotHoldUpOthers) {
  const int port = testing::free_loopback_port();
  const auto program = start(port);
  ASSERT_TRUE(program);
  // Both connections stay open until the test ends, one stuck in its header and one in its body,
  // so the health request below really competes with them.
  testing::LoopbackConnection unfinished_header(port);
  unfinished_header.send("GET /api/health HTTP/1.0\r\nHost: 127.0.0.1");
  testing::LoopbackConnection unfinished_body(port);
  unfinished_body.send(
      "POST /api/x HTTP/1.0\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{\"a\":");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::http_get(port, "/api/health").status, 200);
  // A server that took its clients one after the other would first have to wait for the two
  // unfinished ones.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The only test that touches port 3000 or 8765.
TEST_F(WebApp, LegacyPortRedirectsToTheMainPortOnlyBesideTheDefaultPort) {
  if (testing::port_is_listening(8765) || testing::port_is_listening(3000)) {
    GTEST_SKIP() << "port 8765 or 3000 is in use on this machine";
  }
  const std::string old_page = "Origin: http://localhost:3000";
  {
    const int port = testing::free_loopback_port();
    // Lives only in this block, because the start on 8765 below uses the same instance name and
    // would end at once beside it.
    const auto other = start(port);
    ASSERT_TRUE(other);
    EXPECT_FALSE(testing::port_is_listening(3000));
    // Whatever listens on the old port then is not us, and not trusted.
    EXPECT_EQ(testing::http_get(port, "/api/state", {old_page}).status, 403);
  }
  const auto program = start(8765);
  ASSERT_TRUE(program);
  // Beside the default port the old port is the program's own, so the same origin that got a 403
  // above is accepted now.
  EXPECT_EQ(testing::http_get(8765, "/api/state", {old_page}).status, 200);
  struct Case {
    std::string request_line;
    int status;
    std::optional<std::string> location;
  };
  // Path and query are carried over to the main port. Of an absolute address in the request line
  // nothing is taken, and the target becomes /, so a request cannot steer the redirect to another
  // host. POST is not redirected and gets no Location.
  const std::vector<Case> cases = {
      {"GET /path?x=1 HTTP/1.0", 307, "http://127.0.0.1:8765/path?x=1"},
      {"HEAD /path?x=1 HTTP/1.0", 307, "http://127.0.0.1:8765/path?x=1"},
      {"GET http://evil.example/x HTTP/1.0", 307, "http://127.0.0.1:8765/"},
      {"POST / HTTP/1.0", 501, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto reply =
        testing::http_exchange(3000, c.request_line + "\r\nHost: localhost:3000\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.request_line;
    EXPECT_EQ(reply.header("Location"), c.location) << c.request_line;
    // The old port names the library in its Server header, whereas the main port gives the app's
    // name and version.
    EXPECT_EQ(reply.header("Server").value_or("").rfind("Boost.Beast/", 0), 0u);
    if (c.status == 307) {
      EXPECT_EQ(reply.header("Cache-Control"), "no-store");
      EXPECT_EQ(reply.body, "");
    }
  }
  EXPECT_EQ(log_text().find("/path?x=1"), std::string::npos);  // the old port logs nothing
}

}  // namespace
}  // namespace faehre
