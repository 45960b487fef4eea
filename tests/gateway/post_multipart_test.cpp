#include "core/gateway_requests.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <stdexcept>

#include "base/errors.h"
#include "tests/support/simulated_gateway.h"

namespace faehre {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedGateway;

TEST(PostMultipart, SendsBarePartsWithThePortalHeaders) {
  SimulatedGateway gateway;
  HttpSession session;
  const FieldList fields = {{ENTER_FIELD, "a0b1"}, {"second", "Wyk auf Föhr\r\nzwei Zeilen"}};
  const HttpResponse response = post_multipart(session, ENTER_PATH, fields);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.content_type(), "application/json; charset=utf-8");

  const auto received = gateway->requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, ENTER_PATH);
  EXPECT_EQ(r.header("Origin"), gateway.origin());
  EXPECT_EQ(r.header("Referer"), gateway.origin() + "/");
  EXPECT_EQ(r.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_FALSE(r.header("Cookie"));
  ASSERT_EQ(r.parts.size(), 2u);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(r.parts[i].name, fields[i].first);
    EXPECT_EQ(r.parts[i].value, fields[i].second);
    ASSERT_EQ(r.parts[i].headers.size(), 1u) << "a part carries more than its disposition";
    EXPECT_EQ(r.parts[i].headers[0].first, "Content-Disposition");
    EXPECT_EQ(r.parts[i].headers[0].second, "form-data; name=\"" + fields[i].first + "\"");
  }
}

TEST(PostMultipart, TheSessionSendsItsCookieBackAndANewSessionDoesNot) {
  SimulatedGateway gateway;
  HttpSession session;
  const HttpResponse first = post_multipart(session, ENTER_PATH, {{ENTER_FIELD, "x"}});
  const std::string set_cookie = first.header("set-cookie").value_or("");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  ASSERT_EQ(cookie.rfind("fe_typo_user=", 0), 0u) << set_cookie;

  post_multipart(session, LOGIN_PATH, {{CLIENT_FIELD, "{}"}});
  HttpSession other;
  post_multipart(other, LOGIN_PATH, {{CLIENT_FIELD, "{}"}});

  const auto received = gateway->requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].header("Cookie"), cookie);
  EXPECT_FALSE(received[2].header("Cookie"));
}

TEST(PostMultipart, StatusIsLeftToTheCaller) {
  SimulatedGateway gateway;
  gateway->fail_with_status(LOGIN_PATH, 503);
  HttpSession session;
  const HttpResponse response = post_multipart(session, LOGIN_PATH, {{CLIENT_FIELD, "{}"}});
  EXPECT_EQ(response.status, 503);
  try {
    raise_for_status(response);
    ADD_FAILURE() << "no HttpError";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_NE(std::string(e.what()).find("503"), std::string::npos);
  }
}

TEST(PostMultipart, TimesOutWithoutWaitingForTheHeldAnswer) {
  SimulatedGateway gateway;
  gateway->delay(ENTER_PATH, 60s);
  HttpSession session;
  const auto started = std::chrono::steady_clock::now();
  try {
    post_multipart(session, ENTER_PATH, {{ENTER_FIELD, "geheim-nicht-melden"}}, 300ms);
    ADD_FAILURE() << "no time-out";
  } catch (const TransportError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Zeitüberschreitung"), std::string::npos) << message;
    EXPECT_NE(message.find("300 Millisekunden"), std::string::npos) << message;
    EXPECT_EQ(message.find("geheim"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(gateway->request_count(), 1u);  // sent once, never retried
}

TEST(PostMultipart, RefusedConnectionIsATransportError) {
  unsigned short closed_port;
  {
    sim::GatewaySimulator probe;
    closed_port = probe.start(0);
  }
  ::setenv("KOJENWACHT_GATEWAY_URL", ("http://127.0.0.1:" + std::to_string(closed_port)).c_str(),
           1);
  ::setenv("KOJENWACHT_PORTAL_ORIGIN", "http://localhost", 1);
  HttpSession session;
  EXPECT_THROW(post_multipart(session, ENTER_PATH, {{ENTER_FIELD, "x"}}), TransportError);
  ::unsetenv("KOJENWACHT_GATEWAY_URL");
  ::unsetenv("KOJENWACHT_PORTAL_ORIGIN");
}

TEST(HttpClient, GetEncodesTheQueryAndSendsExtraHeaders) {
  SimulatedGateway gateway;
  HttpSession session;
  const HttpResponse response =
      http_get(session, gateway.url() + "/status.php",
               {{"v", "2.9.6"}, {"ort", "Wyk auf Föhr&Amrum"}}, {{"X-Installation", "abc"}}, 5s);
  EXPECT_EQ(response.status, 405);  // the simulated gateway only takes POSTs
  const auto received = gateway->requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, "/status.php?v=2.9.6&ort=Wyk%20auf%20F%C3%B6hr%26Amrum");
  EXPECT_EQ(received[0].header("X-Installation"), "abc");
}

TEST(HttpClient, RefusesPlainHttpBeyondLoopbackBeforeSending) {
  HttpSession session;
  EXPECT_THROW(http_get(session, "http://example.org/status"), InvalidInput);
  EXPECT_THROW(session.post_form("http://10.0.0.1/x", {}, {}, 1s), InvalidInput);
}

TEST(HttpClient, BodyThatIsNotJsonIsAJsonErrorWithoutTheBody) {
  HttpResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "text/html"}};
  response.body = "<html>Kennwort: nicht-zeigen</html>";
  try {
    parse_json_body(response);
    ADD_FAILURE() << "no JsonError";
  } catch (const JsonError& e) {
    EXPECT_EQ(std::string(e.what()).find("nicht-zeigen"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("text/html"), std::string::npos);
  }
  response.body = R"({"b":1,"a":2})";
  EXPECT_EQ(parse_json_body(response).dump(), R"({"b":1,"a":2})");
}

TEST(HttpClient, OnlyTwoHundredsPassTheCheck) {
  const struct {
    long status;
    const char* message;  // empty: passes
  } cases[] = {
      {200, ""},
      {204, ""},
      {299, ""},
      {302,
       "Der Server hat die Anfrage umgeleitet (HTTP 302); eine Umleitung wird nicht als "
       "Antwort genommen."},
      {399,
       "Der Server hat die Anfrage umgeleitet (HTTP 399); eine Umleitung wird nicht als "
       "Antwort genommen."},
      {404, "Der Server hat mit HTTP-Status 404 geantwortet."},
      {500, "Der Server meldet einen Fehler (HTTP 500). Bitte später erneut versuchen."},
      {503, "Der Server meldet einen Fehler (HTTP 503). Bitte später erneut versuchen."},
      {101, "Der Server hat mit HTTP-Status 101 geantwortet."},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    response.status = c.status;
    std::string message;
    long status = 0;
    try {
      raise_for_status(response);
    } catch (const HttpError& e) {
      message = e.what();
      status = e.status();
    }
    EXPECT_EQ(message, c.message) << c.status;
    EXPECT_EQ(status, *c.message == '\0' ? 0 : c.status);
  }
}

}  // namespace
}  // namespace faehre

namespace faehre {
namespace {

TEST(HttpClient, TransportFailuresAreGermanSentencesNamingTheServer) {
  const HttpPeer gateway = gateway_peer();
  const std::string later = " Bitte später erneut versuchen.";
  const struct {
    CURLcode code;
    std::string message;
  } cases[] = {
      {CURLE_COULDNT_CONNECT, "Der Buchungsserver antwortet nicht (Verbindung abgelehnt)." + later},
      {CURLE_OPERATION_TIMEDOUT,
       "Der Buchungsserver antwortet nicht (Zeitüberschreitung nach 30 Sekunden)." + later},
      {CURLE_COULDNT_RESOLVE_HOST,
       "Der Buchungsserver ist nicht erreichbar (Name faehre.example nicht gefunden). Bitte die "
       "Internetverbindung prüfen."},
      {CURLE_PEER_FAILED_VERIFICATION,
       "Der Buchungsserver ist nicht erreichbar (Zertifikat der sicheren Verbindung nicht "
       "bestätigt). Hinter einem Proxy mit eigener Zertifizierungsstelle KOJENWACHT_CA_FILE "
       "setzen, sonst später erneut versuchen."},
      {CURLE_SSL_CONNECT_ERROR,
       "Der Buchungsserver ist nicht erreichbar (sichere Verbindung fehlgeschlagen)." + later},
      {CURLE_RECV_ERROR,
       "Der Buchungsserver ist nicht erreichbar (Verbindung unterbrochen)." + later},
      {CURLE_GOT_NOTHING,
       "Der Buchungsserver ist nicht erreichbar (Verbindung unterbrochen)." + later},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport_failure_message(c.code, gateway, "faehre.example", GATEWAY_TIMEOUT),
              c.message)
        << c.code;
  }
}

// The library's words go to the log as the cause, never into the message.
TEST(HttpClient, RefusedConnectionKeepsTheLibraryTextAsCause) {
  int port = 0;
  {
    sim::GatewaySimulator closed;
    port = closed.start();
  }
  HttpSession session;
  try {
    http_get(session, "http://127.0.0.1:" + std::to_string(port) + "/x");
    ADD_FAILURE() << "no error";
  } catch (const TransportError& e) {
    EXPECT_STREQ(e.what(),
                 "Der Server antwortet nicht (Verbindung abgelehnt). Bitte später erneut "
                 "versuchen.");
    try {
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const std::runtime_error& cause) {
      EXPECT_EQ(std::string(cause.what()).rfind("curl 7: ", 0), 0u) << cause.what();
    }
  }
}

}  // namespace
}  // namespace faehre
