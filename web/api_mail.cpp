// The notification mailbox: its settings, its login in the credential store,
// and a test mail through exactly the path the background check takes.

#include <chrono>
#include <filesystem>
#include <string>

#include "base/timestamps.h"
#include "core/account_credentials.h"
#include "core/credentials.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/text.h"
#include "watch/mail_config.h"
#include "watch/notification_mail.h"
#include "web/api_routes.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

// Three handlers read, save and test the mailbox, whose state is split in two: sender, server,
// port and credential target live in the mail configuration, user name and password in the
// credential store under that target. Reading and saving both answer through the same summary,
// which reports whether a password exists but not the password itself. Saving checks the whole
// request before it writes anything, and the test takes its recipient from the booking account,
// not from the mailbox.
inline constexpr const char* TEST_MAIL_SUBJECT = "Kojenwacht: Test-E-Mail";

// The stored mailbox, or the defaults while none is stored.
MailConfig stored_mail_config() { return existing_mail_config().value_or(MailConfig{}); }

// Refuses empty text, ASCII control characters, spaces and DEL, so line breaks cannot get into an
// address or server name. The cast matters where char is signed: without it the UTF-8 bytes of "ü"
// would be negative and count as control characters.
bool plain_text(const std::string& value) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return !value.empty();
}

// A placeholder configuration shows blank sender and server, while port and credential target are
// still reported. "configured" needs both real settings and a non-empty stored password.
ordered_json mail_settings(const MailConfig& mail) {
  const bool placeholder = mail_config_is_placeholder(mail);
  std::string username;
  bool password_saved = false;
  try {
    const auto [user, password] = credential_values(mail.smtp_credential_target);
    username = user;
    password_saved = !password.empty();
  } catch (const std::exception&) {
    // An unreachable store shows as nothing stored; saving says why.
  }
  return {{"configured", !placeholder && password_saved},
          {"sender_address", placeholder ? "" : mail.sender_address},
          {"smtp_server", placeholder ? "" : mail.smtp_server},
          {"smtp_port", mail.smtp_port},
          {"smtp_username", username},
          {"password_saved", password_saved},
          {"credential_target", mail.smtp_credential_target}};
}

// The booking account receives the notifications; the test goes there too.
std::string notification_recipient() {
  const std::string user =
      casefold_ascii(trim(credential_username(load_config().booking_credential_target)));
  // Thrown before the test route composes or sends anything.
  if (user.empty()) {
    throw InvalidInput(
        "Kein Empfänger: Für das Buchungskonto ist kein Benutzername gespeichert; an diese "
        "Adresse gehen die Benachrichtigungen.");
  }
  return user;
}

}  // namespace

RouteResult mail_settings_route(const RouteRequest&) {
  return {200, mail_settings(stored_mail_config())};
}

RouteResult mail_settings_save_route(const RouteRequest& request) {
  const ordered_json& body = request.body;
  MailConfig mail = stored_mail_config();
  const std::string sender = trim(text_value(body, "sender_address"));
  const std::string server = trim(text_value(body, "smtp_server"));
  const std::string username = trim(text_value(body, "smtp_username"));
  // Unlike the other fields the password is not trimmed, since spaces may belong to it.
  const Secret password = text_value(body, "smtp_password");
  // plain_text() runs first and rules out empty text, on which front() and back() would be
  // undefined. "a@b" passes; "@b" and "a@" do not.
  if (!plain_text(sender) || sender.find('@') == std::string::npos || sender.front() == '@' ||
      sender.back() == '@') {
    throw InvalidField("sender_address",
                       "Die Absenderadresse muss eine E-Mail-Adresse wie name@example.org sein.");
  }
  if (!plain_text(server) || server.ends_with(".invalid")) {
    throw InvalidField("smtp_server", "Bitte den Rechnernamen des SMTP-Servers eintragen.");
  }
  std::optional<int> port;
  try {
    // Text that is no whole number is treated like a missing port and gets the default. Numbers
    // still meet the range check: 0 and 70000 are refused.
    port = whole_number_value(body, "smtp_port");
  } catch (const InvalidInput&) {
  }
  if (!port) port = DEFAULT_SMTP_PORT;
  if (*port < 1 || *port > 65535) {
    throw InvalidField("smtp_port", "Der SMTP-Port muss zwischen 1 und 65535 liegen.");
  }
  if (!plain_text(username)) {
    throw InvalidField("smtp_username", "Bitte den Benutzernamen des Postfachs eintragen.");
  }
  const std::string stored_user = credential_username(mail.smtp_credential_target);
  // An empty password means keeping the stored one, which is possible only while the user name
  // stays the same.
  if (password.empty() && username != stored_user) {
    throw InvalidField("smtp_password",
                       "Zum geänderten Benutzernamen des Postfachs muss das Kennwort eingegeben "
                       "werden.");
  }
  // The login first: a file that names a mailbox without one helps nobody.
  if (!password.empty()) {
    write_generic_credential(mail.smtp_credential_target, username, password);
  }
  // Only these three fields change; the credential target and anything else in the stored
  // configuration carry over.
  mail.sender_address = sender;
  mail.smtp_server = server;
  mail.smtp_port = *port;
  save_mail_config(mail);
  // The summary reads the credential store again, so the answer shows what is stored, not what was
  // sent.
  return {200, mail_settings(mail)};
}

RouteResult mail_test_route(const RouteRequest&) {
  const std::string recipient = notification_recipient();
  // A real notification, shown inside the test, from the same composer.
  const auto example_day =
      std::chrono::floor<std::chrono::days>(system_clock().now() + std::chrono::days(3));
  // The sample trip lies three days ahead, counted in UTC days: on 10 May it names 13 May.
  const MailMessage example = notification_mail({{"email_address", recipient},
                                                 {"travel_date", iso_day(Day{example_day})},
                                                 {"departure_time", "14:30"},
                                                 {"origin", "DEDAG"},
                                                 {"destination", "DEWYK"}});
  MailMessage test{recipient, TEST_MAIL_SUBJECT,
                   "Diese Test-E-Mail kommt von Kojenwacht auf Ihrem Rechner: Der Mailversand "
                   "funktioniert.\n"
                   "\n"
                   "Wird eine vorgemerkte, ausgebuchte Fahrt wieder frei, erhalten Sie eine "
                   "Nachricht wie diese (Beispiel):\n"
                   "\n"
                   "Betreff: " +
                       example.subject + "\n\n" + example.body + "\n"};
  // An exception from sending leaves the route here, so "sent" is reported only after send() has
  // returned.
  default_mail_sender().send(load_mail_config(), test);
  return {200, {{"sent", true}, {"recipient", recipient}, {"subject", TEST_MAIL_SUBJECT}}};
}

}  // namespace faehre::web
