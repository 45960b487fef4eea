#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/random_id.h"
#include "tests/support/loopback_http.h"
#include "tests/support/running_program.h"
#include "tests/support/sandbox.h"
#include "web/http_server.h"
#include "web/request_handler.h"
#include "web/routes.h"

namespace faehre::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TransportLoad : public testing::Sandbox {
 protected:
  void start(std::chrono::milliseconds request_timeout,
             std::function<void(std::function<void()>)> start_thread = {}) {
    ListenerOptions options;
    options.server_header = "Test/1";
    options.request_timeout = request_timeout;
    options.start_thread = std::move(start_thread);
    listener_ = std::make_unique<HttpListener>(
        0,
        [this](const Request& request, BodySource& body) {
          return RequestHandler(context_, request, body).handle();
        },
        options);
    context_.port = listener_->port();
    thread_ = std::thread([this] { listener_->serve(); });
  }
  void stop() {
    if (!listener_) return;
    listener_->stop();
    thread_.join();
    listener_.reset();
  }
  void TearDown() override {
    stop();
    Sandbox::TearDown();
  }

  // Beginnings of requests that never get finished; the last one passes
  // every check and stalls in its body.
  std::vector<std::string> half_requests() const {
    return {"", "GET /api/hea", "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1\r\n",
            "POST /api/nowhere HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(context_.port) +
                "\r\nX-Faehre-Token: " + state_.csrf_token +
                "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"};
  }

  testing::HttpReply health() {
    // Far below the stalled clients' deadline: an answer within it cannot have
    // waited for them.
    return testing::http_exchange(
        context_.port,
        "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(context_.port) + "\r\n\r\n",
        {.half_close = false, .limit = 5s});
  }

  WebState state_{new_csrf_token(), "id"};
  HandlerContext context_{state_, "/nonexistent", 0, api_routes()};
  std::unique_ptr<HttpListener> listener_;
  std::thread thread_;
};

TEST_F(TransportLoad, StalledClientsDoNotDelayOthers) {
  start(60s);
  std::vector<std::unique_ptr<testing::LoopbackConnection>> stalled;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& half : half_requests()) {
      stalled.push_back(std::make_unique<testing::LoopbackConnection>(context_.port));
      stalled.back()->send(half);
    }
  }
  const testing::HttpReply reply = health();
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"ok\": true"), std::string::npos) << reply.body;
  // And they are still held open, not dropped to make room.
  std::string received;
  EXPECT_FALSE(stalled.front()->read_until_closed(received, 50ms));
}

TEST_F(TransportLoad, StalledRequestsAreClosedAtTheDeadline) {
  start(200ms);
  const std::vector<std::string> halves = half_requests();
  std::vector<std::unique_ptr<testing::LoopbackConnection>> stalled;
  for (const std::string& half : halves) {
    stalled.push_back(std::make_unique<testing::LoopbackConnection>(context_.port));
    stalled.back()->send(half);
  }
  for (std::size_t i = 0; i < halves.size(); ++i) {
    std::string received;
    ASSERT_TRUE(stalled[i]->read_until_closed(received, 5s)) << halves[i];
    // A cut-off body is still answered, as too short; a cut-off header is not.
    const bool has_header = halves[i].find("\r\n\r\n") != std::string::npos;
    EXPECT_EQ(testing::parse_http_reply(received).status, has_header ? 400 : 0) << halves[i];
  }
  EXPECT_EQ(health().status, 200);
}

TEST_F(TransportLoad, DeadlineCoversTheWholeRequestNotEachRead) {
  start(300ms);
  testing::LoopbackConnection trickle(context_.port);
  trickle.send("GET /api/health HTTP/1.0\r\n");
  // A header line every few milliseconds never lets the connection go idle,
  // and stays far below the header limit for seconds.
  std::string received;
  bool closed = false;
  for (int line = 0; line < 500 && !closed; ++line) {
    trickle.send("X-Pad: a\r\n");
    closed = trickle.read_until_closed(received, 10ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(received, "");
}

TEST_F(TransportLoad, ManyConcurrentClientsAreAllAnswered) {
  start(30s);
  constexpr int CLIENTS = 200;
  std::vector<int> statuses(CLIENTS, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.emplace_back([this, &statuses, i] {
      statuses[static_cast<std::size_t>(i)] =
          testing::http_get(context_.port, i % 2 == 0 ? "/api/health" : "/index.html").status;
    });
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < CLIENTS; ++i) {
    EXPECT_EQ(statuses[static_cast<std::size_t>(i)], i % 2 == 0 ? 200 : 404) << i;
  }
  EXPECT_EQ(health().status, 200);
}

TEST_F(TransportLoad, ThreadsThatCannotBeStartedCostNoRequestWhileOneRuns) {
  std::atomic<bool> refuse{false};
  std::promise<void> first_started;
  start(300ms, [&](std::function<void()> body) {
    if (refuse)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
    first_started.set_value();
    refuse = true;
  });
  // One thread busy with a stalled client until its deadline, and no other
  // to be had: the next request waits for that thread instead of being lost.
  testing::LoopbackConnection stalled(context_.port);
  stalled.send("GET /api/health HTTP/1.0\r\n");
  ASSERT_EQ(first_started.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(health().status, 200);
  std::string received;
  EXPECT_TRUE(stalled.read_until_closed(received, 5s));
  stop();  // before the starter's state goes
}

TEST_F(TransportLoad, WithoutAnyThreadAClientIsTurnedAwayAndServingGoesOn) {
  std::atomic<bool> refuse{true};
  start(30s, [&refuse](std::function<void()> body) {
    if (refuse)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  const testing::HttpReply refused = health();
  EXPECT_EQ(refused.status, 0);
  refuse = false;
  EXPECT_EQ(health().status, 200);
  stop();  // before the starter's state goes
}

// The real program: the deadline can be shortened from outside, and running
// out of descriptors while clients crowd in does not end it.
class WebAppLoad : public testing::Sandbox {
 protected:
  std::unique_ptr<testing::RunningProgram> start(std::vector<std::string> prefix) {
    const fs::path run = root().parent_path() / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0700);
    port_ = testing::free_loopback_port();
    prefix.insert(prefix.end(), {WEBAPP_PROGRAM, "--port", std::to_string(port_), "--no-browser"});
    auto program = std::make_unique<testing::RunningProgram>(
        prefix, std::vector<std::pair<std::string, std::optional<std::string>>>{
                    {"XDG_RUNTIME_DIR", run.string()},
                    {"KOJENWACHT_INSTANCE_NAME", "Local\\Kojenwacht.Test." + random_hex(8)},
                    {"KOJENWACHT_WEBAPP_REQUEST_TIMEOUT_MS", "300"}});
    EXPECT_TRUE(program->wait_for_output("API bereit:")) << program->out() << program->err();
    return program;
  }
  int port_ = 0;
};

TEST_F(WebAppLoad, RequestTimeoutComesFromTheEnvironment) {
  const auto program = start({});
  testing::LoopbackConnection stalled(port_);
  stalled.send("GET /api/health HTTP/1.0\r\n");
  std::string received;
  EXPECT_TRUE(stalled.read_until_closed(received, 5s));
  EXPECT_EQ(testing::http_get(port_, "/api/health").status, 200);
}

TEST_F(WebAppLoad, RunningOutOfDescriptorsOnlyDelaysClients) {
#ifdef SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer runtime itself fails without free descriptors";
#endif
  // Enough descriptors to start and serve a few clients, not for all of these.
  const auto program = start({"/usr/bin/prlimit", "--nofile=64"});
  std::vector<std::unique_ptr<testing::LoopbackConnection>> crowd;
  for (int i = 0; i < 120; ++i) {
    crowd.push_back(std::make_unique<testing::LoopbackConnection>(port_));
    crowd.back()->send("GET /api/health HTTP/1.0\r\n");
  }
  // Each is cut off at the deadline, the ones in the backlog once a
  // descriptor is free again.
  for (auto& client : crowd) {
    std::string received;
    EXPECT_TRUE(client->read_until_closed(received, 20s));
  }
  EXPECT_EQ(testing::http_get(port_, "/api/health").status, 200);
  EXPECT_FALSE(program->wait_for_exit(0ms).has_value());
}

}  // namespace
}  // namespace faehre::web
