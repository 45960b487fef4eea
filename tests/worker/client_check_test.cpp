/*
 * Runs client_check against a simulated gateway, a recording mail sender and, further down, two
 * local notification receivers, and compares what each run leaves in its result, the watch row,
 * the task history, the log and the on-screen messages. A typical test stores a watch with wish(),
 * lets make_available() spend one run on the full sailing before it turns free, and then judges
 * the next run(). The order matters, because a watch is checked again only once its interval has
 * passed; hence the advance() calls between runs. State carries over between runs of one test
 * through the database and the mail configuration file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/gateway_requests.h"
#include "core/paths.h"
#include "sim/notification_receiver.h"
#include "tests/watches/watch_fixture.h"
#include "watch/notification_channels.h"
#include "watch/task_definitions.h"
#include "watch/task_runs.h"
#include "watch/worker.h"

namespace faehre::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Keeps accepted mails in the order of the calls, so senders[i] and sent[i] belong to the same
// send. With fail set, the exception leaves before either push_back, so a refused mail adds
// nothing to the lists and sent.size() counts successes alone.
class RecordingSender : public MailSender {
 public:
  void send(const MailConfig& config, const MailMessage& message) override {
    if (fail) throw std::runtime_error("Die SMTP-Anmeldung wurde abgelehnt.");
    senders.push_back(config.sender_address);
    sent.push_back(message);
  }
  // Can be switched between two runs with the same sender, so that earlier mails stay in sent
  // while a later one is refused.
  bool fail = false;
  std::vector<std::string> senders;
  std::vector<MailMessage> sent;
};

class ClientCheckTest : public WatchTest {
 protected:
  void SetUp() override {
    WatchTest::SetUp();
    save_config(account(false), config_path());
    refresh_online_bookings(config(), db(), options());
    // The sailing starts out full. make_available() relies on this when it expects its first run
    // to find nothing bookable.
    gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-03", "07:30", "OVB");
  }

  AccountConfig account(bool expert) const {
    AccountConfig c = config();
    c.expert_mode = expert;
    return c;
  }
  std::filesystem::path config_path() const { return root() / "faehre_config.json"; }
  std::filesystem::path mail_path() const { return root() / "faehre_mail_config.json"; }

  // Stores one watch for 3 June 2030 and returns its row id. The id is looked up by departure time
  // alone and the first row is taken, so a test needs a different time for each watch it adds. An
  // empty address is accepted and gives a watch that nobody can be mailed about.
  std::int64_t wish(const std::string& time, const std::string& address) {
    const auto result = add_availability_watches(
        std::vector<ordered_json>{sailing_record("2030-06-03", "DEDAG", "DEWYK", time, "DEP30")},
        OWNER, 10, address, db(), now_);
    EXPECT_EQ(result.added, 1);
    return query("SELECT id FROM availability_watches WHERE departure_time = ?1", time)[0].integer(
        "id");
  }

  ClientCheckResult run(MailSender& sender,
                        std::chrono::milliseconds channel_timeout = CHANNEL_TIMEOUT) {
    return client_check(db(), check_options(sender, channel_timeout));
  }

  // Separate from run() so that a test can replace single options before the check, as the one
  // that wraps make_client does. The result holds a pointer to the sender and a callback bound to
  // this fixture; both must still exist when client_check uses them.
  ClientCheckOptions check_options(MailSender& sender,
                                   std::chrono::milliseconds channel_timeout = CHANNEL_TIMEOUT) {
    ClientCheckOptions o;
    o.channel_timeout = channel_timeout;
    o.config_path = config_path();
    o.mail_config_path = mail_path();
    o.sender = &sender;
    o.gateway = options();
    o.show_message = [this](const std::string& title, const std::string& text) {
      messages_.emplace_back(title, text);
    };
    return o;
  }

  // Write transactions the file has seen, as SQLite counts them in its header.
  std::uint32_t commits() const { return database_change_stamp(db()).value().change_counter; }

  // The first check records the full sailing; then it turns free.
  void make_available() {
    // This run has nothing to mail, so its sender is dropped. It also leaves the mail
    // configuration file behind if the test has not written one.
    RecordingSender unused;
    const auto first = run(unused);
    EXPECT_EQ(first.due.due_watches, 1);
    EXPECT_TRUE(first.due.became_available.empty());
    gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-03", "07:30", "OK");
    // Without this step the watch would not be due yet, and the caller's next run() would check
    // nothing.
    advance(10min);
  }

  // Asks for one entry and relies on the history listing the newest run first. With an empty
  // history at(0) throws, so a test cannot go on with a record that does not exist.
  TaskRun latest_run() {
    const auto runs = task_run_history(CLIENT_TASK_NAME, 1, db());
    EXPECT_EQ(runs.size(), 1U);
    return runs.at(0);
  }

  // Title and text of each message in order, collected over all runs of one test, make_available()
  // included.
  std::vector<std::pair<std::string, std::string>> messages_;
};

TEST_F(ClientCheckTest, MailsTheAvailableWatchAndEndsIt) {
  save_config(account(true), config_path());
  // The spaces and capitals are deliberate input: the mail below must go to the trimmed address in
  // lower case.
  const auto id = wish("07:30", "  Reisende@Beispiel.DE ");
  make_available();

  RecordingSender sender;
  const auto result = run(sender);
  ASSERT_EQ(sender.sent.size(), 1U);
  EXPECT_EQ(sender.sent[0].recipient, "reisende@beispiel.de");
  EXPECT_EQ(sender.senders[0], DEFAULT_SENDER_ADDRESS);
  EXPECT_EQ(result.emails_sent, 1);
  EXPECT_EQ(result.email_errors, 0);
  EXPECT_EQ(watch_row(id).integer("active"), 0);
  EXPECT_EQ(watch_row(id).text("notification_sent_at"), stamp());
  // The test never wrote this file; the check itself creates it when it is absent.
  EXPECT_TRUE(std::filesystem::exists(mail_path()));

  const TaskRun run_record = latest_run();
  EXPECT_EQ(run_record.success, 1);
  EXPECT_EQ(run_record.checked_items, 1);
  EXPECT_EQ(run_record.error_count, 0);
  EXPECT_FALSE(run_record.finished_at.empty());
  EXPECT_EQ(run_record.summary,
            "1 fällige Kojenwacht; 1 Verbindungstag; 1 wieder verfügbar; 1 Hinweis-E-Mail");
  ASSERT_EQ(messages_.size(), 1U);
  EXPECT_EQ(messages_[0].first, "Kojenwacht");
  EXPECT_EQ(messages_[0].second, "1 vorgemerkte Abfahrt(en) können wieder Kfz mitnehmen.");

  // The conversion to JSON is checked on its own, because it turns the list of freed sailings into
  // an array and flattens the result into named keys.
  const ordered_json record = result;
  EXPECT_EQ(record["emails_sent"], 1);
  EXPECT_EQ(record["became_available"].size(), 1U);

  // The interval has passed again and the sailing is still free, so only the ended watch explains
  // why nothing is due. The summary also shows the German plural for zero, where the first run had
  // the singular for one.
  advance(10min);
  RecordingSender later;
  const auto again = run(later);
  EXPECT_EQ(again.due.due_watches, 0);
  EXPECT_TRUE(later.sent.empty());
  EXPECT_EQ(latest_run().summary,
            "0 fällige Kojenwachten; 0 Verbindungstage; 0 wieder verfügbar; 0 Hinweis-E-Mails");
  EXPECT_EQ(latest_run().success, 1);
}

// A refused mail is counted and does not escape from client_check. The watch must keep its active
// flag and an empty notification time, since these let a later check try again.
TEST_F(ClientCheckTest, FailingSenderCountsOneErrorPerWatchAndKeepsItActive) {
  const auto id = wish("07:30", "reisende@beispiel.de");
  make_available();

  RecordingSender failing;
  failing.fail = true;
  const auto result = run(failing);
  EXPECT_EQ(result.due.became_available.size(), 1U);
  EXPECT_EQ(result.emails_sent, 0);
  EXPECT_EQ(result.email_errors, 1);
  EXPECT_EQ(watch_row(id).integer("active"), 1);
  EXPECT_EQ(watch_row(id).text("notification_sent_at"), "");
  const TaskRun failed = latest_run();
  EXPECT_EQ(failed.success, 0);
  EXPECT_EQ(failed.error_count, 1);
  EXPECT_EQ(failed.summary,
            "1 fällige Kojenwacht; 1 Verbindungstag; 1 wieder verfügbar; 0 Hinweis-E-Mails");
  EXPECT_TRUE(messages_.empty());

  // While the sailing stays free the next due check mails it.
  advance(10min);
  RecordingSender working;
  const auto retry = run(working);
  EXPECT_EQ(retry.emails_sent, 1);
  EXPECT_EQ(watch_row(id).integer("active"), 0);
}

// A freed sailing without a recipient is still reported as available, but it is no error: the run
// succeeds. The watch stays active because nobody has been told.
TEST_F(ClientCheckTest, WatchWithoutAddressIsNeitherMailedNorEnded) {
  const auto id = wish("07:30", "");
  make_available();

  RecordingSender sender;
  const auto result = run(sender);
  EXPECT_EQ(result.due.became_available.size(), 1U);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(result.email_errors, 0);
  EXPECT_EQ(watch_row(id).integer("active"), 1);
  EXPECT_EQ(latest_run().success, 1);
}

TEST_F(ClientCheckTest, BrokenMailConfigurationFailsTheRun) {
  // Readable as JSON, but an array where the settings need an object. The exception reaches the
  // caller, and the run must still be recorded as failed with a summary that names the file.
  write_text(mail_path(), "[1, 2]");
  RecordingSender sender;
  EXPECT_THROW(run(sender), std::exception);
  const TaskRun failed = latest_run();
  EXPECT_EQ(failed.success, 0);
  EXPECT_EQ(failed.error_count, 1);
  EXPECT_EQ(failed.checked_items, 0);
  EXPECT_NE(failed.summary.find("faehre_mail_config.json"), std::string::npos);
}

TEST_F(ClientCheckTest, ARunWithNothingDueIsRecordedInOneCommit) {
  wish("07:30", "reisende@beispiel.de");
  RecordingSender sender;
  EXPECT_EQ(run(sender).due.due_watches, 1);
  // Its interval has not passed yet.
  const std::uint32_t before = commits();
  const auto result = run(sender);
  EXPECT_EQ(result.due.due_watches, 0);
  // Exactly one commit means that start and end of an idle run are written together. A separate
  // row for the start would make the difference 2.
  EXPECT_EQ(commits() - before, 1U);
  const TaskRun done = latest_run();
  EXPECT_EQ(done.success, 1);
  EXPECT_FALSE(done.started_at.empty());
  // Compared as text, which works because the stamps are written so that their alphabetical order
  // is their order in time.
  EXPECT_LE(done.started_at, done.finished_at);
}

TEST_F(ClientCheckTest, ARunWithSomethingDueShowsAsStartedBeforeItAsksTheGateway) {
  wish("07:30", "reisende@beispiel.de");
  RecordingSender sender;
  ClientCheckOptions o = check_options(sender);
  std::optional<std::vector<TaskRun>> seen;
  // The capture copies the original factory before the assignment replaces it, so make() calls the
  // old one and not this lambda again. The wrapper runs at the moment the check first wants a
  // gateway client, which is when the history has to show the open run.
  o.gateway.make_client = [&, make = o.gateway.make_client](AccountRole role,
                                                            const std::string& target) {
    // Only the first client takes the snapshot. A later one would overwrite it with a state from
    // further into the run.
    if (!seen) seen = task_run_history(CLIENT_TASK_NAME, 5, db());
    return make(role, target);
  };
  const std::uint32_t before = commits();
  EXPECT_EQ(client_check(db(), o).due.due_watches, 1);
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1U);
  EXPECT_EQ(seen->front().finished_at, "");
  const TaskRun done = latest_run();
  // The same id before and after shows that finishing updates the row written at the start and
  // does not add a second one.
  EXPECT_EQ(done.id, seen->front().id);
  EXPECT_NE(done.finished_at, "");
  // Started, the watch's status, finished.
  EXPECT_GE(commits() - before, 3U);
}

// Counts the database files SQLite opens, through a file layer wrapped
// around its default one.
class OpenCounter {
 public:
  // One instance for the whole process, because SQLite keeps the pointer to wrapper_ after
  // registration and nothing unregisters it. Later tests in the same process therefore go through
  // it too, and a test has to compare two counts instead of expecting an absolute one.
  static OpenCounter& instance() {
    static OpenCounter counter;
    return counter;
  }
  // SQLite passes the full path name to xOpen, so the wanted file is made absolute first. The
  // comparison is plain text: two spellings of one file would not match.
  int opens_of(const std::filesystem::path& file) const {
    const std::string wanted = std::filesystem::absolute(file).string();
    return static_cast<int>(std::count(opened_.begin(), opened_.end(), wanted));
  }

 private:
  OpenCounter() {
    sqlite3_initialize();
    real_ = sqlite3_vfs_find(nullptr);
    // A copy of the default layer keeps its sizes, its private data and the remaining functions,
    // so opening is the one operation that behaves differently.
    wrapper_ = *real_;
    wrapper_.zName = "zaehlend";
    // SQLite wants a plain function pointer, so the lambda captures nothing and reaches its object
    // through instance(). It hands real_ to the original xOpen, not the wrapper it was called
    // with.
    wrapper_.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                        int* out) {
      OpenCounter& self = instance();
      // Journals, write-ahead logs and temporary files come through the same function. The flag
      // keeps them out of the count, and the name may be null for a temporary file.
      if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) self.opened_.emplace_back(name);
      return self.real_->xOpen(self.real_, name, file, flags, out);
    };
    // The 1 makes the wrapper the default layer, so connections that name no layer are counted
    // without any change to the code under test.
    sqlite3_vfs_register(&wrapper_, 1);
  }
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs wrapper_{};
  std::vector<std::string> opened_;
};

TEST_F(ClientCheckTest, ARunOpensTheDatabaseOnce) {
  RecordingSender sender;
  run(sender);  // the first run leaves the mail configuration behind
  OpenCounter& counter = OpenCounter::instance();
  const int before = counter.opens_of(db());
  run(sender);
  // The count is read before latest_run(), which goes to the database itself and could add to it.
  EXPECT_EQ(counter.opens_of(db()) - before, 1);
  EXPECT_EQ(latest_run().success, 1);
}

// ---- the channels beside the mail

constexpr const char* NTFY_TOKEN = "tk_geheim-Zugang-4711";
constexpr const char* WEBHOOK_PATH = "/hooks/geheimer-pfad-0815";

// Adds a local ntfy server and a local webhook to the mail setup. They are started in SetUp(), so
// configure() can ask them for their addresses.
class ChannelCheckTest : public ClientCheckTest {
 protected:
  void SetUp() override {
    ClientCheckTest::SetUp();
    ntfy_.start();
    ntfy_.require_token(NTFY_TOKEN);
    webhook_.start();
    write_generic_credential(DEFAULT_NTFY_TOKEN_TARGET, "ntfy", NTFY_TOKEN);
  }

  // Mailbox, ntfy and webhook as the settings page saves them.
  void configure(const std::string& ntfy_server, const std::string& webhook_url) {
    // Loaded first and saved again below, so that the fields not set here keep their values.
    MailConfig mail = load_mail_config(mail_path());
    mail.sender_address = "kojenwacht@example.org";
    mail.smtp_server = "smtp.example.org";
    ChannelSettings channels;
    channels.ntfy = {true, ntfy_server, "faehre-alarm", DEFAULT_NTFY_TOKEN_TARGET};
    // The webhook's address is not part of these settings. It goes into the credential store
    // below, as a whole, while for ntfy only the token is kept there.
    channels.webhook.enabled = true;
    set_channel_settings(mail, channels);
    save_mail_config(mail, mail_path());
    write_generic_credential(DEFAULT_WEBHOOK_TARGET, "127.0.0.1", webhook_url);
  }
  void configure() { configure(ntfy_.base_url(), webhook_.base_url() + WEBHOOK_PATH); }

  std::string log_text() const { return read_text(paths::LOG_PATH()); }

  sim::NotificationReceiver ntfy_{sim::NotificationReceiver::Kind::ntfy};
  sim::NotificationReceiver webhook_{sim::NotificationReceiver::Kind::webhook};
};

// One freed sailing, three channels, one message on each, and the watch ends once. Title and text
// must be the same everywhere, so the mail serves as the reference for both receivers.
TEST_F(ChannelCheckTest, OneFreedSailingGoesOutOnceThroughEachChannel) {
  const auto id = wish("07:30", "reisende@beispiel.de");
  configure();
  make_available();

  RecordingSender sender;
  const auto result = run(sender);
  ASSERT_EQ(sender.sent.size(), 1U);
  const MailMessage& mail = sender.sent[0];
  EXPECT_EQ(mail.subject, "Kojenwacht jetzt buchbar: Dagebüll → Wyk / Föhr");

  const auto pushes = ntfy_.received();
  ASSERT_EQ(pushes.size(), 1U);
  EXPECT_EQ(pushes[0].target, "/");  // the token is no part of any address
  EXPECT_EQ(pushes[0].header("Authorization"), std::string("Bearer ") + NTFY_TOKEN);
  // ordered_json keeps its keys in order and compares them in order, so this pins the sequence of
  // the fields as well as their values.
  EXPECT_EQ(ordered_json::parse(pushes[0].body), (ordered_json{{"topic", "faehre-alarm"},
                                                               {"title", mail.subject},
                                                               {"message", mail.body},
                                                               {"priority", 4}}));
  const auto hooks = webhook_.received();
  ASSERT_EQ(hooks.size(), 1U);
  EXPECT_EQ(hooks[0].target, WEBHOOK_PATH);
  EXPECT_EQ(hooks[0].header("Content-Type"), "application/json");
  // The token belongs to ntfy; the request to the webhook must not carry it.
  EXPECT_EQ(hooks[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(ordered_json::parse(hooks[0].body), (ordered_json{{"route", "Dagebüll → Wyk / Föhr"},
                                                              {"date", "2030-06-03"},
                                                              {"departure", "07:30"},
                                                              {"status", "OK"},
                                                              {"title", mail.subject},
                                                              {"text", mail.body}}));

  EXPECT_EQ(result.emails_sent, 1);
  EXPECT_EQ(result.channels.ntfy_sent, 1);
  EXPECT_EQ(result.channels.webhook_sent, 1);
  EXPECT_EQ(watch_row(id).integer("active"), 0);
  const ordered_json record = result;
  EXPECT_EQ(record["ntfy_sent"], 1);
  EXPECT_EQ(record["webhook_errors"], 0);
  // Without channels the record keeps the mail's keys only.
  ClientCheckResult mail_only;
  EXPECT_FALSE(ordered_json(mail_only).contains("ntfy_sent"));
  EXPECT_EQ(latest_run().success, 1);
  EXPECT_EQ(latest_run().summary,
            "1 fällige Kojenwacht; 1 Verbindungstag; 1 wieder verfügbar; 1 Hinweis-E-Mail; 1 "
            "ntfy-Nachricht; 1 Webhook-Aufruf");
}

struct Refusal {
  // Becomes the last part of the test's name, where gtest accepts only letters, digits and
  // underscores.
  const char* name;
  int status;  // 0: the answer never comes in time
  const char* logged;
};

class NtfyRefusing : public ChannelCheckTest, public ::testing::WithParamInterface<Refusal> {};

// One channel that fails must not hold back the others. The watch ends because mail and webhook
// got through, yet the run counts as failed, so the problem still shows in the task history.
TEST_P(NtfyRefusing, TheMailStillGoesAndTheRunCountsTheFailure) {
  const auto id = wish("07:30", "reisende@beispiel.de");
  configure();
  make_available();
  if (GetParam().status != 0) {
    ntfy_.refuse_with(GetParam().status);
  } else {
    ntfy_.hold(true);
  }

  RecordingSender sender;
  // The short limit keeps the held case quick, and its length is quoted in the text expected
  // there: one second gives "nach 1 Sekunde".
  const auto result = run(sender, std::chrono::seconds(1));
  ntfy_.hold(false);
  EXPECT_EQ(sender.sent.size(), 1U);
  EXPECT_EQ(webhook_.received().size(), 1U);
  EXPECT_EQ(result.channels.ntfy_errors, 1);
  EXPECT_EQ(result.channels.ntfy_sent, 0);
  EXPECT_EQ(result.email_errors, 0);
  EXPECT_EQ(watch_row(id).integer("active"), 0);
  EXPECT_EQ(watch_row(id).text("notification_sent_at"), stamp());

  const TaskRun failed = latest_run();
  EXPECT_EQ(failed.success, 0);
  EXPECT_EQ(failed.error_count, 1);
  EXPECT_EQ(failed.summary,
            "1 fällige Kojenwacht; 1 Verbindungstag; 1 wieder verfügbar; 1 Hinweis-E-Mail; 0 "
            "ntfy-Nachrichten (1 fehlgeschlagen); 1 Webhook-Aufruf");
  const std::string log = log_text();
  const std::string line = "ntfy-Push für Vormerkung " + std::to_string(id) + " fehlgeschlagen: ";
  // An assertion, because the next search starts at the position found here. Starting there makes
  // sure that the reason belongs to this watch's line and not to an earlier entry.
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(log.find(GetParam().logged, log.find(line)), std::string::npos) << log;
  EXPECT_EQ(log.find(NTFY_TOKEN), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NtfyRefusing,
    ::testing::Values(Refusal{"Unauthorized", 401, "abgelehnt (HTTP-Status 401)"},
                      Refusal{"ServerError", 500, "nicht angenommen (HTTP-Status 500)"},
                      Refusal{"TimeOut", 0, "antwortet nicht (Zeitüberschreitung nach 1 Sekunde)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ChannelCheckTest, AllChannelsFailingLeaveTheWatchActiveAndUnnotified) {
  const auto id = wish("07:30", "reisende@beispiel.de");
  configure();
  make_available();
  ntfy_.refuse_with(500);
  webhook_.refuse_with(401);

  RecordingSender failing;
  failing.fail = true;
  const auto result = run(failing);
  EXPECT_EQ(result.email_errors, 1);
  EXPECT_EQ(result.channels.ntfy_errors, 1);
  EXPECT_EQ(result.channels.webhook_errors, 1);
  EXPECT_EQ(watch_row(id).integer("active"), 1);
  EXPECT_EQ(watch_row(id).text("notification_sent_at"), "");
  // One error each for mail, ntfy and webhook.
  EXPECT_EQ(latest_run().error_count, 3);
  // The webhook's path is its secret; only its host reaches the log.
  const std::string log = log_text();
  EXPECT_NE(log.find("Webhook für Vormerkung " + std::to_string(id) + " fehlgeschlagen: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("geheimer-pfad"), std::string::npos) << log;

  // Working again at the next due check, the watch is notified then.
  ntfy_.refuse_with(0);
  advance(10min);
  // Mail and webhook are still refusing here. The push alone is enough to end the watch.
  const auto retry = run(failing);
  EXPECT_EQ(retry.channels.ntfy_sent, 1);
  EXPECT_EQ(watch_row(id).integer("active"), 0);
}

// Each of these addresses leads to this computer, yet none is a loopback
// name the rule knows: a request that went out anyway would show up here.
TEST_F(ChannelCheckTest, PlainHttpToAnyOtherHostIsRefusedWithoutContactingIt) {
  // Without an address no mail can end the watch, so its state depends on the two refused channels
  // alone.
  const auto id = wish("07:30", "");
  const std::string port = std::to_string(ntfy_.port());
  configure("http://0.0.0.0:" + port,
            "http://[::ffff:127.0.0.1]:" + std::to_string(webhook_.port()) + WEBHOOK_PATH);
  make_available();

  RecordingSender sender;
  const auto result = run(sender);
  // Both count as errors although no request left the program; the empty receivers below show that
  // the address was judged beforehand.
  EXPECT_EQ(result.channels.ntfy_errors, 1);
  EXPECT_EQ(result.channels.webhook_errors, 1);
  EXPECT_TRUE(ntfy_.received().empty());
  EXPECT_TRUE(webhook_.received().empty());
  EXPECT_EQ(watch_row(id).integer("active"), 1);
  const std::string log = log_text();
  EXPECT_NE(log.find("Der ntfy-Server http://0.0.0.0:" + port + " ist nicht zulässig"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Der Webhook http://[::ffff:127.0.0.1]:" + std::to_string(webhook_.port()) +
                     "/… ist nicht zulässig"),
            std::string::npos)
      << log;
}

TEST_F(ChannelCheckTest, WithoutAddressOrMailboxThePushAloneNotifies) {
  const auto id = wish("07:30", "");
  MailConfig mail = load_mail_config(mail_path());  // the placeholders of a first run
  ChannelSettings channels;
  channels.ntfy = {true, ntfy_.base_url(), "faehre-alarm", DEFAULT_NTFY_TOKEN_TARGET};
  set_channel_settings(mail, channels);
  save_mail_config(mail, mail_path());
  make_available();

  RecordingSender sender;
  const auto result = run(sender);
  EXPECT_TRUE(sender.sent.empty());
  // The mailbox still holds placeholders, but with no address to write to this is not counted as a
  // mail error.
  EXPECT_EQ(result.email_errors, 0);
  EXPECT_EQ(result.channels.ntfy_sent, 1);
  EXPECT_EQ(watch_row(id).integer("active"), 0);
  EXPECT_EQ(latest_run().success, 1);
  // The summary names only channels that are switched on: there is a part for ntfy and none for
  // the webhook.
  EXPECT_EQ(latest_run().summary,
            "1 fällige Kojenwacht; 1 Verbindungstag; 1 wieder verfügbar; 0 Hinweis-E-Mails; 1 "
            "ntfy-Nachricht");
}

}  // namespace
}  // namespace faehre::testing

namespace faehre::testing {
namespace {

// Blind for the same reason on runs more than a day apart: one warning, not
// again on a third run, again only after a check that saw in between.
TEST_F(ClientCheckTest, BlindCheckWarnsOnceUntilItSeesAgain) {
  // A booked day far enough out for four days of runs.
  book("2030-06-10", "10:31", "Dagebüll", "Wyk");
  gateway_->set_sailing_status("DEDAG", "DEWYK", "2030-06-10", "07:30", "OVB");
  ASSERT_EQ(add_availability_watches(std::vector<ordered_json>{sailing_record(
                                         "2030-06-10", "DEDAG", "DEWYK", "07:30", "OVB")},
                                     OWNER, 10, "reisende@beispiel.de", db(), now_)
                .added,
            1);
  RecordingSender sender;
  // Filters anew at each call, since sent keeps growing and may also hold mails about freed
  // sailings.
  const auto blind_mails = [&] {
    std::vector<MailMessage> out;
    for (const auto& m : sender.sent) {
      if (m.subject.starts_with("Kojenwacht ist blind")) out.push_back(m);
    }
    return out;
  };

  gateway_->refuse_logins(true);
  run(sender);  // 09:00: the first blind run
  advance(12h);
  run(sender);  // within the day: no warning yet
  EXPECT_TRUE(blind_mails().empty());
  // 09:00 plus 12 hours was 21:00; another 13 hours lead to 10:00 on the next day, one hour past
  // the full day.
  advance(13h);
  const auto warned = run(sender);  // 25 hours after the first
  ASSERT_EQ(blind_mails().size(), 1u);
  EXPECT_TRUE(warned.blind_warning_sent);
  const MailMessage mail = blind_mails()[0];
  EXPECT_EQ(mail.recipient, TEST_USER);  // the booking account's address
  EXPECT_EQ(mail.subject, "Kojenwacht ist blind: Anmeldung abgelehnt");
  // The text gives the time of the first blind run, not of the run that sends the warning.
  EXPECT_NE(mail.body.find("Seit 01.06.2030 um 09:00 Uhr"), std::string::npos) << mail.body;
  EXPECT_NE(mail.body.find("Buchungskontos"), std::string::npos);

  advance(10min);
  run(sender);  // still blind for the same reason: nothing more
  EXPECT_EQ(blind_mails().size(), 1u);

  gateway_->refuse_logins(false);
  advance(10min);
  // This one successful check closes the blind period. The refusals that follow start a new one
  // with its own first run, so the warning is due again 25 hours later.
  EXPECT_EQ(run(sender).due.checked_routes, 1);  // sees again
  gateway_->refuse_logins(true);
  advance(10min);
  run(sender);
  advance(25h);
  run(sender);
  EXPECT_EQ(blind_mails().size(), 2u);

  // A warning that cannot be sent is counted in the run and not retried that day.
  gateway_->refuse_logins(false);
  advance(10min);
  run(sender);
  gateway_->refuse_logins(true);
  advance(10min);
  run(sender);
  advance(25h);
  // The period is again more than a day old, so this run tries to warn and fails.
  sender.fail = true;
  run(sender);
  EXPECT_EQ(latest_run().error_count, 2);  // the route day and the warning
  advance(1h);
  sender.fail = false;
  // Mail works again, but the failed attempt counts for its day: an hour later the number of
  // warnings is still 2.
  run(sender);
  EXPECT_EQ(blind_mails().size(), 2u);
  // 1 plus 24 hours make 25 since the failed attempt, so this run warns although no check has seen
  // anything in between.
  advance(24h);
  run(sender);
  EXPECT_EQ(blind_mails().size(), 3u);
}

}  // namespace
}  // namespace faehre::testing
