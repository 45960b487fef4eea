#pragma once
// The SMTP test peer sim/smtp_server.py (python3-aiosmtpd): implicit TLS on
// an ephemeral loopback port, AUTH required, every received message written
// as a JSON record into a folder. Started as a child process for one test and
// stopped again when the object goes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/fd.h"

namespace faehre::testing {

struct SmtpPeerOptions {
  std::filesystem::path script;  // sim/smtp_server.py
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::filesystem::path folder;  // for the received mails and the peer's stderr
  std::string username;          // the one accepted login
  std::string password;
  std::string mechanisms = "CRAM-MD5,PLAIN,LOGIN";  // offered in EHLO
  bool refuse_logins = false;
};

class SmtpPeer {
 public:
  // Returns once the peer has printed its ready line; throws when it does
  // not within 20 seconds.
  explicit SmtpPeer(SmtpPeerOptions options);
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int port() const { return port_; }

  // The records of the received messages in arrival order: mail_from,
  // rcpt_tos, mechanism, login, raw, subject, body, headers.
  std::vector<nlohmann::json> messages() const;

 private:
  SmtpPeerOptions options_;
  std::filesystem::path mail_folder_;
  pid_t pid_ = -1;
  platform::Fd stdin_fd_;
  int port_ = 0;
};

}  // namespace faehre::testing
