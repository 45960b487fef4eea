// The background check program end to end: a real Kojenwacht-Pruefung child
// process against the simulated gateway and a real SMTP peer with implicit
// TLS, on a sandbox root prepared through the same functions the front ends
// use.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/timestamps.h"
#include "core/booked_checks.h"
#include "core/booking_store.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/gateway_requests.h"
#include "core/installation_id.h"
#include "core/paths.h"
#include "sim/status_service.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_http.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"
#include "tests/support/smtp_peer.h"
#include "watch/availability_watches.h"
#include "watch/mail_config.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"
#include "watch/worker.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// The booking account's user name is the notification address; mail
// addresses must be plain ASCII.
constexpr const char* TRAVELLER = "reisende@example.org";
const std::string SMTP_USER = "postfach@example.org";
// The ß and the blank make the login depend on the password passing unchanged from the credential
// store to the SMTP server. The tests also search logs and output for this exact text.
const std::string SMTP_PASSWORD = "Geheim-ß7 Wort";
const std::string SENDER = "kojenwacht@example.org";

// Tests compare the mail body for equality, so each blank line and the missing final line break
// count. `day` goes in as the gateway writes it, year first. The connection is fixed text, so this
// fits only sailings from DEDAG to DEWYK.
std::string expected_body(const std::string& day, const std::string& time) {
  return "Ihre vorgemerkte Kojenwacht kann laut der gerade ausgeführten Fahrplanprüfung jetzt "
         "wieder mit einem Kfz gebucht werden.\n"
         "\n"
         "Datum: " +
         day +
         "\n"
         "Abfahrt: " +
         time +
         " Uhr\n"
         "Verbindung: Dagebüll → Wyk / Föhr\n"
         "\n"
         "Bitte handeln Sie schnell: Die Verfügbarkeit kann sich jederzeit wieder ändern. Diese "
         "Nachricht ist keine Buchung und keine Reservierung; die Buchung müssen Sie selbst beim "
         "Fähranbieter abschließen.";
}

// Only the number 1 takes the singular; zero counts as plural. summary(2, 1, 2, 0) gives "2
// fällige Kojenwachten; 1 Verbindungstag; 2 wieder verfügbar; 0 Hinweis-E-Mails". Two wishes on
// one day of one connection count as a single Verbindungstag.
std::string summary(int due, int routes, int available, int sent) {
  const auto counted = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return counted(due, "fällige Kojenwacht", "fällige Kojenwachten") + "; " +
         counted(routes, "Verbindungstag", "Verbindungstage") + "; " + std::to_string(available) +
         " wieder verfügbar; " + counted(sent, "Hinweis-E-Mail", "Hinweis-E-Mails");
}

// Replaces the whole file, so it serves both for preparing and for repairing a spoiled
// configuration. User name and password are not part of it; they are stored separately under
// DEFAULT_SMTP_CREDENTIAL_TARGET.
void write_mail_config(int port) {
  MailConfig mail;
  mail.sender_address = SENDER;
  mail.smtp_server = "localhost";
  mail.smtp_port = port;
  write_text(paths::MAIL_CONFIG_PATH(), ordered_json(mail).dump(2) + "\n");
}

sim::Scenario traveller_scenario() {
  sim::Scenario s = small_scenario();
  // The account name becomes the address of the wishes, so it has to be a mail address here.
  s.accounts.front().name = TRAVELLER;
  // Two fully booked sailings beside the booked one.
  auto& sailings = s.routes.front().sailings;
  sailings.push_back({"16:30", 50, "UWE", "Uthlande", "1033", "OVB", "", {}});
  for (auto& sailing : sailings) {
    // wish() expects OVB, so 07:30 has to start fully booked like the 16:30 sailing added above.
    // Tests free a sailing later through set_sailing_status.
    if (sailing.departure_time == "07:30") sailing.status = "OVB";
  }
  return s;
}

// Prepares account, credentials, mail server and booked timetable in the test process, then lets
// check() run the real program on them. The two processes share no memory: results are read back
// from the database, the log, the received mails and the program's output.
class BackgroundCheckProgram : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    tls_ = sim::make_test_certificates(scratch_.path() / "tls");
    gateway_ = std::make_unique<SimulatedGateway>(traveller_scenario());
    // The scenario books DEDAG → DEWYK in three days.
    day_ = sim::resolve_day("@today+3", sim::local_today());

    AccountConfig account;
    account.status_service_url.clear();
    account.status_service_public_key.clear();
    save_config(account);
    write_generic_credential(account.booking_credential_target, TRAVELLER, TEST_PASSWORD);
    write_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET, SMTP_USER, SMTP_PASSWORD);

    // The mail server has to run before the mail configuration is written, because its port is
    // known only from the running peer. It accepts just the user and password that were stored as
    // credential above.
    peer_ = std::make_unique<SmtpPeer>(
        SmtpPeerOptions{SMTP_PEER_SCRIPT, tls_.cert_file, tls_.key_file, mail_folder(), SMTP_USER,
                        SMTP_PASSWORD, "CRAM-MD5,PLAIN,LOGIN", false});
    write_mail_config(peer_->port());

    // The booking list and the booked day's timetable as the desktop reads them.
    refresh_online_bookings(account, db(), quick());
    // This is a snapshot: wish() looks up sailings here and not at the gateway. A status changed
    // later at the gateway therefore does not show in sailings_, and 07:30 and 16:30 stay OVB in
    // it.
    sailings_ = refresh_booked_timetable(day_, "DEDAG", "DEWYK", account, db(), quick());
  }

  static std::filesystem::path db() { return paths::RESERVATION_DB_PATH(); }

  std::filesystem::path mail_folder() {
    const auto folder = scratch_.path() / "mails";
    // An existing folder is no error for create_directories, so repeated calls are harmless.
    std::filesystem::create_directories(folder);
    return folder;
  }

  // Clients of the test's own preparation do not pause between requests.
  static GatewayWorkOptions quick() {
    // Replaces the client's wait by a function that returns at once. This affects only requests
    // made inside the test process; the program started by check() builds its own clients.
    GatewayWorkOptions o;
    o.make_client = [](AccountRole role, const std::string& target) {
      GatewayClientOptions client;
      client.wait = [](std::chrono::duration<double>) {};
      return std::make_unique<GatewayClient>(role, target, client);
    };
    return o;
  }

  // Wishes a fully booked sailing of the booked day as the bookings page does:
  // toggled with the booking account's user name as address.
  std::int64_t wish(const std::string& time) {
    // Returns the id of the new watch. The function has a return value, so it cannot use
    // GoogleTest's ASSERT macros: a failure is recorded, 0 is returned and the test goes on until
    // watch_row() finds no such row.
    for (const Sailing& sailing : sailings_) {
      if (sailing.departure_time != time) continue;
      EXPECT_EQ(sailing.status_code, "OVB");
      const auto result =
          toggle_availability_watch(sailing, ensure_installation_id(), 10, TRAVELLER, db());
      // The call toggles, so "added" also proves that no watch for this departure was there
      // before. Calling wish() twice for one time would fail here.
      EXPECT_EQ(result.action, "added") << time;
      const auto id = active_watch_id_for_departure(ensure_installation_id(), sailing, db());
      EXPECT_TRUE(id.has_value()) << time;
      return id.value_or(0);
    }
    ADD_FAILURE() << "no sailing at " << time;
    return 0;
  }

  // Runs the program once and returns its exit code and output. The CA file of the test
  // certificates is handed over in the environment, and the runtime directory lies inside the
  // sandbox root. Each call is a new process, so whatever a second run knows of the first comes
  // from stored files.
  ProgramResult check() {
    const auto run_dir = root() / "run";
    std::filesystem::create_directories(run_dir);
    return run_program({WORKER_PROGRAM, "--client-check"},
                       {{"KOJENWACHT_CA_FILE", tls_.ca_file.string()},
                        {"XDG_RUNTIME_DIR", run_dir.string()},
                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                        {WORKER_SMOKE_VARIABLE, std::nullopt}},
                       60s);
  }

  // Opens a fresh read-only connection at each call and so sees what the program has committed by
  // then. For an unknown id, at(0) throws, which GoogleTest reports as a failure of the running
  // test.
  sqlite::Row watch_row(std::int64_t id) {
    sqlite::Connection c(db(), sqlite::OpenMode::ReadOnly);
    const auto rows = c.query("SELECT * FROM availability_watches WHERE id = ?1", id);
    EXPECT_EQ(rows.size(), 1U);
    return rows.at(0);
  }

  // Moves the last checks back, as if the watches' interval had passed.
  void let_interval_pass() {
    // Fifteen minutes exceed the 10 that wish() passes: a watch checked at 12:00 then reads 11:45
    // and is due again. The update covers all watches at once, while rows without a last check
    // keep their empty value.
    sqlite::Connection c(db());
    c.execute("UPDATE availability_watches SET last_checked_at = ?1 WHERE last_checked_at <> ''",
              format_local_iso(std::chrono::system_clock::now() - 15min));
  }

  // Two runs may start within one second; the newest has the highest id.
  TaskRun latest_run() {
    // Takes the maximum id instead of relying on the order of the history. With an empty history
    // the expectation fails and a default TaskRun comes back, so the comparisons that follow fail
    // as well and do not crash.
    const auto runs = task_run_history(CLIENT_TASK_NAME, 100, db());
    EXPECT_FALSE(runs.empty());
    TaskRun newest;
    for (const auto& run : runs) {
      if (run.id > newest.id) newest = run;
    }
    return newest;
  }

  // Reads the file anew at each call; a text fetched before another check() lacks what that run
  // logged.
  std::string log_text() { return read_text(paths::LOG_PATH()); }

  // Counts since the gateway started, including the timetable fetched in SetUp. Tests therefore
  // take a count first and compare differences.
  std::size_t timetable_requests() const {
    std::size_t count = 0;
    for (const auto& r : gateway_->sim().requests()) {
      if (r.target.ends_with(TIMETABLE_PATH)) ++count;
    }
    return count;
  }

  // Members are destroyed in reverse order: mail peer and gateway go before scratch_, which holds
  // their certificates and the mail folder, and all of them before the Sandbox base.
  TempDir scratch_;
  sim::TlsFiles tls_;
  std::unique_ptr<SimulatedGateway> gateway_;
  std::unique_ptr<SmtpPeer> peer_;
  std::string day_;
  std::vector<Sailing> sailings_;
};

TEST_F(BackgroundCheckProgram, MailsTheBookableWishOnceAndThenFindsNothingDue) {
  const auto id = wish("07:30");
  // The wish has to come first, as only a fully booked sailing is wished for; freeing it
  // afterwards gives the check something to report.
  gateway_->sim().set_sailing_status("DEDAG", "DEWYK", day_, "07:30", "OK");
  const std::size_t before = timetable_requests();

  const ProgramResult first = check();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(timetable_requests() - before, 1U);
  const auto mails = peer_->messages();
  // ASSERT instead of EXPECT, because mails[0] is read next and must exist.
  ASSERT_EQ(mails.size(), 1U);
  EXPECT_EQ(mails[0].at("rcpt_tos"), nlohmann::json::array({TRAVELLER}));
  EXPECT_EQ(mails[0].at("mail_from"), SENDER);
  EXPECT_EQ(mails[0].at("login"), SMTP_USER);
  EXPECT_EQ(mails[0].at("subject"), "Kojenwacht jetzt buchbar: Dagebüll → Wyk / Föhr");
  EXPECT_EQ(mails[0].at("body"), expected_body(day_, "07:30"));

  const auto row = watch_row(id);
  EXPECT_EQ(row.integer("active"), 0);
  EXPECT_NE(row.text("notification_sent_at"), "");
  EXPECT_NE(row.text("became_available_at"), "");
  EXPECT_EQ(row.text("last_status_code"), "OK");
  const TaskRun done = latest_run();
  EXPECT_EQ(done.success, 1);
  EXPECT_EQ(done.checked_items, 1);
  EXPECT_EQ(done.error_count, 0);
  EXPECT_NE(done.finished_at, "");
  EXPECT_EQ(done.summary, summary(1, 1, 1, 1));
  const std::string log = log_text();
  // The search text fixes the order of the JSON keys as well as their values, so reordering the
  // logged fields breaks this test.
  EXPECT_NE(log.find("| Kojenwacht-Aufgabe | {\"due_watches\":1,\"checked_routes\":1,"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"emails_sent\":1,\"email_errors\":0}"), std::string::npos) << log;

  // The ended watch is not due again: no mail, no gateway request.
  const ProgramResult second = check();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(peer_->messages().size(), 1U);
  EXPECT_EQ(timetable_requests() - before, 1U);
  // A run with nothing due still leaves its own entry in the history, successful and with zero
  // items.
  EXPECT_EQ(task_run_history(CLIENT_TASK_NAME, 10, db()).size(), 2U);
  const TaskRun idle = latest_run();
  EXPECT_EQ(idle.success, 1);
  EXPECT_EQ(idle.checked_items, 0);
  EXPECT_EQ(idle.summary, summary(0, 0, 0, 0));

  // Both passwords were in use during the first run. The log is read again here so that the second
  // run is covered too, along with everything either run printed.
  for (const std::string& secret : {SMTP_PASSWORD, std::string(TEST_PASSWORD)}) {
    EXPECT_EQ(log_text().find(secret), std::string::npos);
    EXPECT_EQ((first.out + first.err + second.out + second.err).find(secret), std::string::npos);
  }
}

// The configuration files as an attacker or a slip of the hand leaves them:
// the run ends with a German error naming the file, and the file stays as it was.
TEST_F(BackgroundCheckProgram, BrokenConfigurationFilesEndTheRunInGerman) {
  // The outer brace is level 1 in column 1, and the text before the repeated braces is 8
  // characters long. Level 2 thus stands in column 9 and level 65, the first one beyond 64, in
  // column 72. Braces in a row are no valid JSON either, yet the depth is what has to be reported.
  const std::string deep = "{\"neu\": " + std::string(100'000, '{');
  const struct {
    const char* name;
    std::filesystem::path file;
    std::string content;
    // Only a part of the run's summary is compared. For the invalid bytes the column counts from
    // the line start: two blanks, 13 characters of quoted name, colon and blank make 17, so the
    // first bad byte is in column 18.
    std::string summary_part;
  } cases[] = {
      {"too deep", paths::CONFIG_PATH(), deep,
       "faehre_config.json ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte 72)."},
      {"invalid bytes", paths::CONFIG_PATH(), "{\n  \"expert_mode\": \xff\xfe\n}\n",
       "faehre_config.json ist kein gültiges JSON (Zeile 2, Spalte 18)."},
      {"number for a name", paths::CONFIG_PATH(),
       "{\"schedule_credential_target\": 12, \"booking_credential_target\": \"B\"}",
       "faehre_config.json enthält für schedule_credential_target keinen Text."},
      {"mail configuration too deep", paths::MAIL_CONFIG_PATH(), deep,
       "faehre_mail_config.json ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte "
       "72)."},
  };
  // Both files are kept as SetUp wrote them, to be put back after each case.
  const std::string account = read_text(paths::CONFIG_PATH());
  const std::string mail = read_text(paths::MAIL_CONFIG_PATH());
  for (const auto& c : cases) {
    // No wish exists in this test, so each of these files has to be read and rejected even when no
    // watch is due.
    write_text(c.file, c.content);
    const ProgramResult failed = check();
    EXPECT_EQ(failed.exit_code, 1) << c.name << ": " << failed.err;
    const TaskRun run = latest_run();
    EXPECT_EQ(run.success, 0) << c.name;
    EXPECT_NE(run.summary.find(c.summary_part), std::string::npos) << c.name << ": " << run.summary;
    // Compared byte by byte: the program must not replace an unreadable file with defaults, or the
    // user's settings would be lost.
    EXPECT_EQ(read_text(c.file), c.content) << c.name;
    // Both files are restored whichever was spoiled, so that the next case fails by its own file
    // alone.
    write_text(paths::CONFIG_PATH(), account);
    write_text(paths::MAIL_CONFIG_PATH(), mail);
  }
  // The failures are logged with the chain of calls that threw them.
  const std::string log = read_text(paths::LOG_PATH());
  EXPECT_NE(log.find("Aufrufkette (äußerster Aufruf zuerst):"), std::string::npos) << log;
  // The trace has to show the function by its qualified name; renaming load_config means changing
  // this text too.
  EXPECT_NE(log.find("faehre::load_config"), std::string::npos) << log;
}

// Failures of the mail side, each with two bookable wishes: the run counts
// them, logs them and loses nothing, so that the next due check mails both.
struct MailFailure {
  // Becomes part of the test name, so it must be unique and consist of letters and digits.
  const char* name;
  // Runs inside the test, after SetUp and the wishes. The table itself is built before any sandbox
  // exists, so paths and ports may only be touched in here.
  std::function<void()> spoil;
  int exit_code;
  // Counts one error for each mail that failed, or a single one when the run as a whole broke off.
  std::int64_t error_count;
  std::string summary_part;
  const char* log_part;
};

// Test names and failure messages show the case's name.
void PrintTo(const MailFailure& c, std::ostream* out) { *out << c.name; }

class MailFailureTest : public BackgroundCheckProgram,
                        public ::testing::WithParamInterface<MailFailure> {};

// The first three cases fail per mail: the program exits with 0, yet the run is stored as
// unsuccessful with two errors. In the last one the file is valid JSON but an array, which ends
// the run with exit code 1 and one error.
const MailFailure MAIL_FAILURES[] = {
    {"WrongSmtpPassword",
     [] {
       write_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET, SMTP_USER, "Falsches-Kennwort");
     },
     0, 2, summary(2, 1, 2, 0), "hat die Anmeldung abgelehnt"},
    {"UnreachableSmtpServer", [] { write_mail_config(free_loopback_port()); }, 0, 2,
     summary(2, 1, 2, 0), "ist nicht erreichbar"},
    {"MissingSmtpCredential",
     [] { ASSERT_TRUE(delete_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET)); }, 0, 2,
     summary(2, 1, 2, 0), "fehlt im Schlüsselbund"},
    {"MailConfigurationNotAnObject",
     [] { write_text(paths::MAIL_CONFIG_PATH(), "[\"smtp_server\", \"localhost\"]\n"); }, 1, 1,
     "faehre_mail_config.json enthält kein JSON-Objekt.", "enthält kein JSON-Objekt."},
};

TEST_P(MailFailureTest, IsCountedLoggedAndLosesNothing) {
  const MailFailure& c = GetParam();
  // Both wishes are made while the sailings are fully booked; the loop below then frees them.
  const std::vector<std::int64_t> ids = {wish("07:30"), wish("16:30")};
  for (const char* time : {"07:30", "16:30"}) {
    gateway_->sim().set_sailing_status("DEDAG", "DEWYK", day_, time, "OK");
  }
  c.spoil();

  const ProgramResult failed = check();
  EXPECT_EQ(failed.exit_code, c.exit_code) << failed.err;
  EXPECT_TRUE(peer_->messages().empty());
  const TaskRun run = latest_run();
  EXPECT_EQ(run.success, 0);
  EXPECT_EQ(run.error_count, c.error_count);
  EXPECT_NE(run.finished_at, "");
  EXPECT_NE(run.summary.find(c.summary_part), std::string::npos) << run.summary;
  const std::string log = log_text();
  EXPECT_NE(log.find(c.log_part), std::string::npos) << log;
  EXPECT_EQ(log.find(SMTP_PASSWORD), std::string::npos);
  // Only a run that broke off is checked for its message on the error output. Prefix, ending and
  // the count of one line break together ensure that it is a single line.
  if (c.exit_code == 1) {
    EXPECT_TRUE(failed.err.starts_with("Kojenwacht-Pruefung: Die Prüfung ist fehlgeschlagen: "))
        << failed.err;
    EXPECT_NE(failed.err.find("enthält kein JSON-Objekt."), std::string::npos) << failed.err;
    EXPECT_TRUE(
        failed.err.ends_with(" (Einzelheiten im Protokoll " + paths::LOG_PATH().string() + ")\n"))
        << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
  }
  // An error count of 2 marks the cases that fail per mail; there each wish has its own warning
  // with its id. A broken-off run logs an error instead.
  if (c.error_count == 2) {
    for (const auto id : ids) {
      EXPECT_NE(log.find("| WARNING | Kojenwacht-Aufgabe | Kojenwacht-Mail für Vormerkung " +
                         std::to_string(id) + " fehlgeschlagen: "),
                std::string::npos)
          << log;
    }
  } else {
    EXPECT_NE(log.find("| ERROR   | Kojenwacht-Aufgabe |"), std::string::npos) << log;
  }
  // Holds for all four cases: the new status is stored even when the mail configuration ends the
  // run, while the watch stays active and unsent. A watch ended before its mail went out would
  // never be mailed.
  for (const auto id : ids) {
    const auto row = watch_row(id);
    EXPECT_EQ(row.integer("active"), 1);
    EXPECT_EQ(row.text("notification_sent_at"), "");
    EXPECT_EQ(row.text("last_status_code"), "OK");
  }

  // Repaired, the next due check mails both and ends them.
  write_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET, SMTP_USER, SMTP_PASSWORD);
  // Credential and configuration are both rewritten, whichever the case had spoiled.
  write_mail_config(peer_->port());
  // The failed run has just checked these watches; without moving that time back they would not be
  // due yet.
  let_interval_pass();
  const ProgramResult repaired = check();
  ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
  // The peer had received nothing before, so both messages are from this run: one mail per wish,
  // even on the same day and connection.
  EXPECT_EQ(peer_->messages().size(), 2U);
  EXPECT_EQ(latest_run().summary, summary(2, 1, 2, 2));
  for (const auto id : ids) EXPECT_EQ(watch_row(id).integer("active"), 0);
}

INSTANTIATE_TEST_SUITE_P(Worker, MailFailureTest, ::testing::ValuesIn(MAIL_FAILURES),
                         [](const ::testing::TestParamInfo<MailFailure>& p) {
                           // Gives names such as
                           // Worker/MailFailureTest.IsCountedLoggedAndLosesNothing/WrongSmtpPassword
                           // instead of a running number.
                           return std::string(p.param.name);
                         });

// A check that reached none of its route days has checked nothing: it ends
// with a failure status and says so in one line that names the log.
TEST_F(BackgroundCheckProgram, UnreachableOrRefusingGatewayEndsWithOneLineAndExitOne) {
  const auto id = wish("07:30");
  // The order matters: the stopped gateway is not started again, so the refusing case has to come
  // first.
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"refusing",
       [this] {
         gateway_->sim().fail_timetable({"", "", "", 403, -1});
       }},
      {"stopped", [this] { gateway_->sim().stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Makes the wish due in each pass, whether or not the previous failed check left a time in its
    // row.
    let_interval_pass();
    const ProgramResult failed = check();
    EXPECT_EQ(failed.exit_code, 1) << failed.err;
    EXPECT_TRUE(failed.err.starts_with(
        "Kojenwacht-Pruefung: Keiner der fälligen Verbindungstage konnte geprüft werden: "))
        << failed.err;
    EXPECT_TRUE(
        failed.err.ends_with(" (Einzelheiten im Protokoll " + paths::LOG_PATH().string() + ")\n"))
        << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    const TaskRun run = latest_run();
    EXPECT_EQ(run.success, 0);
    // One route day failed, hence one error. The wish itself stays active and can be checked again
    // later.
    EXPECT_EQ(run.error_count, 1);
    EXPECT_EQ(watch_row(id).integer("active"), 1);
    EXPECT_TRUE(peer_->messages().empty());
  }
}

// Rows another program version or a hand edit may have left: unreadable ones
// end, the interval floor holds, and none of them keeps the good wish from
// being mailed.
TEST_F(BackgroundCheckProgram, MalformedWatchRowsNeitherStopNorLoseTheCheck) {
  const auto good = wish("07:30");
  gateway_->sim().set_sailing_status("DEDAG", "DEWYK", day_, "07:30", "OK");
  // Turns 2031-03-09 into 09.03.2031, a readable date in a form the watch table does not use.
  const std::string german_day =
      day_.substr(8, 2) + "." + day_.substr(5, 2) + "." + day_.substr(0, 4);
  // Four minutes ago is longer than the intervals 1, 0 and -30 ask for, yet those rows must wait:
  // the floor has to be above four minutes.
  const std::string recently = format_local_iso(std::chrono::system_clock::now() - 4min);
  const std::string lately = format_local_iso(std::chrono::system_clock::now() - 1min);

  struct Row {
    std::string day;
    std::string time;
    std::string interval;  // stored as given; SQLite keeps unreadable text
    std::string last_checked_at;
    const char* expect;  // "ended", "waiting" (untouched) or "checked" (due, active)
  };
  // An unreadable day or time leaves nothing to look up, so the row ends. An unreadable interval
  // or last check still names a departure, so the row counts as due. 999999999999999 minutes are
  // about 6e16 seconds, too many for a 64-bit count of nanoseconds, and must not wrap round into a
  // due time.
  const Row rows[] = {
      {german_day, "07:30", "10", "", "ended"},
      {day_, "25:00", "10", "", "ended"},
      {day_, "", "10", "", "ended"},
      {day_, "7.30", "10", "", "ended"},
      {day_, "07:30", "1", recently, "waiting"},
      {day_, "07:30", "0", recently, "waiting"},
      {day_, "07:30", "-30", recently, "waiting"},
      {day_, "07:30", "999999999999999", lately, "waiting"},
      {day_, "07:30", "zehn", "", "checked"},
      {day_, "07:30", "10", "gestern", "checked"},
  };
  std::vector<std::int64_t> ids;
  {
    // The inner block closes this connection before the program opens the same database.
    sqlite::Connection c(db());
    int owner = 0;
    for (const Row& r : rows) {
      // Each row its own installation, so one departure can be stored often.
      char installation[37];
      // 24 fixed characters and 12 digits make 36, plus the terminating zero 37. The first row
      // gets 00000000-0000-4000-8000-000000000001.
      std::snprintf(installation, sizeof installation, "00000000-0000-4000-8000-%012d", ++owner);
      // Written directly, past toggle_availability_watch, to store values as they stand. No
      // address is set, so even a due row with a free sailing cannot be mailed.
      c.execute(
          "INSERT INTO availability_watches (installation_id, travel_date, origin, destination, "
          "departure_time, interval_minutes, created_at, updated_at, last_checked_at, "
          "last_status_code) VALUES (?1, ?2, 'DEDAG', 'DEWYK', ?3, ?4, 'x', 'x', ?5, 'OVB')",
          std::string(installation), r.day, r.time, r.interval, r.last_checked_at);
      // Keeps ids[i] paired with rows[i] for the comparison at the end.
      ids.push_back(c.last_insert_rowid());
    }
  }

  const ProgramResult result = check();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto mails = peer_->messages();
  ASSERT_EQ(mails.size(), 1U);
  EXPECT_EQ(mails[0].at("body"), expected_body(day_, "07:30"));
  EXPECT_EQ(watch_row(good).integer("active"), 0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Row& r = rows[i];
    const auto row = watch_row(ids[i]);
    // An inactive row counts as ended whatever its last check says. Among active rows a changed
    // last check is the sign that the program looked at it: "gestern" replaced by a time means
    // checked, an unchanged value means waiting.
    const std::string state = row.integer("active") == 0                         ? "ended"
                              : row.text("last_checked_at") != r.last_checked_at ? "checked"
                                                                                 : "waiting";
    EXPECT_EQ(state, r.expect) << r.day << " " << r.time << " interval " << r.interval;
  }
  const TaskRun run = latest_run();
  EXPECT_EQ(run.success, 1);
  // The good wish and the two rows without a readable interval or last check
  // were due; the rows without address are reported, not mailed.
  EXPECT_EQ(run.summary, summary(3, 1, 3, 1));
}

}  // namespace
}  // namespace faehre::testing
