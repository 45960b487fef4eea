/*
 * Runs the web program against a local SMTP peer and checks the mailbox settings and the test
 * mail. The fixture creates certificates, tells the program about their CA through its environment
 * and starts the peer with one valid login; a test then calls start(), saves a mailbox that points
 * at the peer and asks for a test mail. Login data must reach the credential store and the peer,
 * but neither the settings file nor the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/status_service.h"
#include "tests/support/plain_credential.h"
#include "tests/support/smtp_peer.h"
#include "tests/web/api_fixture.h"
#include "watch/mail_config.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

constexpr const char* SMTP_USER = "postfach@example.org";
// The umlauts take two bytes each in UTF-8, so a wrong conversion on the way to the store or into
// the login would show.
constexpr const char* SMTP_PASSWORD = "Smtp-Geheim-ÄÖÜ-2026";

class MailApi : public testing::WebApi {
 protected:
  void SetUp() override {
    WebApi::SetUp();
    // The order counts: the certificates come first because both the environment entry and the
    // peer need their paths. The entry in env_ takes effect only because start() hands env_ to the
    // program later.
    tls_ = sim::make_test_certificates(root().parent_path() / "tls");
    env_.emplace_back("KOJENWACHT_CA_FILE", tls_.ca_file.string());
    std::filesystem::create_directories(root().parent_path() / "mails");
    peer_ = std::make_unique<testing::SmtpPeer>(testing::SmtpPeerOptions{
        SMTP_PEER_SCRIPT, tls_.cert_file, tls_.key_file, root().parent_path() / "mails", SMTP_USER,
        SMTP_PASSWORD, "CRAM-MD5,PLAIN,LOGIN", false});
  }

  // The port is a parameter so that a test can also name one without a listener. An empty password
  // asks to keep the stored one.
  ordered_json mailbox(int port, const std::string& password = SMTP_PASSWORD) {
    return {{"sender_address", "kojenwacht@example.org"},
            {"smtp_server", "localhost"},
            {"smtp_port", port},
            {"smtp_username", SMTP_USER},
            {"smtp_password", password}};
  }

  sim::TlsFiles tls_;
  std::unique_ptr<testing::SmtpPeer> peer_;
};

TEST_F(MailApi, MailboxIsSavedWithItsLoginInTheStoreAndNeverInAFile) {
  // Written before start(): a mailbox that is not usable yet and an unknown key that has to
  // survive the save.
  testing::write_text(
      paths::MAIL_CONFIG_PATH(),
      R"({"sender_address": "kojenwacht@absender-eintragen.invalid", "eigenes": 1})");
  start();
  const auto fresh = get("/api/mail");
  ASSERT_EQ(fresh.status, 200) << fresh.raw;
  EXPECT_EQ(fresh.body["configured"], false);
  EXPECT_EQ(fresh.body["sender_address"], "");  // placeholders are shown as nothing

  const auto saved = post("/api/mail", mailbox(peer_->port()));
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body["configured"], true);
  EXPECT_EQ(saved.body["smtp_username"], SMTP_USER);
  EXPECT_EQ(saved.body.dump().find(SMTP_PASSWORD), std::string::npos);
  const std::string file = testing::read_text(paths::MAIL_CONFIG_PATH());
  EXPECT_EQ(file.find(SMTP_PASSWORD), std::string::npos);
  const MailConfig stored = load_mail_config();
  EXPECT_EQ(stored.smtp_server, "localhost");
  EXPECT_EQ(stored.smtp_port, peer_->port());
  EXPECT_EQ(stored.other_keys, ordered_json({{"eigenes", 1}}));  // unknown keys are kept
  // User name and password form one entry in the store and are compared as a pair.
  EXPECT_EQ(testing::plain(read_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET)),
            std::make_pair(std::string(SMTP_USER), std::string(SMTP_PASSWORD)));
  EXPECT_EQ(get("/api/state").body["watch_health"]["mail_ready"], true);

  // Without a new password the stored one stays; a new user name needs one.
  EXPECT_EQ(post("/api/mail", mailbox(peer_->port(), "")).status, 200);
  // The empty password was accepted just before because the user name matched the stored login.
  // With another name the stored password no longer belongs to it, so the refusal names the
  // password as the field to fill in, not the changed name.
  ordered_json renamed = mailbox(peer_->port(), "");
  renamed["smtp_username"] = "anderer@example.org";
  const auto refused = post("/api/mail", renamed);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["field"], "smtp_password");

  // The value is JSON because the port rows need numbers, and key is also the field expected in
  // the refusal. The ports 0 and 70000 lie below and above the valid range of 1 to 65535.
  const struct {
    const char* key;
    ordered_json value;
  } bad[] = {{"sender_address", "ohne-at"},
             {"sender_address", "a b@example.org"},
             {"smtp_server", ""},
             {"smtp_server", "smtp.server-eintragen.invalid"},
             {"smtp_port", 0},
             {"smtp_port", 70000},
             {"smtp_username", ""}};
  for (const auto& c : bad) {
    // Every round starts from a complete mailbox, so one row cannot hide the fault of another.
    ordered_json body = mailbox(peer_->port());
    body[c.key] = c.value;
    const auto answer = post("/api/mail", body);
    EXPECT_EQ(answer.status, 400) << c.key << " " << c.value;
    EXPECT_EQ(answer.body["field"], c.key) << answer.raw;
  }
  // None of the refused bodies replaced the stored mailbox.
  EXPECT_EQ(load_mail_config().smtp_server, "localhost");
  EXPECT_EQ(log_text().find(SMTP_PASSWORD), std::string::npos);
}

TEST_F(MailApi, TestMailTakesTheWorkersPathAndSaysWhatFailed) {
  start();
  const auto no_mailbox = post("/api/mail/test");
  EXPECT_EQ(no_mailbox.status, 400);
  EXPECT_NE(no_mailbox.body["error"].get<std::string>().find("nicht eingerichtet"),
            std::string::npos)
      << no_mailbox.raw;

  ASSERT_EQ(post("/api/mail", mailbox(peer_->port())).status, 200);
  // Without SMTPUTF8 an address with umlauts cannot be mailed; the test says so.
  const auto umlauts = post("/api/mail/test");
  // The recipient is the user name of the stored booking login, not a field of the mailbox, so a
  // correct mailbox alone is not enough.
  EXPECT_EQ(umlauts.status, 400);
  EXPECT_NE(umlauts.body["error"].get<std::string>().find("Empfängeradresse"), std::string::npos)
      << umlauts.raw;

  const std::string traveller = "reisende@example.org";
  // Written to the store while the program runs: the next test mail must read the login afresh
  // instead of using a name remembered from the start.
  write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, traveller, testing::TEST_PASSWORD);
  const auto sent = post("/api/mail/test");
  ASSERT_EQ(sent.status, 200) << sent.raw;
  EXPECT_EQ(sent.body["recipient"], traveller);
  const auto mails = peer_->messages();
  // The attempt with the umlaut address left no message at the peer, so the one found here is the
  // successful one.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["subject"], "Kojenwacht: Test-E-Mail");
  EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({traveller}));
  EXPECT_EQ(mails[0]["login"], SMTP_USER);
  EXPECT_NE(mails[0]["body"].get<std::string>().find("Kojenwacht jetzt buchbar: "),
            std::string::npos);

  // A wrong password and an unreachable port, each in its own words.
  ASSERT_EQ(post("/api/mail", mailbox(peer_->port(), "falsch")).status, 200);
  // Saving accepted the wrong password, since the login is not tried at that point. The mistake
  // comes out only when a mail is sent.
  const auto wrong = post("/api/mail/test");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_NE(wrong.body["error"].get<std::string>().find("hat die Anmeldung abgelehnt"),
            std::string::npos)
      << wrong.raw;
  // The default password puts the right login back, so the port is the only thing wrong in this
  // step.
  ASSERT_EQ(post("/api/mail", mailbox(testing::free_loopback_port())).status, 200);
  const auto unreachable = post("/api/mail/test");
  EXPECT_EQ(unreachable.status, 400);
  EXPECT_NE(unreachable.body["error"].get<std::string>().find("ist nicht erreichbar"),
            std::string::npos)
      << unreachable.raw;
  EXPECT_EQ(peer_->messages().size(), 1u);
  EXPECT_EQ(log_text().find(SMTP_PASSWORD), std::string::npos);
  // The rejected password is kept out of the log as well. The search is for plain text, so no log
  // message written during this test may contain that word.
  EXPECT_EQ(log_text().find("falsch"), std::string::npos);
}

}  // namespace
}  // namespace faehre
