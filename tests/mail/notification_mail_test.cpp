#include "watch/notification_mail.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "base/errors.h"
#include "core/credentials.h"
#include "core/paths.h"
#include "platform/fd.h"
#include "sim/status_service.h"
#include "tests/support/sandbox.h"
#include "tests/support/smtp_peer.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;
using testing::SmtpPeer;
using testing::SmtpPeerOptions;

const std::string SMTP_USER = "postfach@example.org";
const std::string SMTP_PASSWORD = "Geheim-ß7 Wort";
const std::string SENDER = "kojenwacht@example.org";

const ordered_json WATCH = {{"id", 7},
                            {"email_address", "  Reisende@Example.ORG "},
                            {"travel_date", "2025-06-02"},
                            {"origin", "DEDAG"},
                            {"destination", "DEWYK"},
                            {"departure_time", "7:05"},
                            {"last_status_code", "OK"}};

const std::string EXPECTED_SUBJECT = "Kojenwacht jetzt buchbar: Dagebüll → Wyk / Föhr";
const std::string EXPECTED_BODY =
    "Ihre vorgemerkte Kojenwacht kann laut der gerade ausgeführten Fahrplanprüfung jetzt wieder "
    "mit einem Kfz gebucht werden.\n"
    "\n"
    "Datum: 2025-06-02\n"
    "Abfahrt: 7:05 Uhr\n"
    "Verbindung: Dagebüll → Wyk / Föhr\n"
    "\n"
    "Bitte handeln Sie schnell: Die Verfügbarkeit kann sich jederzeit wieder ändern. Diese "
    "Nachricht ist keine Buchung und keine Reservierung; die Buchung müssen Sie selbst beim "
    "Fähranbieter abschließen.";

std::string header(const nlohmann::json& record, const std::string& name) {
  for (const auto& pair : record.at("headers")) {
    if (pair.at(0).get<std::string>() == name) return pair.at(1).get<std::string>();
  }
  return "";
}

// A loopback port nobody listens on.
int closed_port() {
  const platform::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class SmtpTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    tls_ = sim::make_test_certificates(tls_dir_.path() / "tls");
    const char* old = std::getenv("KOJENWACHT_CA_FILE");
    if (old != nullptr) old_ca_ = old;
    ::setenv("KOJENWACHT_CA_FILE", tls_.ca_file.c_str(), 1);
    write_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET, SMTP_USER, SMTP_PASSWORD);
  }

  void TearDown() override {
    if (old_ca_) {
      ::setenv("KOJENWACHT_CA_FILE", old_ca_->c_str(), 1);
    } else {
      ::unsetenv("KOJENWACHT_CA_FILE");
    }
    Sandbox::TearDown();
  }

  std::unique_ptr<SmtpPeer> start_peer(const std::string& mechanisms = "CRAM-MD5,PLAIN,LOGIN",
                                       bool refuse_logins = false) {
    const auto folder = tls_dir_.path() / ("peer" + std::to_string(++peers_));
    std::filesystem::create_directories(folder);
    return std::make_unique<SmtpPeer>(SmtpPeerOptions{SMTP_PEER_SCRIPT, tls_.cert_file,
                                                      tls_.key_file, folder, SMTP_USER,
                                                      SMTP_PASSWORD, mechanisms, refuse_logins});
  }

  static MailConfig config_for(int port) {
    MailConfig config;
    config.sender_address = SENDER;
    config.smtp_server = "localhost";
    config.smtp_port = port;
    return config;
  }

  testing::TempDir tls_dir_;
  sim::TlsFiles tls_;
  std::optional<std::string> old_ca_;
  int peers_ = 0;
};

TEST_F(SmtpTest, NotificationArrivesWithExactSubjectAndBody) {
  auto peer = start_peer();

  send_mail(config_for(peer->port()), notification_mail(WATCH));

  const auto received = peer->messages();
  ASSERT_EQ(received.size(), 1u);
  const auto& mail = received[0];
  EXPECT_EQ(mail.at("mail_from"), SENDER);
  EXPECT_EQ(mail.at("rcpt_tos"), nlohmann::json::array({"reisende@example.org"}));
  EXPECT_EQ(mail.at("mechanism"), "CRAM-MD5");
  EXPECT_EQ(mail.at("login"), SMTP_USER);
  EXPECT_EQ(mail.at("subject"), EXPECTED_SUBJECT);
  EXPECT_EQ(mail.at("body"), EXPECTED_BODY);
  EXPECT_EQ(header(mail, "From"), SENDER);
  EXPECT_EQ(header(mail, "To"), "reisende@example.org");
  EXPECT_EQ(header(mail, "Content-Type"), "text/plain; charset=\"utf-8\"");
  EXPECT_NE(header(mail, "Date"), "");
  EXPECT_TRUE(header(mail, "Message-ID").ends_with("@example.org>")) << header(mail, "Message-ID");

  const std::string raw = mail.at("raw");
  for (std::size_t pos = raw.find('\n'); pos != std::string::npos; pos = raw.find('\n', pos + 1)) {
    ASSERT_TRUE(pos > 0 && raw[pos - 1] == '\r') << "bare LF at " << pos;
  }
  EXPECT_EQ(raw.find("ü"), std::string::npos) << "7-bit on the wire";
}

TEST_F(SmtpTest, PrefersCramMd5ThenPlainThenLogin) {
  struct Case {
    const char* offered;
    const char* used;
  };
  for (const Case& c :
       {Case{"LOGIN,PLAIN,CRAM-MD5", "CRAM-MD5"}, Case{"CRAM-MD5,LOGIN", "CRAM-MD5"},
        Case{"LOGIN,PLAIN", "PLAIN"}, Case{"LOGIN", "LOGIN"}}) {
    auto peer = start_peer(c.offered);
    send_mail(config_for(peer->port()), MailMessage{"a@example.org", "Test", "Text"});
    const auto received = peer->messages();
    ASSERT_EQ(received.size(), 1u) << c.offered;
    EXPECT_EQ(received[0].at("mechanism"), c.used) << c.offered;
  }
}

TEST_F(SmtpTest, ScanWarningDecodesToExactlyWhatWasSent) {
  auto peer = start_peer();
  ordered_json file = config_for(peer->port());
  testing::write_text(paths::MAIL_CONFIG_PATH(), file.dump(2) + "\n");

  struct Case {
    std::string subject;
    std::string body;
  };
  const std::string long_line(120, 'x');
  const Case cases[] = {
      {"Fahrplangrenze erreicht", "Eine Zeile"},
      {"Überlang: " + std::string(40, 'a') + " äöü ß → " + std::string(30, 'b') + " Ende",
       "Zeile mit Blank am Ende \n.Punkt am Zeilenanfang\n..\n=3D bleibt =3D\n" + long_line + "\n" +
           std::string(50, 'e') + "äöüß€" + std::string(40, 'f') + "\n\n"},
      {"Zeilen\r\numbruch im Betreff", "Windows-Zeilen\r\nbleiben Zeilen\r\n"},
  };
  for (const auto& c : cases) send_scan_warning_email("Empfang@Example.org", c.subject, c.body);

  const auto received = peer->messages();
  ASSERT_EQ(received.size(), std::size(cases));
  EXPECT_EQ(received[0].at("subject"), cases[0].subject);
  EXPECT_EQ(received[0].at("body"), cases[0].body);
  EXPECT_EQ(received[1].at("subject"), cases[1].subject);
  EXPECT_EQ(received[1].at("body"), cases[1].body);
  // A header is one line: the break becomes a blank; CRLF in the body is a line end.
  EXPECT_EQ(received[2].at("subject"), "Zeilen  umbruch im Betreff");
  EXPECT_EQ(received[2].at("body"), "Windows-Zeilen\nbleiben Zeilen\n");
  for (const auto& mail : received) {
    EXPECT_EQ(mail.at("rcpt_tos"), nlohmann::json::array({"empfang@example.org"}));
    const std::string raw = mail.at("raw");
    std::size_t start = 0;
    for (std::size_t end = raw.find("\r\n"); end != std::string::npos;
         start = end + 2, end = raw.find("\r\n", start)) {
      EXPECT_LE(end - start, 78u) << raw.substr(start, end - start);
    }
  }
}

TEST_F(SmtpTest, RefusedLoginFailsInGermanWithoutThePassword) {
  auto peer = start_peer("CRAM-MD5,PLAIN,LOGIN", true);
  try {
    send_mail(config_for(peer->port()), notification_mail(WATCH));
    FAIL() << "sent despite the refused login";
  } catch (const TransportError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("hat die Anmeldung abgelehnt"), std::string::npos) << message;
    EXPECT_NE(message.find("Tidora-Mail-SMTP"), std::string::npos) << message;
    EXPECT_EQ(message.find(SMTP_PASSWORD), std::string::npos) << message;
  }
  EXPECT_TRUE(peer->messages().empty());
}

TEST_F(SmtpTest, ClosedPortFailsAsUnreachable) {
  const int port = closed_port();
  try {
    send_mail(config_for(port), notification_mail(WATCH));
    FAIL() << "sent to a closed port";
  } catch (const TransportError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("localhost:" + std::to_string(port) + " ist nicht erreichbar"),
              std::string::npos)
        << message;
  }
}

TEST_F(SmtpTest, MissingCredentialFailsBeforeConnecting) {
  ASSERT_TRUE(delete_generic_credential(DEFAULT_SMTP_CREDENTIAL_TARGET));
  // A connection attempt would end in a TransportError on this port.
  try {
    send_mail(config_for(closed_port()), notification_mail(WATCH));
    FAIL() << "sent without a credential";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), PlatformError::NOT_FOUND);
    EXPECT_NE(std::string(e.what()).find("„Tidora-Mail-SMTP“"), std::string::npos) << e.what();
  }
}

TEST_F(SmtpTest, UntrustedCertificateIsRefused) {
  auto peer = start_peer();
  ::unsetenv("KOJENWACHT_CA_FILE");
  try {
    send_mail(config_for(peer->port()), notification_mail(WATCH));
    FAIL() << "trusted a certificate of an unknown CA";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()).find("Zertifikat des SMTP-Servers"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(peer->messages().empty());
}

TEST_F(SmtpTest, PlaceholderSettingsAreRefusedBeforeConnecting) {
  const int port = closed_port();
  MailConfig defaults;
  defaults.smtp_port = port;
  MailConfig sender_only = defaults;
  sender_only.sender_address = SENDER;
  MailConfig server_only = defaults;
  server_only.smtp_server = "localhost";
  MailConfig blank = config_for(port);
  blank.sender_address = "  ";

  for (const MailConfig& config : {defaults, sender_only, server_only, blank}) {
    try {
      send_mail(config, notification_mail(WATCH));
      FAIL() << "sent with " << config.sender_address << " / " << config.smtp_server;
    } catch (const InvalidInput& e) {
      EXPECT_NE(std::string(e.what()).find("faehre_mail_config.json"), std::string::npos)
          << e.what();
    }
  }
  // A fresh installation: the created defaults are placeholders too.
  try {
    send_scan_warning_email("a@example.org", "Betreff", "Text");
    FAIL() << "sent with the created defaults";
  } catch (const InvalidInput& e) {
    EXPECT_NE(std::string(e.what()).find("faehre_mail_config.json"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(std::filesystem::exists(paths::MAIL_CONFIG_PATH()));
}

TEST_F(SmtpTest, InvalidAddressesAreRefused) {
  MailConfig config = config_for(closed_port());
  for (const char* recipient : {"", "ohne-at", "a@b.c\r\nBcc: x@y.z", "<a@b.c>", "ä@b.c"}) {
    EXPECT_THROW(send_mail(config, MailMessage{recipient, "Betreff", "Text"}), InvalidInput)
        << recipient;
  }
  config.smtp_server = "localhost/evil";
  EXPECT_THROW(send_mail(config, MailMessage{"a@example.org", "Betreff", "Text"}), InvalidInput);
}

}  // namespace
}  // namespace faehre
