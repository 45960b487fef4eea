#pragma once
// What a settings page does with the notification channels, for every front
// end alike: show them, save a choice (the secret into the credential store,
// the rest into faehre_mail_config.json) and send a test through exactly the
// functions the background check sends with.

#include <filesystem>
#include <string>
#include <utility>

#include "base/errors.h"
#include "core/paths.h"
#include "platform/secret.h"
#include "watch/notification_channels.h"

namespace faehre {

inline constexpr const char* CHANNEL_TEST_TITLE = "Kojenwacht: Test-Nachricht";

// A refused choice, naming the input at fault ("server", "topic", "token", "url").
class ChannelFieldError : public InvalidInput {
 public:
  ChannelFieldError(std::string field, const std::string& message)
      : InvalidInput(message), field_(std::move(field)) {}
  const std::string& field() const noexcept { return field_; }

 private:
  std::string field_;
};

struct ChannelView {
  ChannelSettings settings;
  bool ntfy_token_saved = false;
  bool ntfy_ready = false;
  std::string webhook_url;  // masked after the host; "" when none is stored
  bool webhook_url_saved = false;
  bool webhook_ready = false;
};

// The stored channels (defaults while the file does not exist; it is not created).
ChannelView channel_view(const std::filesystem::path& mail_path = paths::MAIL_CONFIG_PATH());

struct NtfyChoice {
  bool enabled = false;
  std::string server;  // empty: the default server
  std::string topic;
  Secret token;  // empty: keep the stored one
  bool forget_token = false;
};

struct WebhookChoice {
  bool enabled = false;
  std::string url;  // empty: keep the stored one
};

ChannelView save_ntfy_choice(const NtfyChoice& choice,
                             const std::filesystem::path& mail_path = paths::MAIL_CONFIG_PATH());
ChannelView save_webhook_choice(const WebhookChoice& choice,
                                const std::filesystem::path& mail_path = paths::MAIL_CONFIG_PATH());

// Where a test went, as shown after "gesendet an".
struct ChannelTestResult {
  std::string to;
};

// One test with the stored settings, on or off; failures as the sending says.
ChannelTestResult test_ntfy(const std::filesystem::path& mail_path = paths::MAIL_CONFIG_PATH());
ChannelTestResult test_webhook(const std::filesystem::path& mail_path = paths::MAIL_CONFIG_PATH());

}  // namespace faehre
