#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "tests/support/sandbox.h"
#include "web/request_handler.h"
#include "web/routes.h"
#include "web/static_files.h"

namespace faehre::web {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

const int PORT = 8765;

RouteResult echo_route(const RouteRequest& request) { return {200, {{"received", request.body}}}; }
RouteResult item_route(const RouteRequest& request) {
  return {200, {{"id", request.params.at("id")}}};
}
RouteResult refusing_route(const RouteRequest&) { throw RoleViolation("Rolle passt nicht."); }
RouteResult failing_route(const RouteRequest&) { throw InvalidInput("Eingabe passt nicht."); }

class Handler : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    routes_ = api_routes();
    routes_.push_back({"POST", "/api/echo", RouteCheck::none, &echo_route});
    routes_.push_back({"GET", "/api/guarded", RouteCheck::origin, &echo_route});
    routes_.push_back({"GET", "/api/items/{id}", RouteCheck::none, &item_route});
    routes_.push_back({"GET", "/api/refuse", RouteCheck::none, &refusing_route});
    routes_.push_back({"GET", "/api/fail", RouteCheck::none, &failing_route});
  }

  Response call(const std::string& method, const std::string& target, Headers headers,
                const std::string& body = "") {
    HandlerContext context{state_, root() / "static", PORT, routes_, &legacy_port_ours_};
    Request request;
    request.method = method;
    request.target = target;
    request.request_line = method + " " + target + " HTTP/1.0";
    request.headers = std::move(headers);
    StringBodySource source(body);
    return RequestHandler(context, request, source).handle();
  }

  Headers guarded(std::vector<std::pair<std::string, std::string>> extra = {}) {
    Headers headers = {{"X-Faehre-Token", state_.csrf_token}, {"Content-Type", "application/json"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
  }

  static std::optional<std::string> header(const Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  static std::vector<std::string> names(const Response& response) {
    std::vector<std::string> out;
    for (const auto& h : response.headers) out.push_back(h.first);
    return out;
  }

  WebState state_{new_csrf_token(), "00000000-0000-4000-8000-000000000000"};
  std::vector<Route> routes_;
  std::atomic<bool> legacy_port_ours_{false};
};

TEST(CsrfToken, IsFortyThreeUrlSafeCharactersAndNewEachTime) {
  const std::string first = new_csrf_token();
  const std::string second = new_csrf_token();
  EXPECT_EQ(first.size(), 43u);
  EXPECT_EQ(
      first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(first, second);
}

TEST_F(Handler, TokenOfAnEarlierRunIsRefused) {
  const WebState earlier(new_csrf_token(), "x");
  const Response response =
      call("POST", "/api/echo",
           {{"X-Faehre-Token", earlier.csrf_token}, {"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(response.status, 403u);
  EXPECT_EQ(response.body, "{\"error\": \"Das lokale Sicherheitstoken fehlt oder ist ungültig.\"}");
}

TEST_F(Handler, GuardedBodyReaderChecksInOrder) {
  struct Case {
    std::string name;
    Headers headers;
    std::string body;
    unsigned status;
    std::string answer;  // the whole body, or the error text
  };
  const std::string token = state_.csrf_token;
  const std::string oversized = "{\"a\": \"" + std::string(2'000'000, 'x') + "\"}";
  const std::string german = "{\"name\": \"Föhr\", \"n\": 1}";
  const std::vector<Case> cases = {
      {"no token", {{"Content-Type", "application/json"}}, "{}", 403, TOKEN_REFUSED},
      {"token in other case",
       {{"X-Faehre-Token", casefold_ascii(token) == token ? token + "x" : casefold_ascii(token)},
        {"Content-Type", "application/json"}},
       "{}",
       403,
       TOKEN_REFUSED},
      {"foreign origin before token",
       {{"Origin", "https://evil.example"}},
       "",
       403,
       ORIGIN_REFUSED},
      {"foreign origin with token", guarded({{"Origin", "http://localhost:8080"}}), "{}", 403,
       ORIGIN_REFUSED},
      {"text/plain",
       {{"X-Faehre-Token", token}, {"Content-Type", "text/plain"}},
       "{}",
       400,
       JSON_REQUIRED},
      {"no content type", {{"X-Faehre-Token", token}}, "{}", 400, JSON_REQUIRED},
      {"bad length after bad type",
       {{"X-Faehre-Token", token}, {"Content-Length", "abc"}},
       "{}",
       400,
       JSON_REQUIRED},
      {"object with charset",
       {{"X-Faehre-Token", token},
        {"Content-Type", "application/json; charset=utf-8"},
        {"Content-Length", std::to_string(german.size())}},
       german,
       200,
       "{\"received\": {\"name\": \"Föhr\", \"n\": 1}}"},
      {"array", guarded({{"Content-Length", "6"}}), "[1, 2]", 400, OBJECT_REQUIRED},
      {"media type in capitals",
       {{"X-Faehre-Token", token}, {"Content-Type", "APPLICATION/JSON"}, {"Content-Length", "2"}},
       "{}",
       200,
       "{\"received\": {}}"},
      {"quoted parameter and spaces",
       {{"X-Faehre-Token", token},
        {"Content-Type", " application/json ; charset=\"utf-8\" ;"},
        {"Content-Length", "2"}},
       "{}",
       200,
       "{\"received\": {}}"},
      {"json only in a parameter",
       {{"X-Faehre-Token", token}, {"Content-Type", "text/plain; x=application/json"}},
       "{}",
       400,
       JSON_REQUIRED},
      {"longer subtype",
       {{"X-Faehre-Token", token}, {"Content-Type", "application/jsonp"}},
       "{}",
       400,
       JSON_REQUIRED},
      {"two media types",
       {{"X-Faehre-Token", token}, {"Content-Type", "application/json, text/plain"}},
       "{}",
       400,
       JSON_REQUIRED},
      {"parameter without value",
       {{"X-Faehre-Token", token}, {"Content-Type", "application/json; charset"}},
       "{}",
       400,
       JSON_REQUIRED},
      {"unfinished quote",
       {{"X-Faehre-Token", token}, {"Content-Type", "application/json; a=\"b"}},
       "{}",
       400,
       JSON_REQUIRED},
      {"string", guarded({{"Content-Length", "3"}}), "\"x\"", 400, OBJECT_REQUIRED},
      {"length 0", guarded({{"Content-Length", "0"}}), "{\"ignored\": 1}", 200,
       "{\"received\": {}}"},
      {"no length", guarded(), "{\"ignored\": 1}", 200, "{\"received\": {}}"},
      {"empty length", guarded({{"Content-Length", ""}}), "{\"a\": 1}", 200, "{\"received\": {}}"},
      {"length cuts the body", guarded({{"Content-Length", "8"}}), "{\"a\": 1}trailing", 200,
       "{\"received\": {\"a\": 1}}"},
      {"not a number", guarded({{"Content-Length", "zwölf"}}), "{}", 400,
       "Die Länge der Anfrage (Content-Length) ist keine ganze Zahl."},
      {"list of lengths", guarded({{"Content-Length", "2, 2"}}), "{}", 400,
       "Die Länge der Anfrage (Content-Length) ist keine ganze Zahl."},
      {"negative", guarded({{"Content-Length", "-1"}}), "{}", 400,
       "Die Länge der Anfrage (Content-Length) darf nicht negativ sein."},
      {"truncated", guarded({{"Content-Length", "100"}}), "{\"a\": ", 400, BODY_INCOMPLETE},
      {"over the cap", guarded({{"Content-Length", std::to_string(oversized.size())}}), oversized,
       400, "Die Anfrage enthält kein gültiges JSON."},
      {"huge length", guarded({{"Content-Length", "99999999999999999999999"}}), "{}", 400,
       BODY_INCOMPLETE},
      {"invalid UTF-8", guarded({{"Content-Length", "11"}}), "{\"a\": \"\xff\xfe\"}", 400,
       "Die Anfrage ist kein gültiges UTF-8."},
      {"encoded surrogate", guarded({{"Content-Length", "12"}}), "{\"a\": \"\xed\xa0\x80\"}", 400,
       "Die Anfrage ist kein gültiges UTF-8."},
      {"white space only", guarded({{"Content-Length", "2"}}), "  ", 400,
       "Die Anfrage enthält kein gültiges JSON."},
      {"deep nesting", guarded({{"Content-Length", "400000"}}),
       std::string(200'000, '[') + std::string(200'000, ']'), 400,
       "Die Anfrage ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte 65)."},
  };
  for (const Case& c : cases) {
    const Response response = call("POST", "/api/echo", c.headers, c.body);
    EXPECT_EQ(response.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(response.body, c.answer) << c.name;
    } else {
      EXPECT_EQ(ordered_json::parse(response.body), (ordered_json{{"error", c.answer}})) << c.name;
      EXPECT_EQ(state_.last_error(), c.answer) << c.name;
    }
  }
}

TEST_F(Handler, PostAndDeleteAreGuardedBeforeRouting) {
  EXPECT_EQ(call("POST", "/api/nowhere", {}).status, 403u);
  EXPECT_EQ(call("DELETE", "/api/watches/1", {{"X-Faehre-Token", state_.csrf_token}}).body,
            "{\"error\": \"Die Anfrage muss JSON enthalten.\"}");
  const Response unknown = call("DELETE", "/api/nowhere?x=1", guarded());
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "{\"error\": \"Unbekannter API-Pfad.\"}");
}

TEST_F(Handler, FailuresAreMappedRememberedAndLogged) {
  struct Case {
    std::string target;
    unsigned status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/refuse", 403, "Rolle passt nicht."},
      {"/api/fail", 400, "Eingabe passt nicht."},
      {"/api/unknown", 404, UNKNOWN_API_PATH},
  };
  for (const Case& c : cases) {
    const Response response = call("GET", c.target, {});
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.body, json_text({{"error", c.error}})) << c.target;
  }
  EXPECT_EQ(state_.last_error(), "Eingabe passt nicht.");  // a 404 is no failure
  const std::string log = testing::read_text(paths::LOG_PATH());
  EXPECT_NE(log.find("| ERROR   | Kojenwacht-WebAPI | faehre::RoleViolation: Rolle passt nicht."),
            std::string::npos)
      << log;
}

TEST_F(Handler, RoutesMatchTheirPatternOnThePathOnly) {
  EXPECT_EQ(call("GET", "/api/items/42?x=1", {}).body, "{\"id\": \"42\"}");
  EXPECT_EQ(call("GET", "/api/items/", {}).status, 404u);
  EXPECT_EQ(call("GET", "/api/items/4/2", {}).status, 404u);
  EXPECT_EQ(call("POST", "/api/items/42", guarded()).status, 404u);  // GET only
}

TEST_F(Handler, OriginRuleAppliesOnlyWhereTheRouteAsks) {
  const Headers foreign = {{"Origin", "https://evil.example"}};
  const Response refused = call("GET", "/api/guarded", foreign);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, json_text({{"error", ORIGIN_REFUSED}}));
  EXPECT_EQ(header(refused, "Access-Control-Allow-Origin"), std::nullopt);
  const Response health = call("GET", "/api/health", foreign);
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, "{\"ok\": true, \"version\": \"" + std::string(APP_VERSION) + "\"}");
}

TEST_F(Handler, OldPortPagesAreTrustedOnlyWhileOurRedirectListenerHoldsThePort) {
  const Headers old_port = {{"Origin", "http://localhost:3000"}};
  EXPECT_EQ(call("GET", "/api/guarded", old_port).status, 403u);
  EXPECT_EQ(call("OPTIONS", "/api/x", old_port).status, 403u);
  legacy_port_ours_ = true;
  EXPECT_EQ(call("GET", "/api/guarded", old_port).status, 200u);
  EXPECT_EQ(call("OPTIONS", "/api/x", old_port).status, 204u);
}

TEST_F(Handler, JsonAnswersCarryTheirHeadersInOrderAndCorsOnlyForAllowedOrigins) {
  const std::vector<std::string> base = {"Content-Type", "Content-Length", "Cache-Control",
                                         "X-Content-Type-Options", "Content-Security-Policy"};
  std::vector<std::string> with_cors = base;
  with_cors.insert(with_cors.end(), {"Access-Control-Allow-Origin", "Vary"});
  struct Case {
    Headers headers;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{}, base},
      {{{"Origin", "https://evil.example"}}, base},
      {{{"Origin", "http://localhost:8765"}}, with_cors},
  };
  for (const Case& c : cases) {
    const Response response = call("GET", "/api/health", c.headers);
    EXPECT_EQ(names(response), c.names);
  }
  const Response allowed = call("GET", "/api/health", {{"Origin", "http://localhost:8765"}});
  EXPECT_EQ(header(allowed, "Access-Control-Allow-Origin"), "http://localhost:8765");
  EXPECT_EQ(header(allowed, "Vary"), "Origin");
  EXPECT_EQ(header(allowed, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(header(allowed, "Content-Length"), std::to_string(allowed.body.size()));
  EXPECT_EQ(header(allowed, "Content-Security-Policy"),
            "default-src 'none'; frame-ancestors 'none'");
}

TEST(JsonText, UsesSpacedSeparatorsAndKeepsNonAscii) {
  const ordered_json value = {
      {"b", {1, 2.5, nullptr}}, {"ä", "Fähre 🚢"}, {"o", ordered_json::object()}};
  EXPECT_EQ(json_text(value), "{\"b\": [1, 2.5, null], \"ä\": \"Fähre 🚢\", \"o\": {}}");
  EXPECT_EQ(json_text({{"percent", 100.0}}), "{\"percent\": 100.0}");
}

// Streamed pieces give the text json_text gives for the document, and both
// escape like the JSON library: the fast path for plain text must not differ.
TEST(JsonText, StreamedWritingMatchesTheDocumentForm) {
  const std::vector<std::string> texts = {
      "",        "plain text 7:05",   "quote \" and \\ backslash", "tab\tline\nbreak\x01\x1f",
      "del\x7f", "Dagebüll „frei“ 🚢", "broken \xff\xc3 utf-8",     "/slash"};
  ordered_json document = ordered_json::object();
  std::string streamed;
  JsonTextWriter out(streamed);
  out.begin_object();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string key = texts[i] + std::to_string(i);
    document[key] = {
        {"text", texts[i]}, {"n", static_cast<std::int64_t>(i) - 3}, {"b", i % 2 == 0}};
    out.key(key);
    out.begin_object();
    out.key("text");
    out.value(texts[i]);
    out.key("n");
    out.value(static_cast<std::int64_t>(i) - 3);
    out.key("b");
    out.value(i % 2 == 0);
    out.end_object();
  }
  document["list"] = {1, "zwei", ordered_json::array(), nullptr};
  out.key("list");
  out.begin_array();
  out.value(std::int64_t{1});
  out.value("zwei");
  out.begin_array();
  out.end_array();
  out.value(ordered_json(nullptr));
  out.end_array();
  out.end_object();

  const std::string expected =
      ordered_json(document).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  EXPECT_EQ(streamed, json_text(document));
  // The library's compact form differs only in the separators.
  EXPECT_EQ(ordered_json::parse(streamed), ordered_json::parse(expected));
  for (const auto& text : texts) {
    std::string one;
    JsonTextWriter(one).value(text);
    EXPECT_EQ(one, ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }
}

TEST_F(Handler, PreflightAnswersAllowedOriginsOnly) {
  const Response allowed = call("OPTIONS", "/anything", {{"Origin", "http://127.0.0.1:8765"}});
  EXPECT_EQ(allowed.status, 204u);
  EXPECT_EQ(allowed.headers,
            (Headers{{"Access-Control-Allow-Origin", "http://127.0.0.1:8765"},
                     {"Access-Control-Allow-Headers", "Content-Type, X-Faehre-Token"},
                     {"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
                     {"Access-Control-Max-Age", "600"}}));
  EXPECT_TRUE(allowed.body.empty());
  EXPECT_EQ(header(call("OPTIONS", "/", {}), "Access-Control-Allow-Origin"), std::nullopt);
  const Response refused = call("OPTIONS", "/api/x", {{"Origin", "null"}});
  EXPECT_EQ(refused.status, 403u);
  EXPECT_TRUE(refused.error_page);
  EXPECT_EQ(header(refused, "Access-Control-Allow-Origin"), std::nullopt);
}

TEST_F(Handler, OtherMethodsAndForeignHostsAreRefused) {
  for (const std::string method : {"HEAD", "PUT", "PATCH", "BREW"}) {
    const Response response = call(method, "/", {});
    EXPECT_EQ(response.status, 501u) << method;
    EXPECT_EQ(response.body.empty(), method == "HEAD") << method;
  }
  const Response api = call("GET", "/api/health", {{"Host", "rebound.example:8765"}});
  EXPECT_EQ(api.status, 403u);
  EXPECT_EQ(api.body, json_text({{"error", HOST_REFUSED}}));
  EXPECT_EQ(call("OPTIONS", "/", {{"Host", "rebound.example:8765"}}).status, 403u);
  EXPECT_EQ(call("GET", "/", {{"Host", "rebound.example:8765"}}).status, 403u);
  EXPECT_EQ(call("GET", "/api/health", {{"Host", "localhost:8765"}}).status, 200u);
}

class StaticFiles : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    static_root_ = root() / "static";
    testing::write_text(static_root_ / "index.html", "<!doctype html>");
    testing::write_text(static_root_ / "assets" / "index-1a2b.js", "export {};");
    testing::write_text(root() / "secret", "geheim");
    fs::create_directory_symlink(root(), static_root_ / "outside");
  }
  fs::path static_root_;
};

TEST_F(StaticFiles, ResolvesInsideTheRootWithSinglePageFallback) {
  using Outcome = StaticLookup::Outcome;
  struct Case {
    std::string path;
    Outcome outcome;
    std::string file;  // relative to the root
  };
  const std::vector<Case> cases = {
      {"/", Outcome::file, "index.html"},
      {"", Outcome::file, "index.html"},
      {"/some/client/route", Outcome::file, "index.html"},
      {"/assets", Outcome::file, "index.html"},
      {"/assets/index-1a2b.js", Outcome::file, "assets/index-1a2b.js"},
      {"/assets/index%2D1a2b.js", Outcome::file, "assets/index-1a2b.js"},
      {"///assets/../index.html", Outcome::file, "index.html"},
      {"/missing.js", Outcome::not_found, ""},
      {"/assets/", Outcome::not_found, ""},
      {"/%2e%2e/secret", Outcome::forbidden, ""},
      {"/%2E%2E/%2E%2E/etc/passwd", Outcome::forbidden, ""},
      {"/../secret", Outcome::forbidden, ""},
      {"/outside/secret", Outcome::forbidden, ""},
      {"/index.html%00.js", Outcome::bad_request, ""},
  };
  for (const Case& c : cases) {
    const StaticLookup lookup = resolve_static_file(static_root_, c.path);
    EXPECT_EQ(lookup.outcome, c.outcome) << c.path;
    if (c.outcome == Outcome::file) {
      EXPECT_EQ(lookup.file, fs::canonical(static_root_ / c.file)) << c.path;
    }
  }
}

TEST_F(StaticFiles, MissingRootAnswersNotFound) {
  EXPECT_EQ(resolve_static_file(root() / "nowhere", "/").outcome, StaticLookup::Outcome::not_found);
}

TEST(StaticContentType, FollowsTheTableWithCharsetForText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.JS", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"icon.png", "image/png"},
      {"data.json", "application/json"},
      {"manifest.webmanifest", "application/manifest+json"},
      {"archive.xyz", "application/octet-stream"},
      {"README", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(static_content_type(file), type) << file;
}

}  // namespace
}  // namespace faehre::web
