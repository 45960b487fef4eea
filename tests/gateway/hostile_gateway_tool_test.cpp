// The login tool against a gateway that answers as an attacker would: every
// answer it reads is bounded in size and depth, redirects and wrong types are
// failures, and it ends with a German message instead of exhausting memory.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/credentials.h"
#include "core/gateway_requests.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"

namespace faehre {
namespace {

using sim::HostileMode;
using testing::SimulatedGateway;

// Far below every hostile answer, far above what the tool needs for itself
// (with the sanitizer's shadow memory and quarantine when it runs under one).
#ifdef __SANITIZE_ADDRESS__
constexpr long MAX_RSS_KB = 768 * 1024;
#else
// The unit is that of max_rss_kb, so this is 128 MiB, eight times the 16 MiB at which an answer is
// discarded.
constexpr long MAX_RSS_KB = 128 * 1024;
#endif

const std::string TOO_LARGE =
    "Die Antwort des Buchungsservers ist zu groß (mehr als 16 MiB) und wurde verworfen.\n";
// The position follows from the limit: 64 levels are accepted, and with one opening character per
// level on the first line, the next one stands in column 65.
const std::string TOO_DEEP =
    "Die Antwort des Buchungsservers ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, "
    "Spalte 65).\n";

// Stores the test account under the name that run() hands to the login tool, so the child process
// finds a credential and gets as far as talking to the gateway.
class HostileGatewayTool : public testing::Sandbox {
 protected:
  void SetUp() override {
    // The sandbox has to be set up before the credential is written, so that the write lands
    // inside it.
    Sandbox::SetUp();
    write_generic_credential("Kojenwacht-Persoenliches-Konto", testing::TEST_USER,
                             testing::TEST_PASSWORD);
  }
  testing::ProgramResult run() {
    return testing::run_program({VERIFY_LOGIN_TOOL, "--target", "Kojenwacht-Persoenliches-Konto"},
                                {}, std::chrono::seconds(60));
  }
};

TEST_F(HostileGatewayTool, OversizedDeepAndRedirectedAnswersEndWithAGermanError) {
  // Each row names the path that misbehaves. In the LOGIN_PATH rows session entry is answered
  // normally, so the tool reaches the login before it meets the bad answer.
  const struct {
    const char* path;
    HostileMode mode;
    std::string err;
  } cases[] = {
      {ENTER_PATH, HostileMode::endless, TOO_LARGE},
      {ENTER_PATH, HostileMode::huge, TOO_LARGE},
      {ENTER_PATH, HostileMode::deep, TOO_DEEP},
      {ENTER_PATH, HostileMode::redirect,
       "Der Buchungsserver hat die Anfrage umgeleitet (HTTP 302); eine Umleitung wird nicht als "
       "Antwort genommen.\n"},
      {LOGIN_PATH, HostileMode::endless, TOO_LARGE},
      {LOGIN_PATH, HostileMode::huge, TOO_LARGE},
      {LOGIN_PATH, HostileMode::deep, TOO_DEEP},
  };
  for (const auto& c : cases) {
    // A new simulator for each row keeps one row's hostile mode from carrying over into the next.
    SimulatedGateway gateway;
    gateway->answer_hostile(c.path, c.mode);
    const auto r = run();
    const std::string label = std::string(c.path) + " " + std::string(hostile_mode_name(c.mode));
    EXPECT_EQ(r.exit_code, 1) << label;
    // One line, the message at its end (a program name may lead it).
    EXPECT_TRUE(r.err.ends_with(c.err)) << label << ": " << r.err;
    // ends_with alone would accept further lines before the message; exactly one newline rules
    // them out.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label;
    EXPECT_EQ(r.out, "") << label;
    // Shows that an oversized answer is dropped while it is being read, not after it has been held
    // in memory whole.
    EXPECT_LT(r.max_rss_kb, MAX_RSS_KB) << label;
  }
}

TEST_F(HostileGatewayTool, RedirectedOrWronglyTypedLoginIsNoSuccess) {
  // Unlike the oversized and deeply nested answers, these are judged: the tool exits with 0 and
  // reports login_ok in its JSON output. The redirect row expects no presence flags at all,
  // because a 302 body is not evaluated even when it holds a successful login.
  const struct {
    const char* name;
    std::function<void(sim::GatewaySimulator&)> arrange;
    // Plain json, not ordered_json, so the comparison ignores the order in which the tool prints
    // the members.
    nlohmann::json expected;
  } cases[] = {
      {"302 carrying a successful login",
       [](sim::GatewaySimulator& g) { g.answer_hostile(LOGIN_PATH, HostileMode::redirect); },
       {{"http_status", 302},
        {"username", testing::TEST_USER},
        {"login_ok", false},
        {"response_type", "application/json; charset=utf-8"}}},
      {"token as an array",
       [](sim::GatewaySimulator& g) {
         // A token of the wrong type counts as absent.
         g.answer_with(LOGIN_PATH,
                       {200, "application/json", R"({"client_number": "100234", "token": ["a"]})"});
       },
       {{"http_status", 200},
        {"username", testing::TEST_USER},
        {"login_ok", false},
        {"client_number_present", false},
        {"token_present", false}}},
      {"client number as an object",
       [](sim::GatewaySimulator& g) {
         // The valid token is reported as present, yet without a usable client number the login
         // does not count.
         g.answer_with(LOGIN_PATH,
                       {200, "application/json", R"({"client_number": {"n": 1}, "token": "t"})"});
       },
       {{"http_status", 200},
        {"username", testing::TEST_USER},
        {"login_ok", false},
        {"client_number_present", false},
        {"token_present", true}}},
      {"whole numbers still count",
       [](sim::GatewaySimulator& g) {
         // Numbers are accepted in place of strings, here 100234 and 7, so both values count as
         // present.
         g.answer_with(LOGIN_PATH,
                       {200, "application/json", R"({"client_number": 100234, "token": 7})"});
       },
       {{"http_status", 200},
        {"username", testing::TEST_USER},
        {"login_ok", true},
        {"client_number_present", true},
        {"token_present", true}}},
  };
  for (const auto& c : cases) {
    SimulatedGateway gateway;
    c.arrange(gateway.sim());
    const auto r = run();
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    // With exceptions switched off, unparsable output becomes a discarded value. That never equals
    // the expected object, so the row fails with the output shown instead of throwing.
    EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false), c.expected) << c.name << ": " << r.out;
  }
}

TEST_F(HostileGatewayTool, RefusedOrUnreachableGatewayIsNamedInGerman) {
  std::string url;
  {
    // The simulator lives only inside this block. Its address is copied out and then passed to the
    // tool explicitly, because no simulator is running any more when the tool starts.
    SimulatedGateway gateway;
    url = gateway.url();
  }
  // Nothing listens there any more.
  const auto r =
      testing::run_program({VERIFY_LOGIN_TOOL, "--target", "Kojenwacht-Persoenliches-Konto"},
                           {{"KOJENWACHT_GATEWAY_URL", url}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with(
      "Der Buchungsserver antwortet nicht (Verbindung abgelehnt). Bitte später erneut "
      "versuchen.\n"))
      << r.err;
}

}  // namespace
}  // namespace faehre
