#pragma once
// The notification channels beside the mail: a push through an ntfy server
// and a webhook. Both are off until the user turns them on. Their settings
// live as extra keys of faehre_mail_config.json; the ntfy access token and
// the webhook's address (whose path is often its secret) live only in the
// credential store.

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/credential_store.h"
#include "watch/channel_post.h"
#include "watch/mail_config.h"
#include "watch/notification_mail.h"

namespace faehre {

inline constexpr const char* DEFAULT_NTFY_SERVER = "https://ntfy.sh";
inline constexpr const char* DEFAULT_NTFY_TOKEN_TARGET = "Kojenwacht-ntfy-Token";
inline constexpr const char* DEFAULT_WEBHOOK_TARGET = "Kojenwacht-Webhook";
// ntfy's own scale: 4 is "high".
inline constexpr int NTFY_PRIORITY_HIGH = 4;

struct NtfySettings {
  bool enabled = false;
  std::string server = DEFAULT_NTFY_SERVER;
  std::string topic;
  std::string token_target = DEFAULT_NTFY_TOKEN_TARGET;  // optional token
};

struct WebhookSettings {
  bool enabled = false;
  std::string url_target = DEFAULT_WEBHOOK_TARGET;  // the address is the password
};

struct ChannelSettings {
  NtfySettings ntfy;
  WebhookSettings webhook;
};

// From the kept keys of the mail configuration; a channel key of the wrong
// type fails with InvalidInput naming it.
ChannelSettings channel_settings(const MailConfig& mail);

// Writes the channel keys into the mail configuration's kept keys.
void set_channel_settings(MailConfig& mail, const ChannelSettings& channels);

// InvalidInput (naming what is wrong, in German) unless the address is an
// https:// address, or http:// to this computer.
void check_channel_address(const std::string& url, const std::string& what);
// Letters, digits, "-" and "_", 1 to 64 of them, as ntfy allows.
bool valid_ntfy_topic(const std::string& topic);

// On, with a permitted server and a valid topic.
bool ntfy_ready(const NtfySettings& ntfy);
// On, with a permitted address in the credential store.
bool webhook_ready(const WebhookSettings& webhook,
                   platform::CredentialStore& store = platform::default_credential_store());

// The webhook's address, or "" when none is stored.
std::string stored_webhook_url(
    const WebhookSettings& webhook,
    platform::CredentialStore& store = platform::default_credential_store());

// The webhook document for one freed watch: route, date, departure, status,
// then the notification's title and text.
nlohmann::ordered_json webhook_document(const nlohmann::ordered_json& watch,
                                        const MailMessage& message);

// One push: the mail's subject as title, its text as message, priority high.
// Failures as post_to_channel says, settings that are not complete first.
void send_ntfy(const NtfySettings& ntfy, const MailMessage& message,
               std::chrono::milliseconds timeout = CHANNEL_TIMEOUT,
               platform::CredentialStore& store = platform::default_credential_store());

void send_webhook(const WebhookSettings& webhook, const nlohmann::ordered_json& document,
                  std::chrono::milliseconds timeout = CHANNEL_TIMEOUT,
                  platform::CredentialStore& store = platform::default_credential_store());

struct ChannelCounts {
  std::int64_t ntfy_sent = 0;
  std::int64_t ntfy_errors = 0;
  std::int64_t webhook_sent = 0;
  std::int64_t webhook_errors = 0;
};

// Sends the notification of one freed watch through every channel that is
// on; each failure is logged (naming the watch) and counted, and never stops
// the other channel. True when at least one channel delivered.
bool notify_channels(const ChannelSettings& channels, const nlohmann::ordered_json& watch,
                     const MailMessage& message, std::int64_t watch_id, ChannelCounts& counts,
                     std::chrono::milliseconds timeout = CHANNEL_TIMEOUT);

}  // namespace faehre
