// The running web app fed what an attacker would send or answer: deep request
// bodies, and a gateway answering oversized, endless, deep or redirected. Each
// ends in a German error, the server stays up with bounded memory, and nothing
// is half-written.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/web/api_fixture.h"

namespace faehre {
namespace {

using sim::HostileMode;
using testing::ApiReply;

// Far below a gigabyte answer, far above what the server needs for itself
// (with the sanitizer's shadow memory and quarantine when it runs under one).
#ifdef __SANITIZE_ADDRESS__
constexpr long MAX_PEAK_KB = 1024 * 1024;
#else
constexpr long MAX_PEAK_KB = 256 * 1024;
#endif

long peak_memory_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

class HostileInput : public testing::WebApi {
 protected:
  std::string bookings_text() { return get("/api/state").body["bookings"].dump(); }
  void expect_alive(const std::string& label) {
    EXPECT_EQ(get("/api/health").status, 200) << label;
    const long peak = peak_memory_kb(program_->pid());
    EXPECT_GT(peak, 0) << label;
    EXPECT_LT(peak, MAX_PEAK_KB) << label;
  }
};

const std::string TOO_LARGE =
    "Die Antwort des Buchungsservers ist zu groß (mehr als 16 MiB) und wurde verworfen.";
const std::string TOO_DEEP =
    "Die Antwort des Buchungsservers ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, "
    "Spalte 65).";
const std::string REDIRECTED =
    "Der Buchungsserver hat die Anfrage umgeleitet (HTTP 302); eine Umleitung wird nicht als "
    "Antwort genommen.";

struct HostileCase {
  const char* path;
  HostileMode mode;
  std::string error;
};

TEST_F(HostileInput, OnlineReadAndTimetableRefuseHostileGatewayAnswers) {
  start();
  // Before the first successful read: a successful one is reused for minutes.
  const HostileCase reads[] = {
      {CLIENT_DATA_PATH, HostileMode::endless, TOO_LARGE},
      {CLIENT_DATA_PATH, HostileMode::huge, TOO_LARGE},
      {CLIENT_DATA_PATH, HostileMode::deep, TOO_DEEP},
      {CLIENT_DATA_PATH, HostileMode::redirect, REDIRECTED},
      {LOGIN_PATH, HostileMode::deep, TOO_DEEP},
      {LOGIN_PATH, HostileMode::endless, TOO_LARGE},
  };
  const HostileCase timetables[] = {
      {TIMETABLE_PATH, HostileMode::endless, TOO_LARGE},
      {TIMETABLE_PATH, HostileMode::huge, TOO_LARGE},
      {TIMETABLE_PATH, HostileMode::deep, TOO_DEEP},
      {TIMETABLE_PATH, HostileMode::redirect, REDIRECTED},
  };
  const auto run = [&](const HostileCase& c, const std::string& route) {
    const std::string label = route + " " + c.path + " " + std::string(hostile_mode_name(c.mode));
    const std::string before = bookings_text();
    gateway_->answer_hostile(c.path, c.mode);
    const ApiReply reply = post(route);
    gateway_->answer_hostile(c.path, HostileMode::none);
    EXPECT_EQ(reply.status, 400) << label << ": " << reply.raw;
    EXPECT_EQ(reply.body.value("error", ""), c.error) << label;
    expect_alive(label);
    EXPECT_EQ(bookings_text(), before) << label;
  };
  for (const auto& c : reads) run(c, "/api/bookings/read-online");
  // The user reads our sentence; the library's own words are kept for the log.
  EXPECT_NE(log_text().find("Ursache: std::runtime_error: curl 23: "), std::string::npos)
      << log_text();
  ASSERT_EQ(post("/api/bookings/read-online").status, 200);
  const auto id = get("/api/state").body["bookings"][0]["id"].dump();
  for (const auto& c : timetables) run(c, "/api/bookings/" + id + "/schedule");
}

TEST_F(HostileInput, DeepRequestBodyIsRefusedAndTheServerStaysUp) {
  start();
  const std::string body = std::string(100'000, '[') + std::string(100'000, ']');
  const auto reply = testing::http_exchange(
      port_, "POST /api/settings HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                 "\r\nX-Faehre-Token: " + token_ +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false).value("error", ""),
            "Die Anfrage ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte 65).");
  expect_alive("deep body");
}

}  // namespace
}  // namespace faehre

namespace faehre {
namespace {

TEST_F(HostileInput, DeepConfigurationIsAGermanErrorUntilMendedAndStaysUntouched) {
  const std::string deep = "{\"neu\": " + std::string(100'000, '[') + "}";
  testing::write_text(paths::CONFIG_PATH(), deep);
  port_ = testing::free_loopback_port();
  program_ = std::make_unique<testing::RunningProgram>(
      std::vector<std::string>{WEBAPP_PROGRAM, "--port", std::to_string(port_), "--no-browser"},
      env_);
  ASSERT_TRUE(program_->wait_for_output("API bereit")) << program_->err();
  const auto refused = get("/api/state");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.value("error", ""),
            "Die Konfigurationsdatei " + paths::CONFIG_PATH().string() +
                " ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte 72).");
  expect_alive("deep configuration");
  EXPECT_EQ(testing::read_text(paths::CONFIG_PATH()), deep);

  // Mended by hand while the server runs: the next request reads it again.
  std::filesystem::remove(paths::CONFIG_PATH());
  EXPECT_EQ(get("/api/state").status, 200);
}

}  // namespace
}  // namespace faehre
