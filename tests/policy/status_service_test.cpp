/*
 * Runs the status query end to end: a simulated HTTPS service answers, the client checks the
 * document, and the accepted state lands in a database inside the sandbox. Tests prepare an answer
 * with serve or directly on the service, call the query or refresh functions, then look at the
 * returned policy, the stored values and the number of requests. Stored state and request count
 * carry over within a test, so the order of its steps matters. Many calls take the moment as an
 * argument to reach later deadlines.
 */
#include <stdlib.h>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/canonical_json.h"
#include "core/database.h"
#include "core/service_policy.h"
#include "core/signature.h"
#include "sim/status_service.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using namespace std::chrono;
using nlohmann::ordered_json;

const char* const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Real HTTPS over loopback: a throwaway CA that the client is told to trust.
class StatusServiceTest : public testing::Sandbox {
 protected:
  // Certificates are made once for the suite, while the service, the keys and the sandbox are new
  // for each test.
  static void SetUpTestSuite() {
    certs_dir_ = new testing::TempDir();
    tls_ = new sim::TlsFiles(sim::make_test_certificates(certs_dir_->path()));
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete certs_dir_;
  }

  // The service presents a certificate from tls_, and the variable makes the client trust its CA.
  // The configuration receives only the public half of the key pair; the private half stays in
  // keys_ for serve to sign with.
  void SetUp() override {
    Sandbox::SetUp();
    ::setenv("KOJENWACHT_CA_FILE", tls_->ca_file.c_str(), 1);
    service_ = std::make_unique<sim::StatusService>(*tls_);
    keys_ = ed25519_generate();
    config_.status_service_url = service_->url();
    config_.status_service_public_key = base64_encode(keys_.public_key);
  }
  // The variable is removed again so that the throwaway CA does not carry over into tests that run
  // later in this process.
  void TearDown() override {
    service_.reset();
    ::unsetenv("KOJENWACHT_CA_FILE");
    Sandbox::TearDown();
  }

  std::filesystem::path db() const { return root() / "data" / "reservierer.sqlite3"; }

  // Prepares a correctly signed answer, replacing the one set before. The default for issued is
  // evaluated at each call, so the document counts as fresh unless a test passes another time.
  void serve(const std::string& state, TimePoint deadline, std::string message = "Wartung",
             TimePoint issued = system_clock::now()) {
    ordered_json d = {{"installation_id", ID},
                      {"issued_at", format_local_iso(time_point_cast<seconds>(issued))},
                      {"service_state", state},
                      {"service_message", message},
                      {"service_valid_until", format_local_iso(time_point_cast<seconds>(deadline))},
                      {"extra", {{"b", 1.5}, {"a", "ä"}}}};
    // Signed over the canonical text but sent by dump in insertion order, for instance "b" before
    // "a" in the extra field. The client therefore has to rebuild the canonical form before the
    // signature can match.
    d["signature"] = base64_encode(ed25519_sign(keys_.private_seed, canonical_json(d)));
    service_->respond_with({200, {{"Content-Type", "application/json"}}, d.dump()});
  }

  // Gives the text of the refusal, or an empty string if the answer was accepted.
  std::string query_error(const AccountConfig& config) {
    try {
      query_status_service(ID, config, db());
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  static testing::TempDir* certs_dir_;
  static sim::TlsFiles* tls_;
  std::unique_ptr<sim::StatusService> service_;
  Ed25519KeyPair keys_;
  AccountConfig config_;
};

testing::TempDir* StatusServiceTest::certs_dir_ = nullptr;
sim::TlsFiles* StatusServiceTest::tls_ = nullptr;

TEST_F(StatusServiceTest, AcceptedPauseIsStoredAndEnforced) {
  const auto until = system_clock::now() + hours{3};
  serve("paused", until);
  const auto fields = query_status_service(ID, config_, db());
  EXPECT_EQ(fields["service_state"], "paused");
  EXPECT_EQ(fields["extra"]["a"], "ä");

  const auto requests = service_->requests();
  // Must stop the test on failure, since the lines below index into the list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, std::string("/morvent/kojenwacht-dienst/public/status.php?"
                                            "installation_id=") +
                                    ID + "&app=tidora-reservierer&version=" + APP_VERSION);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), std::string("TidoraReservierer/") + APP_VERSION);

  const auto cached = cached_remote_service_policy(db());
  EXPECT_EQ(cached.service_state, "paused");
  EXPECT_FALSE(cached.online_allowed);
  // Reads the database alone. No settings are passed in, hence configured is false although the
  // test has a service.
  EXPECT_TRUE(cached.from_cache);
  EXPECT_FALSE(cached.configured);
  EXPECT_THROW(assert_remote_online_allowed(ID, config_, db()), ServicePaused);
  // Without settings the stored pause still holds, and no request is made.
  EXPECT_THROW(
      assert_remote_online_allowed(ID, AccountConfig{{}, {}, 7, 1440, "", "", false}, db()),
      ServicePaused);
  // Still the request of query_status_service: the call with complete settings sent nothing
  // either, as the state had already been fetched today.
  EXPECT_EQ(service_->requests().size(), 1u);
  // After its deadline the pause reads enabled without any fetch.
  EXPECT_EQ(cached_remote_service_policy(db(), until + minutes{1}).service_state, "enabled");
}

TEST_F(StatusServiceTest, RefusedDocumentsLeaveTheStoredStateAlone) {
  // An accepted document comes first, so that there is a stored state and check time for the
  // refusals to leave untouched.
  serve("enabled", system_clock::now());
  query_status_service(ID, config_, db());
  const auto before = cached_remote_service_policy(db());

  struct Case {
    const char* name;
    // Run right before its query, because the service holds one prepared answer and the times in
    // the documents should be current.
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"other key",
       [&] {
         // config_ still holds the first public key, so a document signed with the new pair must
         // be refused.
         keys_ = ed25519_generate();
         serve("paused", system_clock::now() + hours{1});
         keys_.public_key = base64_decode_strict(config_.status_service_public_key).value();
       }},
      {"25 hours old",
       [&] {
         serve("paused", system_clock::now() + hours{1}, "x", system_clock::now() - hours{25});
       }},
      {"25 hours ahead",
       [&] {
         serve("paused", system_clock::now() + hours{1}, "x", system_clock::now() + hours{25});
       }},
      {"pause 8 days", [&] { serve("paused", system_clock::now() + hours{24 * 8}); }},
      {"no reason", [&] { serve("paused", system_clock::now() + hours{1}, ""); }},
      {"not json",
       [&] {
         service_->respond_with({200, {}, "<html>oops</html>"});
       }},
      {"array",
       [&] {
         service_->respond_with({200, {}, "[1]"});
       }},
      {"server error",
       [&] {
         service_->respond_with({500, {}, "{}"});
       }},
  };
  for (const auto& c : cases) {
    c.prepare();
    EXPECT_FALSE(query_error(config_).empty()) << c.name;
    const auto after = cached_remote_service_policy(db());
    EXPECT_EQ(after.service_state, before.service_state) << c.name;
    // A refused answer must not count as a check, or the stored state would look more recent than
    // its last confirmation.
    EXPECT_EQ(after.checked_at, before.checked_at) << c.name;
  }
}

TEST_F(StatusServiceTest, ChangedAfterSigningAndExpiredPause) {
  const auto until = system_clock::now() + hours{1};
  ordered_json d = {{"installation_id", ID},
                    {"issued_at", format_local_iso(time_point_cast<seconds>(system_clock::now()))},
                    {"service_state", "paused"},
                    {"service_message", "Wartung"},
                    {"service_valid_until", format_local_iso(time_point_cast<seconds>(until))}};
  // Signed first and changed afterwards: the deadline moves from one to three hours ahead. The
  // document stays well formed and within the limit for a pause, so the signature alone gives the
  // change away.
  d["signature"] = base64_encode(ed25519_sign(keys_.private_seed, canonical_json(d)));
  d["service_valid_until"] = format_local_iso(time_point_cast<seconds>(until + hours{2}));
  service_->respond_with({200, {}, d.dump()});
  EXPECT_EQ(query_error(config_), "Die Signatur des zentralen Statusdokuments ist ungültig.");

  serve("paused", system_clock::now() - hours{1});
  query_status_service(ID, config_, db());
  // Read straight from the database to show that an expired pause is stored as enabled, without
  // reason or deadline, and not merely interpreted that way on reading.
  EXPECT_EQ(schema_value("remote_service_state", db()), "enabled");
  EXPECT_EQ(schema_value("remote_service_message", db()), "");
  EXPECT_EQ(schema_value("remote_service_valid_until", db()), "");
}

TEST_F(StatusServiceTest, ShutdownAnnouncedThenEffective) {
  const auto deadline = system_clock::now() + hours{24};
  serve("shutdown", deadline, "Ende des Angebots");
  // Nothing has been stored yet, so this call has to fetch: from_cache is false, and configured is
  // true because address and key are set.
  const auto policy = refresh_remote_service_policy_if_due(ID, config_, db());
  EXPECT_TRUE(policy.online_allowed);
  EXPECT_TRUE(policy.app_allowed);
  EXPECT_TRUE(policy.shutdown_pending);
  EXPECT_FALSE(policy.from_cache);
  EXPECT_TRUE(policy.configured);
  EXPECT_NO_THROW(assert_remote_online_allowed(ID, config_, db()));

  // Emptying the address and key must not lift a shutdown that was already accepted. One minute
  // past the deadline the stored state alone refuses the call.
  AccountConfig emptied = config_;
  emptied.status_service_url = "";
  emptied.status_service_public_key = "";
  try {
    assert_remote_online_allowed(ID, emptied, db(), deadline + minutes{1});
    ADD_FAILURE();
  } catch (const ServiceDisabled& e) {
    EXPECT_STREQ(e.what(),
                 "Diese Ausgabe wurde durch den signierten zentralen Kill-Switch abgeschaltet: "
                 "Ende des Angebots. Die lokale Datenbank wurde nicht gelöscht.");
  }
  // The same call again, now matched by PermissionDenied: a handler for that more general type
  // also catches ServiceDisabled.
  EXPECT_THROW(assert_remote_online_allowed(ID, emptied, db(), deadline + minutes{1}),
               PermissionDenied);
}

TEST_F(StatusServiceTest, OneFetchPerDayUnlessItFailed) {
  serve("enabled", system_clock::now());
  // Replaces the valid answer prepared in the line above, so the first fetch meets a 503.
  service_->respond_with({503, {}, "{}"});
  const auto failed = refresh_remote_service_policy_if_due(ID, config_, db());
  EXPECT_FALSE(failed.error.empty());
  // The error text is meant for display and must not contain the address of the service.
  EXPECT_EQ(failed.error.find("127.0.0.1"), std::string::npos);
  EXPECT_TRUE(failed.from_cache);
  serve("enabled", system_clock::now());
  // The failed attempt has not used up the day, so this call goes out to the service again.
  const auto fresh = refresh_remote_service_policy_if_due(ID, config_, db());
  EXPECT_EQ(fresh.error, "");
  EXPECT_FALSE(fresh.from_cache);
  const auto again = refresh_remote_service_policy_if_due(ID, config_, db());
  EXPECT_TRUE(again.from_cache);
  // One failed and one successful request; the third call was answered from the database. The
  // forced call below raises the count to 3 although a state was fetched today.
  EXPECT_EQ(service_->requests().size(), 2u);
  refresh_remote_service_policy_if_due(ID, config_, db(), true);
  EXPECT_EQ(service_->requests().size(), 3u);
  // The next local day asks again.
  refresh_remote_service_policy_if_due(ID, config_, db(), false, system_clock::now() + hours{24});
  EXPECT_EQ(service_->requests().size(), 4u);
}

TEST_F(StatusServiceTest, BusyAndPlainHttpAnswers) {
  service_->respond_with({429,
                          {{"Retry-After", "30"}, {"Content-Type", "application/json"}},
                          R"({"message":"Zu viele Anfragen"})"});
  // The service's own message opens the text and the numeric Retry-After supplies the waiting
  // time. The second answer offers neither in usable form, so the wording falls back to some
  // minutes.
  const std::string busy = query_error(config_);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with these words.
  EXPECT_EQ(busy.rfind("Zu viele Anfragen", 0), 0u) << busy;
  EXPECT_NE(busy.find("in 30 Sekunden"), std::string::npos) << busy;
  EXPECT_EQ(busy.find("127.0.0.1"), std::string::npos);
  service_->respond_with({429, {{"Retry-After", "bald"}}, "kein json"});
  EXPECT_NE(query_error(config_).find("in einigen Minuten"), std::string::npos);

  // Forgets the two busy answers, so that the count below covers only the addresses tried from
  // here on.
  service_->clear_requests();
  AccountConfig plain = config_;
  plain.status_service_url = "http://127.0.0.1:" + std::to_string(service_->port()) + "/status";
  EXPECT_FALSE(query_error(plain).empty());
  AccountConfig upper = config_;
  // The scheme of an address is not case sensitive, so capitals must not get it refused like plain
  // http.
  upper.status_service_url = "HTTPS://127.0.0.1:" + std::to_string(service_->port()) + "/status";
  serve("enabled", system_clock::now());
  EXPECT_EQ(query_error(upper), "");
  ASSERT_EQ(service_->requests().size(), 1u);  // only the HTTPS one arrived
  // The configured address has its own path here, and the parameters must be appended to that
  // path.
  EXPECT_EQ(service_->requests()[0].target.rfind("/status?", 0), 0u);
  EXPECT_THROW(query_status_service("keine-uuid", config_, db()), InvalidInput);
}

}  // namespace
}  // namespace faehre

namespace faehre {
namespace {

TEST_F(StatusServiceTest, HostileAnswersAreRefusedInGermanAndStoreNothing) {
  // This database has not seen a successful query, so an empty checked_at in the loop proves that
  // none of the answers was recorded.
  serve("paused", system_clock::now() + hours{3});
  // Appended only to the redirect's message. An HTTP status may pass with time, whereas the
  // answers that are too large or too deep are reported without this advice.
  const std::string later =
      " Der zuletzt bestätigte Zustand bleibt gültig. Bitte später erneut versuchen.";
  const struct {
    sim::HostileMode mode;
    std::string message;
  } cases[] = {
      {sim::HostileMode::endless,
       "Die Antwort des zentralen Statusdienstes ist zu groß (mehr als 64 KiB) und wurde "
       "verworfen."},
      {sim::HostileMode::huge,
       "Die Antwort des zentralen Statusdienstes ist zu groß (mehr als 64 KiB) und wurde "
       "verworfen."},
      {sim::HostileMode::deep,
       "Die Antwort des zentralen Statusdienstes ist zu tief verschachtelt (mehr als 64 Ebenen, "
       "Zeile 1, Spalte 65)."},
      {sim::HostileMode::redirect,
       "Der zentrale Statusdienst konnte die Anfrage nicht bearbeiten (HTTP 302)." + later},
  };
  for (const auto& c : cases) {
    service_->respond_hostile(c.mode);
    // Compared in full, so a raw text from the transport or the JSON library would be noticed.
    EXPECT_EQ(query_error(config_), c.message) << hostile_mode_name(c.mode);
    EXPECT_EQ(cached_remote_service_policy(db()).checked_at, "") << hostile_mode_name(c.mode);
  }
}

TEST_F(StatusServiceTest, AnUntrustedCertificateIsNamedWithoutTheLibraryText) {
  // The document itself is valid and signed with the right key. With the CA variable removed, the
  // certificate is the one thing left to refuse.
  serve("enabled", system_clock::now());
  ::unsetenv("KOJENWACHT_CA_FILE");
  try {
    query_status_service(ID, config_, db());
    ADD_FAILURE() << "accepted";
  } catch (const TransportError& e) {
    EXPECT_STREQ(e.what(),
                 "Der zentrale Statusdienst ist nicht erreichbar (Zertifikat der sicheren "
                 "Verbindung nicht bestätigt). Hinter einem Proxy mit eigener "
                 "Zertifizierungsstelle KOJENWACHT_CA_FILE setzen, sonst später erneut versuchen.");
    // The library's own words stay in the cause, for the log.
    try {
      // Throws the cause if there is one and simply returns otherwise, so reaching the next line
      // means the cause was lost.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const std::exception& cause) {
      // 60 is curl's code for a peer certificate that could not be verified. It belongs in the
      // cause and not in the message shown to the user.
      EXPECT_NE(std::string(cause.what()).find("curl 60"), std::string::npos) << cause.what();
    }
  }
}

}  // namespace
}  // namespace faehre
