#pragma once
// The notification mail of the background check and the plain mail sending
// that the scan's final warning uses: SMTP with TLS from the first byte, the
// server's certificate and host name verified, the login read from the
// credential store only for the duration of one send.

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/credential_store.h"
#include "watch/mail_config.h"

namespace faehre {

inline constexpr std::chrono::seconds SMTP_TIMEOUT{30};

struct MailMessage {
  std::string recipient;
  std::string subject;
  std::string body;  // UTF-8, lines separated by LF
};

// The mail for one watch whose sailing can take a car again. watch is a row
// of availability_watches keyed by column name; this reads email_address,
// travel_date, departure_time, origin and destination. The recipient comes
// trimmed and in lower case, possibly empty.
MailMessage notification_mail(const nlohmann::ordered_json& watch);

// The message as it goes on the wire (RFC 5322, CRLF line ends): the subject
// as RFC 2047 encoded words where needed, the body UTF-8 in quoted-printable,
// so that it decodes to exactly message.body. No dot-stuffing; that is the
// SMTP layer's job.
std::string compose_mail(const std::string& sender, const MailMessage& message,
                         std::chrono::system_clock::time_point date, const std::string& message_id);

// How mails leave the program; the background check takes one so that its
// tests need no mail server.
class MailSender {
 public:
  virtual ~MailSender() = default;
  // Every failure (configuration, credential, connection, TLS, login,
  // refusal) is thrown with a German message that never contains the password.
  virtual void send(const MailConfig& config, const MailMessage& message) = 0;
};

// SMTP through the process's default credential store.
MailSender& default_mail_sender();

// One mail over SMTP with implicit TLS. Placeholder or missing sender and
// server settings and a missing credential (PlatformError 1168) fail before
// any connection is made.
void send_mail(const MailConfig& config, const MailMessage& message,
               platform::CredentialStore& store = platform::default_credential_store());

// Loads the mail configuration (creating it when missing) and sends one
// plain-text mail; failures go to the caller.
void send_scan_warning_email(const std::string& recipient, const std::string& subject,
                             const std::string& body, MailSender& sender = default_mail_sender());

}  // namespace faehre
