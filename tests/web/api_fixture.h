#pragma once
// The running Kojenwacht-WebApp against the in-process simulated gateway,
// with its own root, per-user folder, ports, credential file and recording
// stand-ins for systemctl and the browser. Requests go over real loopback HTTP.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/credentials.h"
#include "core/gateway_requests.h"
#include "core/paths.h"
#include "core/random_id.h"
#include "tests/support/loopback_http.h"
#include "tests/support/recording_tool.h"
#include "tests/support/running_program.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"

namespace faehre::testing {

using nlohmann::ordered_json;

// The small scenario with one more sailing that is fully booked and not the
// booked one, so it can be wished.
inline sim::Scenario api_scenario() {
  sim::Scenario s = small_scenario();
  s.routes.front().sailings.push_back({"12:00", 50, "UWE", "Uthlande", "1027", "OVB", "", {}});
  return s;
}

struct ApiReply {
  int status = 0;
  ordered_json body;
  std::string raw;
};

class WebApi : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    const std::filesystem::path base = root().parent_path();
    std::filesystem::create_directories(base / "run");
    ::chmod((base / "run").c_str(), 0700);
    env_ = {{"XDG_RUNTIME_DIR", (base / "run").string()},
            {"XDG_DATA_HOME", (user_dir() / "data").string()},
            {"KOJENWACHT_INSTANCE_NAME", "Local\\Kojenwacht.Api." + random_hex(8)},
            {"KOJENWACHT_WEBAPP_STATIC", (base / "static").string()}};
    systemctl_.emplace("systemctl");
    browser_.emplace("xdg-open");
    write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, TEST_USER, TEST_PASSWORD);
  }

  void TearDown() override {
    if (program_) {
      // An orderly end, so a sanitizer report at exit shows as a failure here.
      program_->send_signal(SIGTERM);
      EXPECT_EQ(program_->wait_for_exit(), 0) << program_->err();
    }
    program_.reset();
    browser_.reset();
    systemctl_.reset();
    Sandbox::TearDown();
  }

  // Starts the program (once the test has prepared what it reads at start)
  // and fetches the token from the state document.
  void start() {
    port_ = free_loopback_port();
    program_ = std::make_unique<RunningProgram>(
        std::vector<std::string>{WEBAPP_PROGRAM, "--port", std::to_string(port_), "--no-browser"},
        env_);
    ASSERT_TRUE(program_->wait_for_output("API bereit: http://127.0.0.1:" + std::to_string(port_) +
                                          "/api/health\n"))
        << program_->out() << program_->err();
    const ApiReply state = get("/api/state");
    ASSERT_EQ(state.status, 200) << state.raw;
    token_ = state.body.at("csrf_token").get<std::string>();
  }

  ApiReply get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return parse(http_get(port_, target, headers));
  }

  ApiReply send(const std::string& method, const std::string& target,
                const ordered_json& body = ordered_json::object()) {
    const std::string text = body.dump();
    return parse(http_exchange(port_, method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                                          std::to_string(port_) + "\r\nX-Faehre-Token: " + token_ +
                                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(text.size()) + "\r\n\r\n" + text));
  }
  ApiReply post(const std::string& target, const ordered_json& body = ordered_json::object()) {
    return send("POST", target, body);
  }

  // Polls the job until it is no longer running.
  ordered_json finished_job(const std::string& id,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ordered_json record;
    do {
      record = get("/api/jobs/" + id).body;
      if (record.value("status", "") != "running") return record;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return record;
  }

  std::size_t gateway_requests_to(const std::string& path) {
    std::size_t count = 0;
    for (const auto& r : gateway_->requests()) {
      if (r.target.ends_with(path)) ++count;
    }
    return count;
  }

  std::string log_text() const { return read_text(paths::LOG_PATH()); }

  static ApiReply parse(const HttpReply& reply) {
    ApiReply out{reply.status, ordered_json::parse(reply.body, nullptr, false), reply.body};
    return out;
  }

  SimulatedGateway gateway_{api_scenario()};
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  std::optional<RecordingTool> systemctl_;
  std::optional<RecordingTool> browser_;
  std::unique_ptr<RunningProgram> program_;
  int port_ = 0;
  std::string token_;
};

}  // namespace faehre::testing
