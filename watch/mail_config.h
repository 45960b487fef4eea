#pragma once
// The mail configuration faehre_mail_config.json: which mailbox sends the
// notifications and which credential holds its login. The password itself
// lives only in the credential store.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/paths.h"

namespace faehre {

// Placeholders, not a real mailbox: an installation must enter its own sender
// and server before anything is sent (".invalid" never resolves).
inline constexpr const char* DEFAULT_SENDER_ADDRESS = "kojenwacht@absender-eintragen.invalid";
inline constexpr const char* DEFAULT_SMTP_SERVER = "smtp.server-eintragen.invalid";
inline constexpr int DEFAULT_SMTP_PORT = 465;
inline constexpr const char* DEFAULT_SMTP_CREDENTIAL_TARGET = "Tidora-Mail-SMTP";
inline constexpr const char* MAIL_CONFIG_FILE_NAME = "faehre_mail_config.json";

struct MailConfig {
  std::string sender_address = DEFAULT_SENDER_ADDRESS;
  std::string smtp_server = DEFAULT_SMTP_SERVER;
  int smtp_port = DEFAULT_SMTP_PORT;
  std::string smtp_credential_target = DEFAULT_SMTP_CREDENTIAL_TARGET;
  // Keys of the file this program does not know, kept in file order.
  nlohmann::ordered_json other_keys = nlohmann::ordered_json::object();

  bool operator==(const MailConfig&) const = default;
};

// The four known keys in file order, then the kept ones.
void to_json(nlohmann::ordered_json& j, const MailConfig& config);

// Defaults first, every key of the file over them. A missing file is created
// with the defaults; a file that is not JSON or holds no object, or a known
// key of the wrong type, fails with InvalidInput naming the file.
MailConfig load_mail_config(const std::filesystem::path& path = paths::MAIL_CONFIG_PATH());

// The stored configuration, or nothing while there is no file; unlike
// load_mail_config it never creates one (reading the state must not write).
std::optional<MailConfig> existing_mail_config(
    const std::filesystem::path& path = paths::MAIL_CONFIG_PATH());

// Writes the four known keys and the kept ones, atomically (no secret is in it).
void save_mail_config(const MailConfig& config,
                      const std::filesystem::path& path = paths::MAIL_CONFIG_PATH());

// Whether sender and server are still the placeholders a first run wrote.
bool mail_config_is_placeholder(const MailConfig& config);

}  // namespace faehre
