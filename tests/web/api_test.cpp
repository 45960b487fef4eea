/*
 * Drives the running web program over loopback HTTP and checks its JSON answers, the files it
 * keeps on disk and the requests that reach the simulated gateway. Whatever the program reads at
 * launch, above all its environment, has to be in place before start(), which also fetches the
 * token that send() and post() attach. A schedule, a wish or a check job with work to do needs
 * stored journeys, so such tests call read_bookings() first. Test process and program share
 * database, config, credentials and log: tests change these between requests and expect the next
 * answer to follow. gateway_ can hold, refuse or fail requests, and its request counts show
 * whether an answer came from the store or from online.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/timestamps.h"
#include "core/booking_store.h"
#include "core/canonical_json.h"
#include "core/database.h"
#include "core/harbors.h"
#include "core/installation_id.h"
#include "core/signature.h"
#include "core/sqlite.h"
#include "sim/status_service.h"
#include "tests/support/plain_credential.h"
#include "tests/web/api_fixture.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"
#include "watch/worker.h"

namespace faehre {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Parsing into ordered_json keeps the order of the document, so comparing this list with an
// expected vector fails on a missing, an extra and a moved key alike.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Adds to the fixture what the tests below need again and again: stored journeys with a usable id,
// and a way to make stored timetables look old without waiting.
class Api : public testing::WebApi {
 protected:
  // The test process opens this file itself, in age_coverage() and for check runs inside the test,
  // while the program is working with it too.
  std::filesystem::path db() const { return root() / "data" / "reservierer.sqlite3"; }

  // Reads the bookings and returns the id of the outward journey (DEDAG → DEWYK).
  std::int64_t read_bookings() {
    // Goes through the program, so the journeys land in its own store. The status check is an
    // EXPECT because the ASSERT macros return without a value and cannot stand in a function that
    // returns an id.
    const auto reply = post("/api/bookings/read-online");
    EXPECT_EQ(reply.status, 200) << reply.raw;
    for (const auto& booking : reply.body["bookings"]) {
      if (booking["origin_code"] == "DEDAG") return booking["id"].get<std::int64_t>();
    }
    // Reached only when no journey starts in DEDAG. The test is marked as failed with the raw
    // answer, and the caller goes on with id 0.
    ADD_FAILURE() << reply.raw;
    return 0;
  }

  // Moves the last fetch of every stored route day into the past.
  void age_coverage(std::chrono::minutes by) {
    // There is no WHERE clause, so every route day gets the same age. The value is set outright,
    // not added: calling with 9min and later 11min leaves the rows 11 minutes old, not 20.
    sqlite::Connection c(db(), sqlite::OpenMode::ReadWrite);
    c.execute("UPDATE timetable_coverage SET fetched_at = ?1",
              format_local_iso(std::chrono::system_clock::now() - by));
  }
};

TEST_F(Api, StateDocumentHasItsKeysInOrderAndOnlyAFlagForThePassword) {
  start();
  // The program reads the clock between these two readings.
  const std::string day_before = local_iso_day(system_clock().now());
  const auto state = get("/api/state");
  // If midnight falls between the two readings, they name different days and the document may
  // carry either; on any other run both are equal and leave one accepted value.
  const std::string day_after = local_iso_day(system_clock().now());
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(
      keys_of(state.body),
      (std::vector<std::string>{"app", "csrf_token", "bookings", "watches", "service_policy",
                                "tasks", "task_runs", "settings", "account_setup", "intervals",
                                "running_job", "last_error", "platform_words", "credential_notice",
                                "watch_health", "harbors", "status_labels", "clock_times"}));
  EXPECT_EQ(keys_of(state.body["app"]),
            (std::vector<std::string>{"name", "version", "installation_id", "today"}));
  const std::string today = state.body["app"]["today"];
  EXPECT_TRUE(today == day_before || today == day_after) << today;
  EXPECT_EQ(state.body["csrf_token"].get<std::string>().size(), 43u);
  // The whole object is compared, so an additional key fails too. The 7 days and 1440 minutes are
  // what a fresh root yields; later tests use them to show that a refused request saved nothing.
  EXPECT_EQ(state.body["settings"],
            ordered_json({{"booking_username", testing::TEST_USER},
                          {"password_saved", true},
                          {"booking_history_days", 7},
                          {"watch_interval_minutes", 1440},
                          {"credential_source", "Schlüsselbund"},
                          {"credential_target", DEFAULT_BOOKING_CREDENTIAL_TARGET},
                          {"expert_mode", false}}));
  // SetUp() stores a credential under the default target, which makes the account complete and
  // leaves no candidates to offer.
  EXPECT_EQ(state.body["account_setup"],
            ordered_json({{"complete", true}, {"credential_candidates", ordered_json::array()}}));
  EXPECT_EQ(state.body["task_runs"], ordered_json::array());
  // Nine intervals are offered; only the two ends of the list are pinned, 1440 minutes first and
  // 10 minutes last.
  ASSERT_EQ(state.body["intervals"].size(), 9u);
  EXPECT_EQ(state.body["intervals"][0],
            ordered_json({{"minutes", 1440}, {"label", interval_label(1440)}}));
  EXPECT_EQ(state.body["intervals"][8]["minutes"], 10);
  EXPECT_EQ(state.body["running_job"], nullptr);
  EXPECT_EQ(state.body["last_error"], "");
  EXPECT_EQ(state.body["platform_words"]["task"], "systemd-Timer");
  EXPECT_EQ(state.body["credential_notice"], "");
  // Searches the raw text rather than single fields, so the password would be found under whatever
  // key it appeared.
  EXPECT_EQ(state.raw.find(testing::TEST_PASSWORD), std::string::npos);

  // The state document hands out the token, so even this plain read is refused when the Origin
  // header names another site.
  const auto foreign = get("/api/state", {"Origin: https://evil.example"});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, ordered_json({{"error", "Diese Browserquelle ist nicht freigegeben."}}));
}

// The front-end takes its tables from here: the harbours, the status words
// and every departure time of the document, read the way the core reads it.
TEST_F(Api, StateDocumentEndsWithTheRulesTheFrontEndShows) {
  start();
  const std::int64_t id = read_bookings();
  const auto schedule = post("/api/bookings/" + std::to_string(id) + "/schedule");
  for (const auto& sailing : schedule.body["sailings"]) {
    if (sailing["status_code"] == "OVB") {
      // One wish is enough to put a departure time into the watches list, and the loop stops there
      // so that the count below is exactly one.
      ASSERT_EQ(post("/api/watches", {{"sailing", sailing}}).status, 200);
      break;
    }
  }
  const auto state = get("/api/state").body;
  ASSERT_EQ(state["harbors"].size(), HARBORS.size());
  for (std::size_t i = 0; i < HARBORS.size(); ++i) {
    EXPECT_EQ(state["harbors"][i],
              ordered_json({{"code", HARBORS[i].code}, {"name", HARBORS[i].name}}));
  }
  ASSERT_EQ(state["status_labels"].size(), STATUS_LABELS.size());
  for (std::size_t i = 0; i < STATUS_LABELS.size(); ++i) {
    const StatusLabel& label = STATUS_LABELS[i];
    EXPECT_EQ(
        state["status_labels"][i],
        ordered_json({{"code", label.code}, {"label", label.label}, {"compact", label.compact}}));
  }
  ASSERT_EQ(state["watches"].size(), 1u);
  // A set, because the same time may occur in the wish, in a journey and in several sailings,
  // while clock_times has one entry for each distinct time.
  std::set<std::string> times = {state["watches"][0]["departure_time"].get<std::string>()};
  for (const auto& booking : state["bookings"]) {
    times.insert(booking["departure_time"].get<std::string>());
    for (const auto& sailing : booking["sailings"]) {
      times.insert(sailing["departure_time"].get<std::string>());
    }
  }
  // Guards against a test that compares next to nothing: the two journeys alone give at most two
  // distinct times, so more must have come from the wish or the sailings.
  ASSERT_GT(times.size(), 2u);
  // Equal size plus the lookup of each time below means clock_times holds exactly these times and
  // no others.
  EXPECT_EQ(state["clock_times"].size(), times.size()) << state["clock_times"];
  for (const std::string& time : times) {
    // Expected values come from the core's own functions, so the table cannot drift from them. A
    // time that clock_minutes() cannot read has to arrive as null, not as a number.
    const auto minutes = clock_minutes(time);
    EXPECT_EQ(state["clock_times"][time],
              ordered_json({{"minutes", minutes ? ordered_json(*minutes) : ordered_json(nullptr)},
                            {"display", display_clock(time)}}))
        << time;
  }
  // The second document comes from the kept booking payload and says the same.
  EXPECT_EQ(get("/api/state").body["clock_times"], state["clock_times"]);
}

// What changes without the user, without the bookings around it.
TEST_F(Api, StatusAnswersWhatChangesOnItsOwn) {
  start();
  read_bookings();
  // Reading the bookings has already produced gateway requests. Without clearing them the wait
  // below would be satisfied at once, before the job had reached the gateway.
  gateway_->clear_requests();
  gateway_->delay(ENTER_PATH, 20s);  // holds the job at its first route day
  ASSERT_EQ(post("/api/bookings/check").status, 202);
  // From here the job is stuck in its first request. Its progress cannot move between the two
  // documents read next, so their running_job can be compared for equality.
  ASSERT_TRUE(gateway_->wait_for_requests(1, 20s));
  const auto status = get("/api/status");
  ASSERT_EQ(status.status, 200) << status.raw;
  const auto state = get("/api/state").body;
  EXPECT_EQ(keys_of(status.body),
            (std::vector<std::string>{"service_policy", "running_job", "watch_health"}));
  for (const std::string key : {"service_policy", "running_job", "watch_health"}) {
    // Same values under the same keys as in the state document, so a page can update these three
    // parts from the shorter answer.
    EXPECT_EQ(status.body[key], state[key]) << key;
  }
  EXPECT_EQ(status.body["running_job"]["status"], "running");
  const auto foreign = get("/api/status", {"Origin: https://evil.example"});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, ordered_json({{"error", "Diese Browserquelle ist nicht freigegeben."}}));
  // The delay goes first: releasing the held request while it still applied would let the job run
  // into the next hold at its second route day.
  gateway_->delay(ENTER_PATH, 0ms);
  gateway_->release_held();
}

// Without a session bus the keyring cannot be asked: the page still loads,
// and only what needs a secret fails, in German.
TEST_F(Api, StateIsServedWhenTheKeyringCannotBeReached) {
  // env_ is handed over when the program is launched, so both entries must be added before
  // start(); later ones would have no effect.
  env_.emplace_back("KOJENWACHT_CREDENTIAL_STORE", std::nullopt);
  // Nothing in this test creates a socket at that path, so a connection to the bus has to fail.
  env_.emplace_back("DBUS_SESSION_BUS_ADDRESS",
                    "unix:path=" + (root().parent_path() / "kein-bus").string());
  start();
  const auto state = get("/api/state");
  ASSERT_EQ(state.status, 200) << state.raw;
  EXPECT_EQ(state.body["settings"]["password_saved"], false);
  EXPECT_EQ(state.body["credential_notice"],
            "Der Schlüsselbund ist nicht erreichbar; gespeicherte Kennwörter können gerade nicht "
            "gelesen werden.");
  // In German with what to do; the library's own words only in the log.
  const auto reveal = post("/api/credentials/reveal");
  // Asking for the secret itself is an error, while the state document above is still served with
  // status 200 and only carries a notice.
  EXPECT_EQ(reveal.status, 400);
  EXPECT_EQ(reveal.body["error"],
            "Der Schlüsselbund ist nicht erreichbar: Es gibt keine Verbindung zur Desktop-Sitzung "
            "(D-Bus). Kojenwacht muss in der eigenen Desktop-Sitzung laufen.");
  EXPECT_NE(log_text().find("No such file or directory"), std::string::npos);
}

// The credential from SetUp() is replaced by one under a different target: the account is
// incomplete, yet the keyring holds something to offer. Both changes come before start(), so
// already the first state document sees them.
TEST_F(Api, IncompleteAccountOffersTheStoredCandidates) {
  delete_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET);
  write_generic_credential("MeineFaehre-Alt", "alt@example.org", "altes-Kennwort");
  start();
  const auto state = get("/api/state");
  EXPECT_EQ(state.body["settings"]["password_saved"], false);
  // A candidate shows its target and user name only; the comparison of the whole object would fail
  // if a password came along.
  EXPECT_EQ(state.body["account_setup"],
            ordered_json({{"complete", false},
                          {"credential_candidates",
                           {{{"target", "MeineFaehre-Alt"}, {"username", "alt@example.org"}}}}}));

  // The request names only the source target. The user name in the answer is the one stored with
  // that credential.
  const auto imported = post("/api/credentials/import", {{"source_target", "MeineFaehre-Alt"}});
  EXPECT_EQ(imported.body,
            ordered_json({{"imported", true}, {"booking_username", "alt@example.org"}}));
  // No credential was stored under this target, so there is nothing to import and the request is
  // refused.
  EXPECT_EQ(post("/api/credentials/import", {{"source_target", "Fremd"}}).status, 400);
}

TEST_F(Api, BookingsReadOnlineCarryTheirStoredTimetables) {
  start();
  const auto reply = post("/api/bookings/read-online");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  // One booking yields two journeys here, the outward and the return one, and each becomes an
  // entry of its own in the bookings list.
  EXPECT_EQ(reply.body["result"]["online_journeys"], 2);
  ASSERT_EQ(reply.body["bookings"].size(), 2u);
  const auto& first = reply.body["bookings"][0];
  EXPECT_EQ(first["origin_code"], "DEDAG");
  EXPECT_EQ(first["destination_code"], "DEWYK");
  // Reading bookings does not fetch timetables. Until a schedule is requested, a journey has an
  // empty array and an empty check time rather than null or missing keys.
  EXPECT_EQ(first["sailings"], ordered_json::array());
  EXPECT_EQ(first["query_checked_at"], "");
  EXPECT_EQ(keys_of(first).back(), "query_checked_at");

  // The id is a JSON number, so dump() gives its bare digits, ready for the path.
  const auto schedule = post("/api/bookings/" + first["id"].dump() + "/schedule");
  ASSERT_EQ(schedule.status, 200) << schedule.raw;
  const auto state = get("/api/state");
  EXPECT_GE(schedule.body["sailings"].size(), 3u);
  // The schedule is stored with the journey: a later state document repeats the sailings and check
  // time of the schedule answer exactly.
  EXPECT_EQ(state.body["bookings"][0]["sailings"], schedule.body["sailings"]);
  EXPECT_EQ(state.body["bookings"][0]["query_checked_at"], schedule.body["query_checked_at"]);
  EXPECT_FALSE(schedule.body["query_checked_at"].get<std::string>().empty());
}

// The bookings of repeated state requests may be answered from the last
// text; any change of the file by another program must show at once.
TEST_F(Api, StateShowsChangesOtherProgramsMadeToTheBookingFile) {
  start();
  const std::int64_t id = read_bookings();
  ASSERT_EQ(post("/api/bookings/" + std::to_string(id) + "/schedule").status, 200);
  const auto before = get("/api/state");
  // Asks twice on purpose. The second answer may already come from the kept text, so the change
  // made below meets a filled cache and not a first read.
  ASSERT_EQ(get("/api/state").body["bookings"], before.body["bookings"]);
  ASSERT_FALSE(before.body["bookings"][0]["sailings"].empty());

  // Same length, so neither the size nor anything but the contents differ.
  with_connection(paths::RESERVATION_DB_PATH(), [](sqlite::Connection& db) {
    // Written over a connection of the test process, so the program learns of it only from the
    // file and not from a request of its own.
    db.execute("UPDATE sailings SET vessel_name = upper(vessel_name)");
  });
  const auto renamed = get("/api/state");
  const std::string old_name = before.body["bookings"][0]["sailings"][0]["vessel_name"];
  // An empty name would look the same after upper(), and the comparison below would then fail for
  // a reason that has nothing to do with caching.
  ASSERT_NE(old_name, "");
  EXPECT_NE(renamed.body["bookings"][0]["sailings"][0]["vessel_name"], old_name);
  for (const auto& sailing : renamed.body["bookings"][0]["sailings"]) {
    const std::string vessel = sailing["vessel_name"];
    // Looks for a to z only, because SQLite's built-in upper() folds ASCII letters and leaves an
    // umlaut in a vessel name as it is.
    EXPECT_TRUE(std::none_of(vessel.begin(), vessel.end(), [](char c) {
      return c >= 'a' && c <= 'z';
    })) << vessel;
  }

  with_connection(paths::RESERVATION_DB_PATH(), [id](sqlite::Connection& db) {
    // The row stays in the table and is merely marked inactive, which must be enough to take the
    // journey out of the state document.
    db.execute("UPDATE booking_journeys SET active = 0 WHERE id = ?1", id);
  });
  const auto after = get("/api/state");
  for (const auto& booking : after.body["bookings"]) EXPECT_NE(booking["id"], id);
  // Together with the loop above: the deactivated journey is gone and no other one went with it.
  // Adding one on the left avoids subtracting from an unsigned size.
  EXPECT_EQ(after.body["bookings"].size() + 1, before.body["bookings"].size());
}

TEST_F(Api, ScheduleKeepsTheTenMinuteLimit) {
  start();
  const std::int64_t id = read_bookings();
  const std::string path = "/api/bookings/" + std::to_string(id) + "/schedule";
  // Counts timetable requests only, so opening a session or logging in at the gateway does not
  // disturb the numbers.
  const auto timetables = [&] { return gateway_requests_to(TIMETABLE_PATH); };

  // With refresh false only the store is read. Nothing has been fetched yet, so the answer is
  // empty, and cache_limit_used stays false because no refresh was held back by the limit.
  const auto stored = post(path, {{"refresh", false}});
  EXPECT_EQ(stored.body, ordered_json({{"booking_id", id},
                                       {"sailings", ordered_json::array()},
                                       {"query_checked_at", ""},
                                       {"refreshed_online", false},
                                       {"cache_limit_used", false},
                                       {"refresh_minutes", 10},
                                       {"service_paused", ""}}));
  EXPECT_EQ(timetables(), 0u);

  // Nothing is stored for this route day, so the limit cannot apply and exactly one timetable
  // request goes out.
  const auto fresh = post(path, {{"refresh", true}});
  EXPECT_EQ(fresh.body["refreshed_online"], true);
  EXPECT_GE(fresh.body["sailings"].size(), 3u);  // one sailing runs at weekends only
  EXPECT_EQ(timetables(), 1u);

  // One request against a stored timetable of the given age. The body need not hold a real
  // boolean: the number 1 and a non-empty string ask for a refresh as well.
  struct Case {
    std::chrono::minutes age;
    ordered_json body;
    bool online;
  };
  // The ages lie on both sides of the ten minutes: 0 and 9 are answered from the store, 11 goes
  // online.
  const std::vector<Case> cases = {
      {0min, ordered_json::object(), false},  // a missing key asks for a refresh too
      {9min, {{"refresh", 1}}, false},
      {11min, {{"refresh", "ja"}}, true},
  };
  for (const Case& c : cases) {
    // Sets the age anew for each case, so the result does not depend on whether the case before it
    // fetched something.
    age_coverage(c.age);
    const std::size_t before = timetables();
    const auto reply = post(path, c.body);
    EXPECT_EQ(reply.body["refreshed_online"], c.online) << c.age.count();
    EXPECT_EQ(reply.body["cache_limit_used"], !c.online) << c.age.count();
    // The count starts at 1 from the refresh above, stays 1 for the ages 0 and 9, and becomes 2
    // for the age 11.
    EXPECT_EQ(timetables(), before + (c.online ? 1 : 0)) << c.age.count();
  }
  for (const ordered_json& no : {ordered_json(0), ordered_json(nullptr), ordered_json("")}) {
    age_coverage(11min);
    EXPECT_EQ(post(path, {{"refresh", no}}).body["cache_limit_used"], false) << no;
  }

  // An id that is well formed but unknown is answered with 400 and a message, not with 404, which
  // is left to unknown paths and jobs.
  const auto missing = post("/api/bookings/99999/schedule");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, ordered_json({{"error", "Die gebuchte Fahrt wurde nicht gefunden."}}));
}

TEST_F(Api, PausedOnlineQueriesLeaveTheScheduleReadable) {
  testing::TempDir certs;
  // The status service is reached over TLS with certificates made for this test. The program has
  // to be told of their CA through its environment, hence before start().
  const sim::TlsFiles tls = sim::make_test_certificates(certs.path());
  sim::StatusService service(tls);
  env_.push_back({"KOJENWACHT_CA_FILE", tls.ca_file.string()});
  start();
  const std::int64_t id = read_bookings();
  const std::string path = "/api/bookings/" + std::to_string(id) + "/schedule";
  // This first fetch runs while no status service is configured. It fills the store with the
  // sailings that must remain readable during the pause.
  const auto stored = post(path);
  ASSERT_EQ(stored.body["refreshed_online"], true) << stored.raw;

  // A fresh key pair for each run: the seed signs the document here, and the public half goes into
  // the config below, where the program finds the key to check against.
  const Ed25519KeyPair keys = ed25519_generate();
  const auto now =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  // The id is read in the test process from the shared root, so the document names the very
  // installation that will ask for it.
  ordered_json document = {{"installation_id", get_installation_id()},
                           {"issued_at", format_local_iso(now)},
                           {"service_state", "paused"},
                           {"service_message", "Wartung am Gateway"},
                           {"service_valid_until", format_local_iso(now + 3h)}};
  // C++17 evaluates the right side of an assignment first. The canonical text is therefore built
  // and signed before the "signature" key exists, so the signature covers all the other fields but
  // not itself.
  document["signature"] = base64_encode(ed25519_sign(keys.private_seed, canonical_json(document)));
  // The answer is set up before the config names the service, so the program can never reach the
  // service without a reply waiting.
  service.respond_with({200, {{"Content-Type", "application/json"}}, document.dump()});
  AccountConfig config = load_config();
  config.status_service_url = service.url();
  config.status_service_public_key = base64_encode(keys.public_key);
  // Saved while the program is running: the next request has to pick up the service address and
  // key without a restart.
  save_config(config);
  // Eleven minutes is past the ten-minute limit, so the next request would go online if it were
  // not for the pause.
  age_coverage(11min);

  const std::size_t timetables = gateway_requests_to(TIMETABLE_PATH);
  const auto paused = post(path);
  ASSERT_EQ(paused.status, 200) << paused.raw;
  EXPECT_EQ(paused.body["sailings"], stored.body["sailings"]);
  EXPECT_EQ(paused.body["refreshed_online"], false);
  // The age limit would have allowed a refresh here, yet the flag is set: it also marks a wanted
  // refresh that the pause left to the store.
  EXPECT_EQ(paused.body["cache_limit_used"], true);
  EXPECT_NE(paused.body["service_paused"].get<std::string>().find("Wartung am Gateway"),
            std::string::npos);
  // Compared with the count taken just before the request, since the first fetch of this test has
  // already been counted.
  EXPECT_EQ(gateway_requests_to(TIMETABLE_PATH), timetables);
  EXPECT_EQ(service.requests().size(), 1u);

  const auto state = get("/api/state");
  EXPECT_EQ(state.body["service_policy"]["service_state"], "paused");
  EXPECT_EQ(state.body["service_policy"]["online_allowed"], false);
  // The gateway is not asked at all: the account test is refused as a whole.
  const auto online = post("/api/credentials/test");
  // The pause answers with 403, unlike the 400 that a refused login gets, and it repeats the text
  // already given as service_paused.
  EXPECT_EQ(online.status, 403);
  EXPECT_EQ(online.body["error"], paused.body["service_paused"]);
}

TEST_F(Api, IdsThatAreNoWholeNumbersAreRefused) {
  start();
  struct Case {
    std::string method;
    std::string path;
    int status;
  };
  // The numbers sit at the edges of 64 bits: 9223372036854775808 is one more than a signed value
  // holds, and 18446744073709551616 is 2 to the 64th, which would wrap to 0 if the overflow went
  // unnoticed. %2e%2e is an encoded "..", and %00 an encoded zero byte after a valid digit. -7 and
  // 4711 are whole numbers that match no wish, so deleting them succeeds with nothing done, and
  // the query part does not count as part of the id.
  const std::vector<Case> cases = {
      {"POST", "/api/bookings/abc/schedule", 400},
      {"POST", "/api/bookings/1.5/schedule", 400},
      {"POST", "/api/bookings/9223372036854775808/schedule", 400},
      {"POST", "/api/bookings/%2e%2e/schedule", 400},
      {"POST", "/api/bookings//schedule", 400},
      {"POST", "/api/bookings/9223372036854775807/schedule", 400},  // a number, but no booking
      {"POST", "/api/bookings/1/2/schedule", 400},
      {"DELETE", "/api/watches/abc", 400},
      {"DELETE", "/api/watches/18446744073709551616", 400},
      {"DELETE", "/api/watches/1%00", 400},
      {"DELETE", "/api/watches/", 400},
      {"DELETE", "/api/watches/-7", 200},
      {"DELETE", "/api/watches/4711?x=1", 200},
      {"POST", "/api/bookings/1/scheduled", 404},
      {"DELETE", "/api/jobs/1", 404},
  };
  for (const Case& c : cases) {
    const auto reply = send(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << ": " << reply.raw;
    if (c.status == 400) {
      EXPECT_TRUE(reply.body["error"].is_string()) << c.path;
    }
    if (c.status == 200) {
      EXPECT_EQ(reply.body, ordered_json({{"deactivated", 0}})) << c.path;
    }
  }
  // Sixteen characters, the length of a real job id, so the lookup itself has to miss rather than
  // a check of the form.
  const auto unknown_job = get("/api/jobs/AAAAAAAAAAAAAAAA");
  EXPECT_EQ(unknown_job.status, 404);
  EXPECT_EQ(unknown_job.body, ordered_json({{"error", "Aufgabe nicht gefunden."}}));
  EXPECT_EQ(get("/api/unbekannt").body, ordered_json({{"error", "Unbekannter API-Pfad."}}));
}

TEST_F(Api, BadBodiesWithTheRightTokenAreRefused) {
  start();
  // Builds the request by hand, because send() computes Content-Length from the body and here the
  // two must disagree. The length argument brings its own line end, and the token is valid, so the
  // refusal can only concern the body.
  const auto request = [&](const std::string& length, const std::string& body) {
    return "POST /api/settings HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nX-Faehre-Token: " + token_ + "\r\nContent-Type: application/json\r\n" + length +
           "\r\n" + body;
  };
  // Well-formed JSON of a little over 1.1 million bytes: its size alone is the ground for the
  // refusal, although the message speaks of invalid JSON.
  const std::string big = "{\"booking_username\": \"" + std::string(1'100'000, 'x') + "\"}";
  struct Case {
    std::string name;
    std::string request;
    std::string error;
  };
  // The second case announces 60 bytes and sends 20. The third announces its true 26, but \xc3
  // opens a two-byte character and \x28 cannot continue it. In the last one, "2x" begins like a
  // number and must still be refused as a whole.
  const std::vector<Case> cases = {
      {"oversized", request("Content-Length: " + std::to_string(big.size()) + "\r\n", big),
       "Die Anfrage enthält kein gültiges JSON."},
      {"truncated", request("Content-Length: 60\r\n", "{\"booking_username\":"),
       "Die Anfrage wurde vor ihrem Ende abgebrochen."},
      {"invalid UTF-8", request("Content-Length: 26\r\n", "{\"booking_username\": \"\xc3\x28\"}"),
       "Die Anfrage ist kein gültiges UTF-8."},
      {"negative length", request("Content-Length: -1\r\n", "{}"),
       "Die Länge der Anfrage (Content-Length) darf nicht negativ sein."},
      {"length no number", request("Content-Length: 2x\r\n", "{}"),
       "Die Länge der Anfrage (Content-Length) ist keine ganze Zahl."},
  };
  for (const Case& c : cases) {
    const auto reply = parse(testing::http_exchange(port_, c.request));
    EXPECT_EQ(reply.status, 400) << c.name << ": " << reply.raw;
    EXPECT_EQ(reply.body, ordered_json({{"error", c.error}})) << c.name;
  }
  EXPECT_EQ(load_config().booking_history_days, 7);  // nothing was saved
  // The program goes on serving after all five broken requests.
  EXPECT_EQ(get("/api/health").status, 200);
}

TEST_F(Api, FullSailingIsWishedAndUnwished) {
  start();
  const std::int64_t id = read_bookings();
  const auto schedule = post("/api/bookings/" + std::to_string(id) + "/schedule");
  ordered_json full;
  ordered_json booked;
  for (const auto& sailing : schedule.body["sailings"]) {
    // The 12:00 sailing is the fully booked one that api_scenario() adds; the one at 10:30 is the
    // departure the booking already holds.
    if (sailing["departure_time"] == "12:00") full = sailing;
    if (sailing["departure_time"] == "10:30") booked = sailing;
  }
  ASSERT_EQ(full.value("status_code", ""), "OVB") << schedule.raw;

  // Without an intent the request is a toggle, so the outcome depends on what is stored: first
  // added, then removed, and later updated once an ended row exists.
  const auto added = post("/api/watches", {{"sailing", full}, {"interval_minutes", 60}});
  ASSERT_EQ(added.status, 200) << added.raw;
  EXPECT_EQ(added.body["result"]["action"], "added");
  auto watches = get("/api/state").body["watches"];
  ASSERT_EQ(watches.size(), 1u);
  EXPECT_EQ(watches[0]["departure_time"], "12:00");
  EXPECT_EQ(watches[0]["interval_minutes"], 60);
  // The request names no address; the wish takes the booking user name.
  EXPECT_EQ(watches[0]["email_address"], testing::TEST_USER);

  EXPECT_EQ(post("/api/watches", {{"sailing", full}}).body["result"]["action"], "removed");
  EXPECT_TRUE(get("/api/state").body["watches"].empty());

  // The booked departure itself is never wished; no sailing at all neither.
  EXPECT_EQ(post("/api/watches", {{"sailing", booked}}).body["result"]["action"], "skipped");
  EXPECT_EQ(post("/api/watches").body["result"]["action"], "skipped");
  // A missing sailing is merely skipped, but one that is not an object is an error of the request.
  EXPECT_EQ(post("/api/watches", {{"sailing", "12:00"}}).status, 400);

  // Wished again (the ended row comes back), now without an interval: the
  // configured one applies. The id alone ends it.
  ASSERT_EQ(post("/api/watches", {{"sailing", full}}).body["result"]["action"], "updated");
  watches = get("/api/state").body["watches"];
  // The 60 minutes of the first wish are not remembered with the ended row; the configured 1440
  // take their place.
  EXPECT_EQ(watches[0]["interval_minutes"], 1440);
  const auto ended = send("DELETE", "/api/watches/" + watches[0]["id"].dump());
  EXPECT_EQ(ended.body, ordered_json({{"deactivated", 1}}));
  EXPECT_TRUE(get("/api/state").body["watches"].empty());
}

// Repeated requests with an intent (a double click, a second tab) never turn
// a wish into its opposite; without one the toggle stays as it was.
TEST_F(Api, WishesWithAnIntentDoWhatTheUserMeant) {
  start();
  const std::int64_t id = read_bookings();
  const auto schedule = post("/api/bookings/" + std::to_string(id) + "/schedule");
  ordered_json full;
  for (const auto& sailing : schedule.body["sailings"]) {
    if (sailing["departure_time"] == "12:00") full = sailing;
  }
  ASSERT_FALSE(full.empty()) << schedule.raw;
  // Each step builds on the one before, so their order matters. The number of active wishes runs
  // 1, 1, 0, 0, 1, 1, and the second "wish" after an "unwish" reports "updated" because the ended
  // row is brought back instead of a new one being added.
  const struct {
    const char* intent;
    const char* action;
    std::size_t watches_after;
  } steps[] = {{"wish", "added", 1},       {"wish", "unchanged", 1}, {"unwish", "removed", 0},
               {"unwish", "unchanged", 0}, {"wish", "updated", 1},   {"wish", "unchanged", 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.intent) + " -> " + step.action);
    const auto answer = post("/api/watches", {{"sailing", full}, {"intent", step.intent}});
    ASSERT_EQ(answer.status, 200) << answer.raw;
    EXPECT_EQ(answer.body["result"]["action"], step.action);
    // A message accompanies only an answer that changed nothing, to explain why the click had no
    // effect.
    EXPECT_EQ(answer.body.contains("message"), std::string(step.action) == "unchanged");
    EXPECT_EQ(get("/api/state").body["watches"].size(), step.watches_after);
  }
  // An unknown word, a number and an array: an intent that is present but not understood is an
  // error and does not fall back to the toggle.
  for (const ordered_json& bad : {ordered_json("toggle"), ordered_json(1), ordered_json::array()}) {
    EXPECT_EQ(post("/api/watches", {{"sailing", full}, {"intent", bad}}).status, 400) << bad;
  }
  // The wish left by the last step is still there, so none of the refused requests toggled it.
  EXPECT_EQ(get("/api/state").body["watches"].size(), 1u);

  // A day that belongs to no stored booking is refused, not added.
  ordered_json elsewhere = full;
  // Everything but the date is copied from a real sailing, so the date alone decides the refusal.
  elsewhere["travel_date"] = "9999-12-31";
  const auto refused = post("/api/watches", {{"sailing", elsewhere}, {"intent", "wish"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body["error"].get<std::string>().find("keine gebuchte Fahrt"),
            std::string::npos);
  EXPECT_EQ(get("/api/state").body["watches"].size(), 1u);
}

TEST_F(Api, TwoCheckJobsRunWithTheirProgress) {
  start();
  // Without booked route days a job is done at once.
  const auto empty = post("/api/bookings/check");
  ASSERT_EQ(empty.status, 202) << empty.raw;
  const auto done = finished_job(empty.body["job_id"].get<std::string>());
  EXPECT_EQ(done["status"], "completed");
  // With zero route days there is nothing to divide by, yet the finished job reports 100 percent
  // and no time left.
  EXPECT_EQ(done["percent"], 100.0);
  EXPECT_EQ(done["eta_seconds"], 0);
  EXPECT_EQ(done["result"]["booked_route_days"], 0);

  read_bookings();
  gateway_->clear_requests();
  gateway_->delay(ENTER_PATH, 20s);  // holds the job at its first route day
  const auto first = post("/api/bookings/check");
  ASSERT_EQ(first.status, 202);
  const auto a = first.body["job_id"].get<std::string>();
  EXPECT_EQ(a.size(), 16u);
  // The second start is sent only when the first job is known to be inside the gateway, so it
  // surely finds a running job to join.
  ASSERT_TRUE(gateway_->wait_for_requests(1, 20s));
  // A second start while it runs joins it: never a second pass over the gateway.
  const auto second = post("/api/bookings/check");
  ASSERT_EQ(second.status, 202);
  EXPECT_EQ(second.body["job_id"], a);
  const auto state = get("/api/state").body;
  EXPECT_EQ(state["running_job"]["job_id"], a);
  EXPECT_EQ(state["running_job"]["status"], "running");
  // The monotonic start time is bookkeeping of the program and must not show in any job record it
  // sends out.
  EXPECT_FALSE(state["running_job"].contains("started_monotonic"));

  {
    const std::string id = a;
    const auto running = get("/api/jobs/" + id);
    ASSERT_EQ(running.status, 200);
    EXPECT_EQ(keys_of(running.body),
              (std::vector<std::string>{"id", "label", "status", "processed", "total", "percent",
                                        "eta_seconds", "expected_end", "result", "error",
                                        "started_at", "current_date", "current_route"}));
    EXPECT_EQ(running.body["id"], id);
    EXPECT_EQ(running.body["label"], "Fahrpläne gebuchter Fahrten werden geprüft");
    EXPECT_EQ(running.body["status"], "running");
    // The job is held in the first of its two route days, so 0 of 2 are done. With nothing
    // finished there is no pace to estimate from, and the remaining time is null rather than 0.
    EXPECT_EQ(running.body["processed"], 0);
    EXPECT_EQ(running.body["total"], 2);
    EXPECT_EQ(running.body["percent"], 0.0);
    EXPECT_EQ(running.body["eta_seconds"], nullptr);
    EXPECT_TRUE(parse_iso_timestamp(running.body["started_at"].get<std::string>()));
    EXPECT_EQ(running.body["started_at"].get<std::string>().size(), 32u);  // with microseconds
  }
  gateway_->delay(ENTER_PATH, 0ms);
  gateway_->release_held();

  {
    // finished_job() polls up to its limit and then returns the last record even if the job still
    // runs, so the status has to be checked before the rest means anything.
    const auto job = finished_job(a);
    EXPECT_EQ(job["status"], "completed") << job;
    EXPECT_EQ(job["processed"], 2);
    EXPECT_EQ(job["percent"], 100.0);
    EXPECT_EQ(job["eta_seconds"], 0);
    EXPECT_TRUE(parse_iso_timestamp(job["expected_end"].get<std::string>()));
    // The record keeps the route it worked on last, here the return journey, after the job has
    // ended.
    EXPECT_EQ(job["current_route"], route_label("DEWYK", "DEDAG"));
    EXPECT_EQ(job["result"]["booked_route_days"], 2);
    EXPECT_EQ(job["result"]["errors"], ordered_json::array());
    EXPECT_EQ(job["result"]["failures"], ordered_json::array());
    EXPECT_FALSE(job.contains("started_monotonic"));
  }
  // Both route days were read once each. Had the second start begun a pass of its own, there would
  // be four requests.
  EXPECT_EQ(gateway_requests_to(TIMETABLE_PATH), 2u);
  EXPECT_EQ(gateway_requests_to(ENTER_PATH), 2u);  // one session per route day, one job
  // A finished job can still be asked for by its id, but the state document no longer lists it as
  // running.
  EXPECT_EQ(get("/api/state").body["running_job"], nullptr);
}

// The job is stopped inside its gateway request and joined before the
// program's own end: a normal exit, no failure logged, the cleanup done.
TEST_F(Api, RunningJobIsStoppedAndJoinedAtTheEnd) {
  start();
  read_bookings();
  gateway_->clear_requests();
  // The hold of 60 seconds is far longer than the 10 seconds allowed for the exit below, so a
  // timely end can only come from breaking off the request and not from the gateway answering.
  gateway_->delay(ENTER_PATH, 60s);
  ASSERT_EQ(post("/api/bookings/check").status, 202);
  ASSERT_TRUE(gateway_->wait_for_requests(1, 20s));
  // SIGINT here, where TearDown() sends SIGTERM; both have to lead to exit code 0.
  program_->send_signal(SIGINT);
  EXPECT_EQ(program_->wait_for_exit(10s), 0) << program_->err();
  EXPECT_EQ(program_->err(), "");
  // Dropped now that it has ended, so TearDown() does not signal it and wait for it a second time.
  program_.reset();
  gateway_->release_held();
  const std::string log = log_text();
  EXPECT_EQ(log.find("| ERROR "), std::string::npos) << log;
  EXPECT_EQ(log.find("Kojenwacht-WebApp-Ende"), std::string::npos) << log;
  EXPECT_EQ(gateway_requests_to(TIMETABLE_PATH), 0u);  // stopped, not carried on
}

TEST_F(Api, FailingCheckJobRecordsItsError) {
  start();
  read_bookings();
  // Breaks the config only after the start and the reading of the bookings. The check is therefore
  // still accepted and answers with a job id, and the failure shows up in the job record.
  testing::write_text(paths::CONFIG_PATH(), "{kaputt");
  const auto job = finished_job(post("/api/bookings/check").body["job_id"].get<std::string>());
  EXPECT_EQ(job["status"], "failed");
  EXPECT_FALSE(job["error"].get<std::string>().empty());
  // The level is padded to a fixed width in the log. The component is Kojenwacht-WebAPI, while
  // errors reported by the front-end are logged under Kojenwacht-WebApp.
  EXPECT_NE(log_text().find("| ERROR   | Kojenwacht-WebAPI |"), std::string::npos);
}

TEST_F(Api, CheckWithAFailingRouteDayEndsWithErrorsNamingTheDay) {
  start();
  read_bookings();
  // Only the outward route fails; the return route day is left alone and shows that one bad day
  // does not end the job.
  gateway_->fail_timetable({"DEDAG", "DEWYK", "@today+3", 500, -1});
  const auto job = finished_job(post("/api/bookings/check").body["job_id"].get<std::string>());
  // A status of its own between "completed" and "failed": the job ran to its end, and the result
  // lists what went wrong.
  EXPECT_EQ(job["status"], "completed_with_errors") << job;
  ASSERT_EQ(job["result"]["failures"].size(), 1u) << job;
  const auto& failure = job["result"]["failures"][0];
  EXPECT_EQ(failure["route"], route_label("DEDAG", "DEWYK"));
  const std::string iso = failure["date"].get<std::string>();
  // Turns an ISO date into the German form by position: 2031-07-14 gives "14", "07" and "2031",
  // hence 14.07.2031.
  const std::string german = iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
  EXPECT_EQ(failure["text"], german + " " + route_label("DEDAG", "DEWYK") + ": " +
                                 failure["reason"].get<std::string>());
  EXPECT_FALSE(failure["reason"].get<std::string>().empty());
  EXPECT_EQ(job["result"]["checked"].size(), 1u);  // the other day was still read
}

TEST_F(Api, SettingsWithoutHistoryDaysSaveZero) {
  start();
  // The blanks around the user name must be trimmed before it is compared with the stored one, or
  // the request would count as a change of user and demand a password. The history days are left
  // out altogether.
  const auto saved =
      post("/api/settings", {{"booking_username", std::string("  ") + testing::TEST_USER + " "},
                             {"watch_interval_minutes", 60},
                             {"expert_mode", true}});
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body, ordered_json({{"saved", true},
                                      {"booking_history_days", 0},
                                      {"watch_interval_minutes", 60},
                                      {"expert_mode", true}}));
  const AccountConfig config = load_config();
  EXPECT_EQ(config.booking_history_days, 0);
  EXPECT_EQ(config.watch_interval_minutes, 60);
  // No password was sent, which means that the stored one is kept and not that it is emptied.
  EXPECT_EQ(testing::plain(read_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET)).second,
            testing::TEST_PASSWORD);

  // Interval 0 keeps the configured one; expert mode lists the check task's runs.
  EXPECT_EQ(post("/api/settings", {{"booking_username", testing::TEST_USER},
                                   {"booking_history_days", 3},
                                   {"watch_interval_minutes", 0},
                                   {"expert_mode", true}})
                .body["watch_interval_minutes"],
            60);
  finish_task_run(start_task_run(CLIENT_TASK_NAME), true, 2, 0, 0, "2 Fahrtage geprüft");
  // A run of another task in the same store; the list below must not contain it.
  start_task_run("TidoraExplorer-Tagesarchiv");
  const auto runs = get("/api/state").body["task_runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["summary"], "2 Fahrtage geprüft");
  // Leaving out expert_mode turns it off, and with it the list of runs becomes empty although the
  // runs are still stored.
  post("/api/settings", {{"booking_username", testing::TEST_USER}});
  EXPECT_EQ(get("/api/state").body["task_runs"], ordered_json::array());

  // A stored password belongs to its user name, so a new name without a password is refused and
  // the field is named for the form.
  const auto renamed = post("/api/settings", {{"booking_username", "neu@example.org"}});
  EXPECT_EQ(renamed.status, 400);
  EXPECT_EQ(renamed.body["error"],
            "Zum geänderten Buchungs-Benutzernamen muss das Kennwort eingegeben werden.");
  EXPECT_EQ(renamed.body["field"], "booking_username");
}

// Refused values name the field at fault and leave the stored settings alone.
TEST_F(Api, SettingsOutOfRangeAreRefusedNamingTheField) {
  start();
  // -1 and 3651 lie just outside the accepted 0 to 3650. Four hundred nines and 1e300 exceed every
  // integer type and must not wrap into range. 7 is a number but not an offered interval, and the
  // words are no numbers at all.
  const struct {
    const char* key;
    ordered_json value;
  } cases[] = {{"booking_history_days", "viele"}, {"booking_history_days", -1},
               {"booking_history_days", 3651},    {"booking_history_days", std::string(400, '9')},
               {"booking_history_days", 1e300},   {"watch_interval_minutes", 7},
               {"watch_interval_minutes", "zehn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump().substr(0, 20));
    // Starts from a body that would be accepted and then spoils or adds a single key, so the named
    // field can only be that one.
    ordered_json body = {{"booking_username", testing::TEST_USER}, {"booking_history_days", 3}};
    body[c.key] = c.value;
    const auto refused = post("/api/settings", body);
    EXPECT_EQ(refused.status, 400) << refused.raw;
    EXPECT_EQ(refused.body["field"], c.key);
    // The two interval cases send valid history days of 3 along. That 7 is still stored shows a
    // request is saved as a whole or not at all.
    EXPECT_EQ(load_config().booking_history_days, 7);
  }
  // The last accepted value, next to the refused 3651 above.
  const auto edge = post(
      "/api/settings", {{"booking_username", testing::TEST_USER}, {"booking_history_days", 3650}});
  EXPECT_EQ(edge.status, 200) << edge.raw;
  EXPECT_EQ(load_config().booking_history_days, 3650);
}

// Short passwords sit in a string's inline buffer, longer ones on the heap;
// both sides of that limit and multi-byte characters across it.
TEST_F(Api, SavedPasswordsOfEveryLengthReadBackExactly) {
  start();
  const std::string umlauts = "äöüß";  // eight bytes
  for (const std::size_t bytes : {1u, 15u, 16u, 17u, 31u, 64u, 1000u}) {
    std::string password;
    while (password.size() + umlauts.size() <= bytes) password += umlauts;
    // Fills up with single-byte letters so that no umlaut is cut in half: 17 bytes become two
    // groups of eight and one k, 15 bytes one group and seven k, and 1 byte just a k.
    password.resize(bytes, 'k');
    SCOPED_TRACE(bytes);
    const auto saved = post("/api/settings", {{"booking_username", testing::TEST_USER},
                                              {"booking_password", password},
                                              {"booking_history_days", 3}});
    ASSERT_EQ(saved.status, 200) << saved.raw;
    EXPECT_EQ(post("/api/credentials/reveal").body["password"], password);
    EXPECT_EQ(get("/api/health").status, 200);
    // A password as short as a single k would turn up in the log by chance, so only the longer
    // ones are searched for.
    if (bytes >= 8) {
      EXPECT_EQ(log_text().find(password), std::string::npos);
    }
  }
}

TEST_F(Api, CredentialsAreTestedAndShownOnlyWhenAsked) {
  start();
  const auto tested = post("/api/credentials/test");
  ASSERT_EQ(tested.status, 200) << tested.raw;
  EXPECT_EQ(keys_of(tested.body), (std::vector<std::string>{"ok", "bookings_seen", "duration_ms"}));
  // Counts bookings and not journeys: the one booking here has two journeys.
  EXPECT_EQ(tested.body["bookings_seen"], 1);
  EXPECT_GE(tested.body["duration_ms"].get<std::int64_t>(), 0);

  const auto shown = post("/api/credentials/reveal");
  EXPECT_EQ(shown.body,
            ordered_json({{"username", testing::TEST_USER}, {"password", testing::TEST_PASSWORD}}));
  // Checked in the raw text, because parsing turns an escape back into its character and the
  // comparison above would pass either way.
  EXPECT_EQ(shown.raw.find("\\u"), std::string::npos);  // non-ASCII as it is

  gateway_->refuse_logins(true);
  const auto refused = post("/api/credentials/test");
  EXPECT_EQ(refused.status, 400);
  // Searched after one accepted and one refused login and after showing the password, so none of
  // these paths wrote it to the log.
  EXPECT_EQ(log_text().find(testing::TEST_PASSWORD), std::string::npos);
}

TEST_F(Api, FrontendErrorsAreCutAndLogged) {
  start();
  // The cut is at 4000 characters, not bytes: 3999 x and one ä make 4000 characters but 4001 bytes
  // in UTF-8. Counting bytes would split the ä in the middle.
  const std::string message = std::string(3999, 'x') + "ä" + std::string(1000, 'y');
  EXPECT_EQ(post("/api/errors/log", {{"message", message}}).body, ordered_json({{"logged", true}}));
  // A report without a message is still accepted and leaves a line with a standard text.
  EXPECT_EQ(post("/api/errors/log").status, 200);
  const std::string log = log_text();
  // The line end right after the ä shows that the message stops there and that the character
  // arrived whole.
  EXPECT_NE(log.find("| ERROR   | Kojenwacht-WebApp | " + std::string(3999, 'x') + "ä\n"),
            std::string::npos);
  EXPECT_EQ(log.find(std::string(3999, 'x') + "äy"), std::string::npos);
  EXPECT_NE(log.find("| ERROR   | Kojenwacht-WebApp | Unbekannter Fehler\n"), std::string::npos);

  const auto report = post("/api/error-report");
  ASSERT_EQ(report.status, 200) << report.raw;
  EXPECT_EQ(report.body["prepared"], true);
  // The answer holds the path of the report and not its text, so the test opens the file itself.
  const std::string text = testing::read_text(report.body["report"].get<std::string>());
  EXPECT_NE(text.find("Unbekannter Fehler"), std::string::npos);
  EXPECT_NE(text.find("systemd-Timer: 0"), std::string::npos) << text;
}

// The state document tells whether the watch can see, from what the stores
// hold after real check runs against the simulated gateway.
TEST_F(Api, WatchHealthFollowsTheTaskTheMailboxAndTheRuns) {
  // Takes the place of real mail delivery and only counts, so the end of the test can tell that no
  // check run sent a notice.
  struct CountingSender : MailSender {
    void send(const MailConfig&, const MailMessage&) override { ++sent; }
    int sent = 0;
  } sender;
  // Runs one check inside the test process, on the same database as the program, as if the given
  // moment were now. clock and options live until client_check() returns, which is as long as
  // their addresses are in use.
  const auto check_at = [&](std::chrono::system_clock::time_point moment) {
    // Only this run gets the shifted clock. The program is not told of it and sees just what the
    // run leaves in the stores.
    const ManualClock clock(moment);
    ClientCheckOptions options;
    options.sender = &sender;
    options.gateway.clock = &clock;
    options.gateway.make_client = [](AccountRole role, const std::string& target) {
      GatewayClientOptions client;
      // The client's pauses become empty calls, so the runs do not spend real time waiting.
      client.wait = [](std::chrono::duration<double>) {};
      return std::make_unique<GatewayClient>(role, target, client);
    };
    client_check(db(), options);
  };
  // Asks the program anew on each call, so every reading reflects what the stores hold at that
  // moment.
  const auto health = [&] { return get("/api/state").body["watch_health"]; };
  const auto codes = [](const ordered_json& h) {
    std::vector<std::string> out;
    for (const auto& r : h["reasons"]) out.push_back(r["code"].get<std::string>());
    return out;
  };

  start();
  EXPECT_EQ(health()["verdict"], "eingeschränkt");  // no task, but nothing wished either
  const std::int64_t id = read_bookings();
  const auto schedule = post("/api/bookings/" + std::to_string(id) + "/schedule");
  ordered_json full;
  for (const auto& sailing : schedule.body["sailings"]) {
    if (sailing["departure_time"] == "12:00") full = sailing;
  }
  ASSERT_EQ(post("/api/watches", {{"sailing", full}, {"intent", "wish"}}).status, 200);
  auto h = health();
  EXPECT_EQ(h["verdict"], "blind") << h;
  // One active wish is what turns the verdict from limited to blind: nothing would check it and
  // nobody would be told. The order of the reasons matters too, since the first one supplies the
  // fix that is offered.
  EXPECT_EQ(codes(h), (std::vector<std::string>{"no_task", "no_mail"})) << h;
  EXPECT_EQ(h["reasons"][0]["fix_label"], "Prüfaufgabe anlegen");

  // Installing the task settles the first reason. The second needs both the mail config and the
  // SMTP credential written below.
  ASSERT_EQ(post("/api/tasks/install", {{"interval_minutes", 60}}).status, 200);
  MailConfig mail;
  mail.sender_address = "kojenwacht@example.org";
  mail.smtp_server = "localhost";
  // Written straight to the file the program reads, without going through its API or restarting
  // it.
  testing::write_text(paths::MAIL_CONFIG_PATH(), ordered_json(mail).dump(2));
  write_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET, "postfach", "smtp-geheim");
  h = health();
  EXPECT_EQ(h["verdict"], "sieht") << h;
  EXPECT_EQ(h["sentence"], "Die Kojenwacht sieht: die erste Prüfung steht noch aus.");

  check_at(std::chrono::system_clock::now());
  h = health();
  EXPECT_EQ(h["verdict"], "sieht") << h;
  // Empty before any run; the first successful check fills it, and the later failures are counted
  // from there.
  EXPECT_FALSE(h["last_success"].get<std::string>().empty());

  // A day on the watch is due again, and the gateway refuses the login.
  gateway_->refuse_logins(true);
  check_at(std::chrono::system_clock::now() + std::chrono::hours(25));
  h = health();
  EXPECT_EQ(h["verdict"], "eingeschränkt") << h;
  EXPECT_EQ(codes(h), std::vector<std::string>{"failed_run"});
  EXPECT_EQ(h["failed_runs_since_success"], 1);

  // The gateway down on the day: still a success in the last day, so limited.
  gateway_->refuse_logins(false);
  gateway_->fail_timetable({"DEDAG", "DEWYK", "", 503, -1});
  check_at(std::chrono::system_clock::now() + std::chrono::hours(50));
  h = health();
  // Failures add up across different causes until a run succeeds: one refused login and one failed
  // timetable make 2.
  EXPECT_EQ(h["failed_runs_since_success"], 2) << h;
  EXPECT_NE(h["last_error"].get<std::string>(), "");
  // Neither the sailing that stayed full nor the failed runs led to a mail.
  EXPECT_EQ(sender.sent, 0);

  // The task deleted while a wish is active: blind, with the fix.
  systemctl_->answer("disable", "", "", 0);
  ASSERT_EQ(send("DELETE", "/api/tasks/client").status, 200);
  h = health();
  EXPECT_EQ(h["verdict"], "blind");
  EXPECT_EQ(h["reasons"][0]["code"], "no_task");
}

TEST_F(Api, CheckTaskIsInstalledAndDeleted) {
  // Plays a systemctl that knows no such unit and exits with 1. Deleting an absent task must treat
  // this as nothing to do: status 200 with deleted false.
  systemctl_->answer("disable", "",
                     "Failed to disable unit: Unit file TidoraReservierer-Pruefung.timer does not "
                     "exist.",
                     1);
  start();
  const auto absent = send("DELETE", "/api/tasks/client");
  EXPECT_EQ(absent.status, 200) << absent.raw;
  EXPECT_EQ(absent.body, ordered_json({{"deleted", false}, {"tasks", ordered_json::array()}}));

  // Forgets the calls made by the deletion, so that an empty list below proves the interval is
  // checked before systemctl is run at all.
  systemctl_->forget_calls();
  const auto refused = post("/api/tasks/install", {{"interval_minutes", 15}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, ordered_json({{"error", "Das Prüfintervall ist nicht freigegeben."}}));
  EXPECT_TRUE(systemctl_->calls().empty());
  // The refused interval did not reach the config either.
  EXPECT_EQ(load_config().watch_interval_minutes, 1440);

  const auto installed = post("/api/tasks/install", {{"interval_minutes", 30}});
  ASSERT_EQ(installed.status, 200) << installed.raw;
  ASSERT_EQ(installed.body["tasks"].size(), 1u);
  EXPECT_EQ(installed.body["tasks"][0]["name"], "TidoraReservierer-Pruefung");
  // The 30 minutes come back as the ISO 8601 duration PT30M.
  EXPECT_EQ(installed.body["tasks"][0]["trigger"], "Wiederholung PT30M");
  EXPECT_EQ(installed.body["tasks"][0]["last_run"], "");
  // Installing the task also makes its interval the configured one, which later wishes without an
  // interval take over.
  EXPECT_EQ(load_config().watch_interval_minutes, 30);
  EXPECT_EQ(get("/api/tasks").body["tasks"].size(), 1u);
  // The state's task list is shared for a moment, but never over a change made here.
  EXPECT_EQ(get("/api/state").body["tasks"], installed.body["tasks"]);

  systemctl_->answer("disable", "", "", 0);
  const auto deleted = send("DELETE", "/api/tasks/client");
  EXPECT_EQ(deleted.body, ordered_json({{"deleted", true}, {"tasks", ordered_json::array()}}));
  EXPECT_EQ(get("/api/state").body["tasks"], ordered_json::array());
}

// The compact form read back the way the front-end reads it.
ordered_json expanded_bookings(const ordered_json& compact) {
  // Each route day is unpacked once into its sailings and check time. A booking row then refers to
  // it by its position in this list, so the list must be complete and in document order before the
  // bookings are built.
  std::vector<std::pair<ordered_json, std::string>> days;
  for (const auto& day : compact.at("route_days")) {
    ordered_json sailings = ordered_json::array();
    for (const auto& row : day.at("rows")) {
      ordered_json sailing = ordered_json::object();
      const auto& columns = compact.at("sailing_columns");
      // Rows carry values only; the column list gives the name for each position.
      for (std::size_t i = 0; i < columns.size(); ++i)
        sailing[columns[i].get<std::string>()] = row[i];
      // Values shared by the whole route day are stated once in the compact form and are copied
      // into each of its sailings here.
      for (const char* name : {"travel_date", "origin", "destination", "fetched_at", "source"}) {
        sailing[name] = day.at(name);
      }
      // A row longer than the column list ends in an object with values that differ from those of
      // its route day. It is applied last so that it overrides the shared ones copied just before.
      if (row.size() > columns.size()) sailing.update(row.back());
      sailings.push_back(sailing);
    }
    days.emplace_back(sailings, day.at("query_checked_at").get<std::string>());
  }
  ordered_json bookings = ordered_json::array();
  for (const auto& row : compact.at("rows")) {
    ordered_json booking = ordered_json::object();
    const auto& columns = compact.at("columns");
    for (std::size_t i = 0; i < columns.size(); ++i)
      booking[columns[i].get<std::string>()] = row[i];
    // Taken as a copy, because the key is erased on the next line and does not exist in the full
    // form.
    const ordered_json day = booking["route_day"];
    booking.erase("route_day");
    // Columns are the same for all rows, so a booking without harbour codes holds null there,
    // while the full form leaves both keys out.
    if (booking["origin_code"].is_null()) {
      booking.erase("origin_code");
      booking.erase("destination_code");
    }
    // ordered_json compares objects including the order of their keys, so these two are appended
    // last, where the full form has them. A null route day stands for a journey without a stored
    // timetable; an index out of range makes at() throw and fails the test.
    booking["sailings"] =
        day.is_null() ? ordered_json::array() : days.at(day.get<std::size_t>()).first;
    booking["query_checked_at"] = day.is_null() ? "" : days.at(day.get<std::size_t>()).second;
    bookings.push_back(booking);
  }
  return bookings;
}

TEST_F(Api, CompactStateHoldsTheSameBookingsWithEachRouteDayOnce) {
  start();
  read_bookings();
  const auto listed = get("/api/state").body["bookings"];
  ASSERT_GE(listed.size(), 2u);
  // One route day left without sailings; the others read.
  for (std::size_t i = 1; i < listed.size(); ++i) {
    // Begins at index 1 and so leaves the first journey without a timetable, which brings the null
    // route day into the comparison.
    ASSERT_EQ(post("/api/bookings/" + listed[i]["id"].dump() + "/schedule").status, 200);
  }
  // A row fetched apart from the rest of its route day keeps its own values.
  with_connection(paths::RESERVATION_DB_PATH(), [](sqlite::Connection& db) {
    // Changing a single row makes it differ from its route day in source and fetch time, so the
    // compact form has to carry extra values for it.
    db.execute(
        "UPDATE sailings SET source = 'anders', fetched_at = '2020-01-01T00:00:00+01:00' "
        "WHERE id = (SELECT max(id) FROM sailings)");
  });

  const auto full = get("/api/state");
  const auto compact = get("/api/state?form=compact");
  ASSERT_EQ(compact.status, 200) << compact.raw;
  // The central check: unpacking the compact form gives back exactly the bookings of the full
  // form, key order included.
  EXPECT_EQ(expanded_bookings(compact.body["bookings"]), full.body["bookings"]);
  EXPECT_LT(compact.raw.size(), full.raw.size());
  // The journey whose timetable was not read needs no route day entry, so there are fewer entries
  // than journeys.
  EXPECT_LT(compact.body["bookings"]["route_days"].size(), listed.size());
  for (const auto& [name, value] : full.body.items()) {
    if (name != "bookings" && name != "csrf_token") {
      EXPECT_EQ(compact.body[name], value) << name;
    }
  }
  // Compared as raw text: with nothing changed in between, the same request gives the same answer
  // byte for byte.
  EXPECT_EQ(get("/api/state?form=compact").raw, compact.raw);
  // An unknown form is refused rather than answered with the full document.
  EXPECT_EQ(get("/api/state?form=breit").status, 400);
}

}  // namespace
}  // namespace faehre
