/*
 * Drives HttpListener through real loopback sockets and checks how it frames, refuses, times out
 * and logs requests. The fixture serves on a background thread, and its callback builds a
 * RequestHandler on the shared context for each request. Log lines come in through the listener's
 * log callback and are collected in LogLines, where the test thread can wait for them. Tests that
 * need another peer check or timeout run a second listener of their own beside the fixture's.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_http.h"
#include "tests/support/sandbox.h"
#include "web/http_server.h"
#include "web/request_handler.h"
#include "web/routes.h"

namespace faehre::web {
namespace {

using namespace std::chrono_literals;

// Atomic, because the route may run outside the test's thread. It is never reset, so a test has to
// compare the values before and after a request.
std::atomic<int> counted_calls{0};
RouteResult counting_route(const RouteRequest& request) {
  ++counted_calls;
  return {200, {{"received", request.body}}};
}

// Lines of the request log, awaited with a deadline.
class LogLines {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Stored as a string of its own, since a string_view does not keep its text alive.
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  // The first line containing text, empty when none came in time.
  std::string wait_for(const std::string& text, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    std::string found;
    // The condition is checked before the first sleep, so a line logged before this call still
    // counts. It is checked once more at the deadline, and found stays empty if nothing matched.
    changed_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) found = line;
      }
      return !found.empty();
    });
    return found;
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Guards lines_, which the log callback extends while the test searches it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The real transport and handler in this process, so the token is known.
class Transport : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Added before the serving thread exists, so the route list does not change under a running
    // request.
    context_.routes.push_back({"POST", "/api/count", RouteCheck::none, &counting_route});
    ListenerOptions options;
    options.server_header = "Test/1";
    // Long enough for an exchange over loopback, and far below the 5 s the tests allow for a
    // stalled connection to be closed.
    options.request_timeout = 300ms;
    options.log = [this](std::string_view line) { log_.add(line); };
    listener_ = std::make_unique<HttpListener>(
        0,
        [this](const Request& request, BodySource& body) {
          return RequestHandler(context_, request, body).handle();
        },
        options);
    // The listener was asked for port 0, so the system chose the number and it is known only now.
    // It is stored before serving starts; post() builds its Host line from it.
    context_.port = listener_->port();
    thread_ = std::thread([this] { listener_->serve(); });
  }
  void TearDown() override {
    // stop() lets serve() return, without which join() would block. Both must be done before the
    // members that the callbacks use are destroyed.
    listener_->stop();
    thread_.join();
    Sandbox::TearDown();
  }

  // Host, token and content type are right, so the cases differ only in length and body.
  // length_header must end with its own line break, or be empty to leave the field out. The
  // default path matches no route.
  std::string post(const std::string& length_header, const std::string& body,
                   const std::string& path = "/api/nowhere") {
    return "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(context_.port) +
           "\r\nX-Faehre-Token: " + state_.csrf_token + "\r\nContent-Type: application/json\r\n" +
           length_header + "\r\n" + body;
  }

  // Members are destroyed in reverse order, so the log, state and context outlive the listener
  // whose callbacks use them. context_ refers to state_ and has to follow it.
  LogLines log_;
  WebState state_{new_csrf_token(), "id"};
  HandlerContext context_{state_, "/nonexistent", 0, api_routes()};
  std::unique_ptr<HttpListener> listener_;
  std::thread thread_;
};

TEST_F(Transport, BodiesAreReadAsLongAsTheLengthSaysAndNoLonger) {
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string error;
  };
  // Well-formed JSON of 2,000,009 bytes, 7 before the x's and 2 after them, so its syntax is not
  // the reason it is refused.
  const std::string big = "{\"a\": \"" + std::string(2'000'000, 'x') + "\"}";
  // A 404 is the good outcome here: the body was accepted and the handler went on to look for the
  // path. In the UTF-8 case the byte c3 opens a two-byte character, but a quotation mark follows
  // instead of the second byte.
  const std::vector<Case> cases = {
      {"empty object", post("Content-Length: 2\r\n", "{}"), 404, "Unbekannter API-Pfad."},
      {"no length", post("", ""), 404, "Unbekannter API-Pfad."},
      {"truncated", post("Content-Length: 50\r\n", "{\"a\":"), 400, BODY_INCOMPLETE},
      {"over the cap", post("Content-Length: " + std::to_string(big.size()) + "\r\n", big), 400,
       "Die Anfrage enthält kein gültiges JSON."},
      {"not a number", post("Content-Length: zehn\r\n", "{}"), 400,
       "Die Länge der Anfrage (Content-Length) ist keine ganze Zahl."},
      {"negative", post("Content-Length: -2\r\n", "{}"), 400,
       "Die Länge der Anfrage (Content-Length) darf nicht negativ sein."},
      {"invalid UTF-8", post("Content-Length: 3\r\n", "\"\xc3\""), 400,
       "Die Anfrage ist kein gültiges UTF-8."},
  };
  for (const Case& c : cases) {
    const testing::HttpReply reply = testing::http_exchange(context_.port, c.request);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, json_text({{"error", c.error}})) << c.name;
  }
}

// Framing we would have to guess at is refused before any route runs.
TEST_F(Transport, AmbiguousFramingIsRefusedAndNoRouteRuns) {
  struct Case {
    std::string name;
    std::string request;
    int status;
    bool route_runs;
  };
  const std::string p = std::to_string(context_.port);
  // Stops after a complete field, without the empty line that ends a header, so that each case can
  // add its own framing fields.
  const std::string head = "POST /api/count HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                           "\r\nX-Faehre-Token: " + state_.csrf_token +
                           "\r\nContent-Type: application/json\r\n";
  const std::string get = "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + p + "\r\n";
  // Request line, Host line and the closing empty line around one big field.
  const auto get_of_size = [&](std::size_t total) {
    // Counts everything but the filler, so the header comes to exactly total bytes including its
    // closing empty line. The subtraction is unsigned, so total must not be smaller than this.
    const std::size_t fixed = get.size() + std::string("X-Big: \r\n\r\n").size();
    return get + "X-Big: " + std::string(total - fixed, 'a') + "\r\n\r\n";
  };
  // A length given twice is accepted if both values agree, whatever the case of the field name.
  // The header limit is inclusive: 16,384 bytes pass and 16,385 get a 431.
  const std::vector<Case> cases = {
      {"chunked body", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501, false},
      {"chunked beside a length",
       head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 501, false},
      {"other transfer coding", head + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
       501, false},
      {"lengths that differ", head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{} ", 400,
       false},
      {"the same length twice", head + "Content-Length: 2\r\ncontent-length: 2\r\n\r\n{}", 200,
       true},
      {"two Host fields", head + "Host: evil.example\r\nContent-Length: 2\r\n\r\n{}", 400, false},
      {"two Origin fields",
       head + "Origin: http://127.0.0.1:" + p + "\r\nOrigin: https://evil.example\r\n" +
           "Content-Length: 2\r\n\r\n{}",
       400, false},
      {"body shorter than its length", head + "Content-Length: 20\r\n\r\n{\"a\": 1}", 400, false},
      {"header of 8,261 bytes", get_of_size(8261), 200, false},
      {"header at the limit", get_of_size(16 * 1024), 200, false},
      {"header beyond the limit", get_of_size(16 * 1024 + 1), 431, false},
  };
  for (const Case& c : cases) {
    const int before = counted_calls;
    const testing::HttpReply reply = testing::http_exchange(context_.port, c.request);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    // The GET cases expect 200 without a count, because they ask for another route.
    EXPECT_EQ(counted_calls - before, c.route_runs ? 1 : 0) << c.name;
  }
  // The 8 bytes that arrive are valid JSON by themselves; the answer must still report that the
  // announced 20 were not reached.
  const testing::HttpReply short_body =
      testing::http_exchange(context_.port, head + "Content-Length: 20\r\n\r\n{\"a\": 1}");
  EXPECT_EQ(short_body.body, json_text({{"error", BODY_INCOMPLETE}}));
}

TEST_F(Transport, EveryAnswerForbidsReferrers) {
  const std::string p = std::to_string(context_.port);
  // These end at different stages, from a route that answers down to a line that is no request at
  // all, and the header must be there each time.
  for (const std::string& request :
       {"GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
        std::string("GET /index.html HTTP/1.0\r\n\r\n"), std::string("BREW / HTTP/1.0\r\n\r\n"),
        std::string("GARBAGE\r\n\r\n")}) {
    const testing::HttpReply reply = testing::http_exchange(context_.port, request);
    EXPECT_NE(reply.status, 0) << request;
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer") << request;
  }
}

TEST_F(Transport, BrokenConnectionsLeaveOneLineWithPeerAndReason) {
  struct Case {
    std::string name;
    std::string sent;
    bool end;  // the client ends its sending, else it stalls until the deadline
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"nothing sent", "", true, "ohne Anfrage geschlossen"},
      {"half a header", "GET /api/health HTTP/1.0\r\nHo", true,
       "Anfrage vor ihrem Ende abgebrochen"},
      {"stalled header", "GET /api/health HTTP/1.0\r\n", false,
       "Anfrage nicht innerhalb der Frist vollständig"},
  };
  for (const Case& c : cases) {
    testing::LoopbackConnection client(context_.port);
    // The client's own port is what identifies its line in the log.
    const std::string peer = "127.0.0.1:" + std::to_string(client.local_port());
    client.send(c.sent);
    // Half-closed: a socket closed whole may be gone before the server asks
    // the kernel whose it is, and is then refused as one without an owner.
    if (c.end) client.finish_sending();
    const std::string line = log_.wait_for("Verbindung von " + peer);
    EXPECT_EQ(line, "Verbindung von " + peer + " ohne Antwort beendet: " + c.reason) << c.name;
  }
}

TEST_F(Transport, ConnectionsOfOtherAccountsAreRefusedBeforeAnythingIsRead) {
  struct Case {
    platform::SocketOwner owner;
    std::string reason;
  };
  // The effective UID plus one differs from the account running the test, whichever that is. In
  // the second case no owner is known, and that has to lead to a refusal too.
  const std::vector<Case> cases = {
      {{::geteuid() + 1, ""},
       "gehört einem anderen Benutzer (UID " + std::to_string(::geteuid() + 1) + ")."},
      {{std::nullopt, "Gegenstelle hat ihren Socket bereits geschlossen"},
       "Eigentümer nicht feststellbar: Gegenstelle hat ihren Socket bereits geschlossen."},
  };
  for (const Case& c : cases) {
    std::atomic<int> handled{0};
    ListenerOptions options;
    // Replaces the owner lookup, so no second account is needed. The references to c and handled
    // hold because the listener is stopped within the same pass of the loop.
    options.peer_owner = [&c](int) { return c.owner; };
    options.log = [this](std::string_view line) { log_.add(line); };
    HttpListener listener(
        0,
        [&handled](const Request&, BodySource&) {
          ++handled;
          return plain_error(404);
        },
        options);
    std::thread serving([&listener] { listener.serve(); });
    testing::LoopbackConnection client(listener.port());
    const std::string peer = "127.0.0.1:" + std::to_string(client.local_port());
    client.send("GET /api/state HTTP/1.0\r\n\r\n");
    client.finish_sending();
    std::string received;
    EXPECT_TRUE(client.read_until_closed(received, 5s));
    listener.stop();
    serving.join();
    EXPECT_EQ(testing::parse_http_reply(received).status, 403) << c.reason;
    EXPECT_EQ(handled, 0) << c.reason;
    EXPECT_EQ(log_.wait_for("Verbindung von " + peer),
              "Verbindung von " + peer + " abgewiesen: " + c.reason);
  }
}

TEST_F(Transport, BodyThatStopsComingIsCutOffByTheReadTimeout) {
  testing::LoopbackConnection slow(context_.port);
  // Four of ten announced bytes arrive and the connection stays open, so it takes the 300 ms
  // timeout to end the wait. The header was complete, which is why a 400 is still sent.
  slow.send(post("Content-Length: 10\r\n", "{\"a\""));
  std::string received;
  ASSERT_TRUE(slow.read_until_closed(received, 5s));
  EXPECT_EQ(testing::parse_http_reply(received).status, 400);
}

TEST_F(Transport, SilentClientIsDisconnectedWithoutAnswer) {
  testing::LoopbackConnection silent(context_.port);
  // The empty line is missing, so the header never ends; in contrast to a cut-off body, this
  // closes without a single byte in reply.
  silent.send("GET /api/health HTTP/1.0\r\n");
  std::string received;
  ASSERT_TRUE(silent.read_until_closed(received, 5s));
  EXPECT_EQ(received, "");
}

TEST_F(Transport, StopCutsOffOpenConnections) {
  ListenerOptions options;
  // With a deadline this long, a close within the 5 s allowed below must come from stop().
  options.request_timeout = 60s;
  HttpListener listener(
      0, [](const Request&, BodySource&) { return plain_error(404); }, options);
  const int port = listener.port();
  std::thread serving([&listener] { listener.serve(); });
  testing::LoopbackConnection waiting(port);
  waiting.send("GET / HTTP/1.0\r\n");
  // Accepted in order: once this is answered, the first one is taken on too.
  EXPECT_EQ(testing::http_get(port, "/").status, 404);
  listener.stop();
  serving.join();
  std::string received;
  EXPECT_TRUE(waiting.read_until_closed(received, 5s));
  EXPECT_FALSE(testing::port_is_listening(port));
}

}  // namespace
}  // namespace faehre::web
