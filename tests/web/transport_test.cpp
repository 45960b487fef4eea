#include <gtest/gtest.h>

#include <chrono>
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

// The real transport and handler in this process, so the token is known.
class Transport : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ListenerOptions options;
    options.server_header = "Test/1";
    options.request_timeout = 300ms;
    listener_ = std::make_unique<HttpListener>(
        0,
        [this](const Request& request, BodySource& body) {
          return RequestHandler(context_, request, body).handle();
        },
        options);
    context_.port = listener_->port();
    thread_ = std::thread([this] { listener_->serve(); });
  }
  void TearDown() override {
    listener_->stop();
    thread_.join();
    Sandbox::TearDown();
  }

  std::string post(const std::string& length_header, const std::string& body) {
    return "POST /api/nowhere HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(context_.port) +
           "\r\nX-Faehre-Token: " + state_.csrf_token + "\r\nContent-Type: application/json\r\n" +
           length_header + "\r\n" + body;
  }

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
  const std::string big = "{\"a\": \"" + std::string(2'000'000, 'x') + "\"}";
  const std::vector<Case> cases = {
      {"empty object", post("Content-Length: 2\r\n", "{}"), 404, "Unbekannter API-Pfad."},
      {"no length", post("", ""), 404, "Unbekannter API-Pfad."},
      {"truncated", post("Content-Length: 50\r\n", "{\"a\":"), 400,
       "Die Anfrage enthält kein gültiges JSON."},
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

TEST_F(Transport, BodyThatStopsComingIsCutOffByTheReadTimeout) {
  testing::LoopbackConnection slow(context_.port);
  slow.send(post("Content-Length: 10\r\n", "{\"a\""));
  std::string received;
  ASSERT_TRUE(slow.read_until_closed(received, 5s));
  EXPECT_EQ(testing::parse_http_reply(received).status, 400);
}

TEST_F(Transport, SilentClientIsDisconnectedWithoutAnswer) {
  testing::LoopbackConnection silent(context_.port);
  silent.send("GET /api/health HTTP/1.0\r\n");
  std::string received;
  ASSERT_TRUE(silent.read_until_closed(received, 5s));
  EXPECT_EQ(received, "");
}

TEST_F(Transport, StopCutsOffOpenConnections) {
  ListenerOptions options;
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

TEST(HttpDate, IsTheFixedEnglishFormInUtc) {
  EXPECT_EQ(http_date(std::chrono::system_clock::from_time_t(784111777)),
            "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace faehre::web
