/*
 * Builds notification mails as complete message text and sends them over SMTP with libcurl.
 * send_mail is the centre: it checks the settings and the recipient, reads the login from the
 * credential store, has compose_mail produce headers and a quoted-printable body, and passes the
 * result to transfer. transfer relies on those checks, because it puts server and addresses into
 * the URL and the SMTP commands as they are. Failures in transfer come out as TransportError,
 * while incomplete or malformed settings fail earlier as InvalidInput. SmtpMailSender wraps
 * send_mail, so callers can be given another MailSender.
 */
#include "watch/notification_mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string_view>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/credentials.h"
#include "core/curl_tls.h"
#include "core/harbors.h"
#include "core/random_id.h"
#include "core/signature.h"
#include "core/text.h"
#include "platform/platform_words.h"

namespace faehre {
namespace {

constexpr const char* CRLF = "\r\n";
constexpr const char* PREPARE_FAILURE = "Der Mailversand konnte nicht vorbereitet werden.";

// Missing keys and null become "", strings come without quotes, and anything else comes as JSON
// text, so 12 gives "12". The mail therefore shows a blank instead of failing when a watch lacks a
// field.
std::string field_text(const nlohmann::ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// ---------------------------------------------------------------- message

// One line of header text: line breaks and other control characters would
// end the header early, so they become blanks.
std::string header_line_text(std::string_view text) {
  // Works on a copy, one byte for one byte: "A\r\nBcc: x" becomes "A  Bcc: x" and stays a single
  // header. Bytes from 0x80 up pass unchanged, so UTF-8 survives for encoded_words.
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  });
}

// RFC 2047 "B" words of at most 75 characters, split only between UTF-8
// sequences, folded onto continuation lines.
std::string encoded_words(std::string_view text) {
  // 42 is a multiple of 3, so a full chunk gives 56 Base64 characters without padding.
  constexpr std::size_t MAX_CHUNK =
      42;  // 56 Base64 characters + 12 of framing: 77 with "Subject: "
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(pos + MAX_CHUNK, text.size());
    // Steps back while the next chunk would begin with a UTF-8 continuation byte. With one ASCII
    // letter followed by two-byte umlauts, byte 42 is the second half of an umlaut, so the chunk
    // ends at 41 and the umlaut moves whole into the next word.
    while (end < text.size() && end > pos &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    // Reached only when the whole chunk is continuation bytes; without it pos would not advance
    // and the loop would never end.
    if (end == pos) end = std::min(pos + MAX_CHUNK, text.size());
    // The blank after the line break marks a continuation line; without it the next word would be
    // read as a new header. Decoders drop this break between two encoded words, so the subject
    // gains no blank.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?B?" + base64_encode(text.substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

std::string subject_header(std::string_view subject) {
  // Control characters go first, so a subject with a tab can still count as plain ASCII. The limit
  // of 68 plus the 9 characters of "Subject: " gives a line of 77. An empty subject passes as
  // plain.
  const std::string text = header_line_text(subject);
  // Short ASCII goes as it is; anything else, or text that merely looks like
  // an encoded word, is encoded.
  if (plain_ascii(text) && text.find("=?") == std::string::npos && text.size() <= 68) {
    return "Subject: " + text;
  }
  return "Subject: " + encoded_words(to_valid_utf8(text));
}

// Uses the low four bits only, so a whole byte can be passed: 0xC3 gives '3', and 0xC3 shifted
// right by four gives 'C'.
char hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// Quoted-printable (RFC 2045) of one line without its line end.
std::string quoted_printable_line(std::string_view line) {
  constexpr std::size_t MAX_LINE = 76;
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    // A blank or tab at the end of a line is written as =20 or =09, because mail servers may strip
    // trailing white space.
    const bool last = i + 1 == line.size();
    std::string token;
    if ((byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last)) {
      token.assign(1, static_cast<char>(byte));
    } else {
      // The "=" itself is escaped too, as =3D, or a decoder would take it for the start of an
      // escape. An "ü" in UTF-8 becomes =C3=BC.
      token = {'=', hex_digit(byte >> 4U), hex_digit(byte)};
    }
    // Room for the "=" of a soft break must stay on every line.
    if (column + token.size() > MAX_LINE - 1) {
      // The test runs before a token is added, so an escape is never cut in two. At column 72 a
      // three-character escape still fits and fills the line to 75; at 73 it moves to the next
      // line. The "=" then brings a line to 76 at most.
      out += "=\r\n";
      column = 0;
    }
    out += token;
    column += token.size();
  }
  return out;
}

std::string quoted_printable_body(std::string_view body) {
  std::string text(body);
  // One line-end convention in: CRLF and lone CR count as LF.
  std::string normalised;
  normalised.reserve(text.size());
  // "a\r\nb\rc" becomes "a\nb\nc": the LF after a CR is skipped, so a CRLF does not count as two
  // line ends.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalised += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalised += text[i];
    }
  }
  std::string out;
  std::size_t start = 0;
  // The piece after the last LF is handled as well, even when it is empty. "Hallo" becomes
  // "Hallo=" with a CRLF, while "Hallo\n" becomes "Hallo" with a CRLF and nothing after it. An
  // empty body gives empty text.
  for (;;) {
    const std::size_t end = normalised.find('\n', start);
    const std::string_view line =
        std::string_view(normalised).substr(start, end == std::string::npos ? end : end - start);
    out += quoted_printable_line(line);
    if (end == std::string::npos) {
      // A soft break ends the wire text with CRLF while the decoded body keeps
      // its last line without a line end.
      if (!line.empty()) out += "=\r\n";
      break;
    }
    out += CRLF;
    start = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------- checks

std::string config_hint() {
  return std::string(" Bitte in der Datei ") + MAIL_CONFIG_FILE_NAME +
         " im Programmordner eintragen.";
}

// Plain ASCII addresses only: without SMTPUTF8 nothing else can be delivered,
// and no character may break out of an SMTP command or a header.
bool valid_address(std::string_view address) {
  // Needs something on both sides of the last "@"; domain_of later cuts at that same place.
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  return std::all_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && c != '<' && c != '>' && c != '(' && c != ')' && c != ',' &&
           c != ';' && c != '"' && c != '\\';
  });
}

bool valid_host(std::string_view host) {
  // 253 characters is the longest DNS name. An IPv6 address is entered without brackets, since "["
  // is refused here; transfer adds them for the URL.
  if (host.empty() || host.size() > 253) return false;
  const bool ipv6 = host.find(':') != std::string_view::npos;
  return std::all_of(host.begin(), host.end(), [ipv6](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || (ipv6 && c == ':');
  });
}

// Expects an address that has passed valid_address. Without an "@" the position wraps round to 0
// and the whole text comes back.
std::string domain_of(const std::string& address) { return address.substr(address.rfind('@') + 1); }

// ---------------------------------------------------------------- SMTP

// Removes every occurrence of the secret, should a server have echoed it.
std::string without(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
    text.replace(pos, secret.size(), "***");
  }
  return text;
}

// The user reads a German sentence; libcurl's own words travel nested, so the
// log and the error report still have them.
std::string transfer_failure_text(CURLcode rc, const std::string& server, const std::string& place,
                                  const std::string& target) {
  // Codes without a sentence of their own get the general one at the end; the exact cause is still
  // in the nested exception. An unknown host is named without its port, which plays no part in the
  // name lookup.
  switch (rc) {
    case CURLE_LOGIN_DENIED:
      return "Der SMTP-Server " + place +
             " hat die Anmeldung abgelehnt. Bitte Benutzername und Kennwort der "
             "Anmeldeinformation „" +
             target + "“ prüfen.";
    case CURLE_OPERATION_TIMEDOUT:
      return "Zeitüberschreitung: Der SMTP-Server " + place + " hat nicht innerhalb von " +
             std::to_string(SMTP_TIMEOUT.count()) + " Sekunden geantwortet.";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Der SMTP-Server " + server + " ist unbekannt. Bitte den Rechnernamen prüfen.";
    case CURLE_COULDNT_CONNECT:
      return "Der SMTP-Server " + place + " ist nicht erreichbar. Bitte Server und Port prüfen.";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "Das Zertifikat des SMTP-Servers " + place +
             " ist nicht vertrauenswürdig oder gehört nicht zu diesem Namen.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return "Die TLS-Verbindung zum SMTP-Server " + place +
             " ist fehlgeschlagen. Der Server muss TLS vom ersten Byte an sprechen (Port 465).";
    default:
      return "Der Mailversand über den SMTP-Server " + place + " ist fehlgeschlagen.";
  }
}

[[noreturn]] void raise_transfer_failure(CURLcode rc, const char* error_buffer,
                                         const std::string& server, int port,
                                         const std::string& target, const Secret& password) {
  const std::string place = server + ":" + std::to_string(port);
  // The password is taken out of libcurl's text before that text goes into an exception, because
  // exception texts end up in logs.
  const std::string detail = without(curl_failure_text(rc, error_buffer), password.view());
  try {
    // Thrown only to be caught at once: std::throw_with_nested attaches the exception being
    // handled, so outside a catch block the technical detail would be lost.
    throw TransportError("SMTP " + place + ": " + detail);
  } catch (...) {
    std::throw_with_nested(TransportError(transfer_failure_text(rc, server, place, target)));
  }
}

void transfer(const std::string& server, int port, const std::string& sender,
              const std::string& recipient, const std::string& text, const std::string& username,
              const Secret& password, const std::string& target) {
  if (!curl_library_ready()) {
    throw TransportError("Die Mail-Bibliothek konnte nicht gestartet werden.");
  }
  const CurlHandle handle(curl_api::easy_init());
  if (!handle) throw TransportError(PREPARE_FAILURE);
  const CurlOptions set{handle.get(), PREPARE_FAILURE};

  const bool ipv6 = server.find(':') != std::string::npos;
  const std::string url =
      "smtps://" + (ipv6 ? "[" + server + "]" : server) + ":" + std::to_string(port);
  CurlList recipients{"Kein Speicher für den Mailversand."};
  recipients.add("<" + recipient + ">");
  CurlSource source{text};
  std::string ca_file;
  // libcurl copies string options, so temporaries will do for those, but it keeps mere pointers to
  // this buffer, the recipient list and the source. They must stay alive while the transfer runs.
  // The buffer starts out zeroed, so it reads as empty text if libcurl writes nothing.
  char error[CURL_ERROR_SIZE] = {};

  set(CURLOPT_URL, url.c_str());
  // TLS from the first byte; nothing may fall back to plain SMTP.
  set(CURLOPT_PROTOCOLS_STR, "smtps");
  set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  set.verified_transfer(ca_file);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(SMTP_TIMEOUT.count() * 1000));
  set(CURLOPT_ERRORBUFFER, error);
  set(CURLOPT_USERNAME, username.c_str());
  set(CURLOPT_PASSWORD, password.c_str());
  // The mechanisms we accept; libcurl takes the first the server offers in
  // the order CRAM-MD5, PLAIN, LOGIN.
  set(CURLOPT_LOGIN_OPTIONS, "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN");
  set(CURLOPT_MAIL_FROM, ("<" + sender + ">").c_str());
  set(CURLOPT_MAIL_RCPT, recipients.get());
  set(CURLOPT_UPLOAD, 1L);
  set(CURLOPT_READFUNCTION, read_curl_source);
  set(CURLOPT_READDATA, &source);
  set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));

  // Blocks the calling thread until the mail is handed over, fails or reaches the timeout.
  const CURLcode rc = curl_api::easy_perform(handle.get());
  // libcurl keeps its own copy until the handle goes; drop it now.
  curl_api::easy_setopt(handle.get(), CURLOPT_PASSWORD, "");
  // Judged only after the password option has been overwritten, so that happens after a failed
  // transfer too.
  if (rc != CURLE_OK) raise_transfer_failure(rc, error, server, port, target, password);
}

class SmtpMailSender : public MailSender {
 public:
  void send(const MailConfig& config, const MailMessage& message) override {
    send_mail(config, message);
  }
};

}  // namespace

MailMessage notification_mail(const nlohmann::ordered_json& watch) {
  const std::string route =
      route_label(field_text(watch, "origin"), field_text(watch, "destination"));
  MailMessage mail;
  // The same trimming and lower-casing as in send_mail, so the message already carries the address
  // that will be used, whichever MailSender takes it.
  mail.recipient = casefold_ascii(trim(field_text(watch, "email_address")));
  mail.subject = "Kojenwacht jetzt buchbar: " + route;
  mail.body =
      "Ihre vorgemerkte Kojenwacht kann laut der gerade ausgeführten Fahrplanprüfung jetzt wieder "
      "mit einem Kfz gebucht werden.\n"
      "\n"
      "Datum: " +
      field_text(watch, "travel_date") +
      "\n"
      "Abfahrt: " +
      field_text(watch, "departure_time") +
      " Uhr\n"
      "Verbindung: " +
      route +
      "\n"
      "\n"
      "Bitte handeln Sie schnell: Die Verfügbarkeit kann sich jederzeit wieder ändern. Diese "
      "Nachricht ist keine Buchung und keine Reservierung; die Buchung müssen Sie selbst beim "
      "Fähranbieter abschließen.";
  return mail;
}

std::string compose_mail(const std::string& sender, const MailMessage& message,
                         std::chrono::system_clock::time_point date,
                         const std::string& message_id) {
  // Date and Message-ID are parameters, so the same input gives the same text. Values from outside
  // pass through header_line_text or subject_header, because a line break in one of them would
  // start a new header.
  std::string text;
  const auto header = [&text](const std::string& line) { text += line + CRLF; };
  header("Date: " + rfc5322_date(date));
  header("From: " + header_line_text(sender));
  header("To: " + header_line_text(message.recipient));
  header(subject_header(message.subject));
  header("Message-ID: <" + header_line_text(message_id) + ">");
  // Keeps vacation responders from answering a machine.
  header("Auto-Submitted: auto-generated");
  header("MIME-Version: 1.0");
  header("Content-Type: text/plain; charset=utf-8");
  header("Content-Transfer-Encoding: quoted-printable");
  // The empty line ends the headers; without it the body would be read as more of them.
  text += CRLF;
  text += quoted_printable_body(to_valid_utf8(message.body));
  return text;
}

MailSender& default_mail_sender() {
  // Created on the first call and kept until the program ends, so callers may hold on to the
  // reference. It has no state of its own.
  static SmtpMailSender sender;
  return sender;
}

void send_mail(const MailConfig& config, const MailMessage& message,
               platform::CredentialStore& store) {
  const std::string sender = trim(config.sender_address);
  const std::string server = trim(config.smtp_server);
  // Compares with the exact default after trimming; mail_config_is_placeholder is wider and takes
  // any value ending in ".invalid".
  const bool no_sender = sender.empty() || sender == DEFAULT_SENDER_ADDRESS;
  const bool no_server = server.empty() || server == DEFAULT_SMTP_SERVER;
  if (no_sender || no_server) {
    const std::string missing =
        no_sender && no_server ? "Absenderadresse (sender_address) und SMTP-Server (smtp_server)"
        : no_sender            ? "Absenderadresse (sender_address)"
                               : "SMTP-Server (smtp_server)";
    throw InvalidInput("Der Mailversand ist noch nicht eingerichtet: " + missing +
                       " des eigenen Postfachs " + (no_sender && no_server ? "fehlen" : "fehlt") +
                       "." + config_hint());
  }
  if (!valid_address(sender)) {
    throw InvalidInput("Die Absenderadresse „" + sender + "“ ist ungültig." + config_hint());
  }
  if (!valid_host(server)) {
    throw InvalidInput("Der SMTP-Server „" + server + "“ ist kein gültiger Rechnername." +
                       config_hint());
  }
  if (config.smtp_port < 1 || config.smtp_port > 65535) {
    throw InvalidInput("Der SMTP-Port " + std::to_string(config.smtp_port) + " ist ungültig." +
                       config_hint());
  }
  // Normalised here again because a message need not come from notification_mail;
  // send_scan_warning_email passes its recipient on as given.
  const std::string recipient = casefold_ascii(trim(message.recipient));
  if (!valid_address(recipient)) {
    throw InvalidInput("Die Empfängeradresse „" + header_line_text(recipient) + "“ ist ungültig.");
  }
  const std::string& target = config.smtp_credential_target;

  std::pair<std::string, Secret> login;
  try {
    login = read_generic_credential(target, store);
  } catch (const PlatformError& e) {
    // Only a missing credential gets the sentence naming the entry; other store failures keep
    // their own code and text.
    if (e.code() != PlatformError::NOT_FOUND) throw;
    throw PlatformError(PlatformError::NOT_FOUND, "Die Anmeldeinformation „" + target +
                                                      "“ für den Mailversand fehlt " +
                                                      platform_words().in_credential_store + ".");
  }
  if (login.first.empty()) {
    throw InvalidInput("Die Anmeldeinformation „" + target +
                       "“ für den Mailversand enthält keinen Benutzernamen.");
  }

  // The message is const, so a copy takes the normalised recipient. The To header and the SMTP
  // recipient are then the same address.
  MailMessage outgoing = message;
  outgoing.recipient = recipient;
  const std::string text = compose_mail(sender, outgoing, system_clock().now(),
                                        random_hex(16) + "@" + domain_of(sender));
  // Takes the trimmed sender and server that were checked above, not the raw values in config.
  transfer(server, config.smtp_port, sender, recipient, text, login.first, login.second, target);
}

void send_scan_warning_email(const std::string& recipient, const std::string& subject,
                             const std::string& body, MailSender& sender) {
  // Reads the configuration anew on each call, so edits to the file count at once. If the file is
  // missing, load_mail_config creates it with placeholders, which send_mail then refuses with
  // InvalidInput.
  sender.send(load_mail_config(), MailMessage{recipient, subject, body});
}

}  // namespace faehre
