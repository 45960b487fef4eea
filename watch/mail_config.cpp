/*
 * Reads the JSON mail configuration file into a MailConfig and writes it back. Loading starts from
 * the defaults and lays each key of the file over them; keys it does not know go into other_keys,
 * and to_json appends them again on saving, so a load followed by a save keeps them. A known key
 * of the wrong type stops the load with InvalidInput.
 */
#include "watch/mail_config.h"

#include "base/errors.h"
#include "core/json_file.h"
#include "platform/files.h"

namespace faehre {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string describe(const fs::path& path) {
  return "Die Mail-Konfigurationsdatei " + path.string();
}

std::string text_value(const ordered_json& value, const char* key, const fs::path& path) {
  if (!value.is_string())
    throw InvalidInput(describe(path) + " enthält für " + key + " keinen Text.");
  return value.get<std::string>();
}

// Works in double so that 465 and 465.0 both give 465, while 465.5 fails the whole-number test. A
// value that is no number becomes -1 and fails the range test, so both kinds share one message.
int port_value(const ordered_json& value, const fs::path& path) {
  double number = 0;
  if (value.is_number_integer()) {
    number = static_cast<double>(value.get<long long>());
  } else if (value.is_number_float()) {
    number = value.get<double>();
  } else {
    number = -1;
  }
  if (number != static_cast<double>(static_cast<long long>(number)) || number < 1 ||
      number > 65535) {
    throw InvalidInput(describe(path) +
                       " enthält für smtp_port keine gültige Portnummer (1 bis 65535).");
  }
  return static_cast<int>(number);
}

}  // namespace

void to_json(ordered_json& j, const MailConfig& config) {
  j = ordered_json{{"sender_address", config.sender_address},
                   {"smtp_server", config.smtp_server},
                   {"smtp_port", config.smtp_port},
                   {"smtp_credential_target", config.smtp_credential_target}};
  // Runs last, so a kept key named like a known one would replace it; load_mail_config never
  // stores such a key.
  for (const auto& [key, value] : config.other_keys.items()) j[key] = value;
}

MailConfig load_mail_config(const fs::path& path) {
  const auto data = load_json_object_file(
      path, [] { return ordered_json(MailConfig{}).dump(2, ' ', false) + "\n"; }, describe(path));

  MailConfig config;
  for (const auto& [key, value] : data->items()) {
    if (key == "sender_address") {
      config.sender_address = text_value(value, "sender_address", path);
    } else if (key == "smtp_server") {
      config.smtp_server = text_value(value, "smtp_server", path);
    } else if (key == "smtp_port") {
      config.smtp_port = port_value(value, path);
    } else if (key == "smtp_credential_target") {
      config.smtp_credential_target = text_value(value, "smtp_credential_target", path);
    } else {
      config.other_keys[key] = value;
    }
  }
  return config;
}

std::optional<MailConfig> existing_mail_config(const fs::path& path) {
  std::error_code ec;
  // With the error code overload a failed lookup does not throw; it counts as no file.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return load_mail_config(path);
}

void save_mail_config(const MailConfig& config, const fs::path& path) {
  // The text is complete before the write starts: if dump throws on invalid UTF-8, the old file
  // stays as it was.
  platform::write_file_atomically(path, ordered_json(config).dump(2, ' ', false) + "\n");
}

bool mail_config_is_placeholder(const MailConfig& config) {
  const auto placeholder = [](const std::string& value) {
    return value.empty() || value.ends_with(".invalid");
  };
  // One of the two is enough, since a mail needs both; any value ending in ".invalid" counts, not
  // just the defaults.
  return placeholder(config.sender_address) || placeholder(config.smtp_server);
}

}  // namespace faehre
