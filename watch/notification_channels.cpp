/*
 * Reads the push and webhook settings out of the mail configuration's kept keys, checks them and
 * sends notifications through the two channels. The send functions check address and topic
 * themselves and throw on failure, while the ready functions run the same address check and answer
 * with a bool. Both channels end in post_to_channel, each with its own JSON body. notify_channels
 * sits on top: it turns exceptions into log lines and counts, so a failure in one channel cannot
 * reach the other or the caller.
 */
#include "watch/notification_channels.h"

#include <algorithm>
#include <cctype>

#include "base/errors.h"
#include "core/credentials.h"
#include "core/gateway_endpoints.h"
#include "core/harbors.h"
#include "core/text.h"
#include "platform/platform_words.h"
#include "support/logging.h"
#include "watch/worker.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// Gives display text for whatever the record holds: a missing key or null becomes "", a string
// comes without quotes, and other values come as JSON text, so 7 gives "7" and true gives "true".
std::string field_text(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string wrong_type(const char* key, const char* kind) {
  return std::string("Die Mail-Konfigurationsdatei enthält für ") + key + " " + kind + ".";
}

// A missing key and null both mean "not set" and give the fallback. There is no conversion: 1 or
// "true" in the file is refused, so a typing mistake cannot silently switch a channel on or off.
bool flag(const ordered_json& keys, const char* key, bool fallback) {
  const auto it = keys.find(key);
  if (it == keys.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw InvalidInput(wrong_type(key, "keinen Wahrheitswert (true/false)"));
  return it->get<bool>();
}

// The fallback stands in only for a missing key or null; an empty string in the file stays empty.
std::string text(const ordered_json& keys, const char* key, const std::string& fallback) {
  const auto it = keys.find(key);
  if (it == keys.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw InvalidInput(wrong_type(key, "keinen Text"));
  return it->get<std::string>();
}

std::string without_trailing_slashes(std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

// Server and topic are trimmed because users type them; the credential targets are taken exactly
// as stored, since they are looked up by name. Only types are checked here, so an unusable server
// or topic comes through and is caught by ntfy_ready or send_ntfy.
ChannelSettings channel_settings(const MailConfig& mail) {
  const ordered_json& k = mail.other_keys;
  ChannelSettings c;
  c.ntfy.enabled = flag(k, "ntfy_enabled", false);
  c.ntfy.server = trim(text(k, "ntfy_server", DEFAULT_NTFY_SERVER));
  c.ntfy.topic = trim(text(k, "ntfy_topic", ""));
  c.ntfy.token_target = text(k, "ntfy_token_target", DEFAULT_NTFY_TOKEN_TARGET);
  c.webhook.enabled = flag(k, "webhook_enabled", false);
  c.webhook.url_target = text(k, "webhook_url_target", DEFAULT_WEBHOOK_TARGET);
  return c;
}

// Changes only the configuration in memory; the caller has to save it. Existing keys keep their
// place in the file order, new ones go to the end, and unrelated kept keys stay untouched.
void set_channel_settings(MailConfig& mail, const ChannelSettings& c) {
  ordered_json& k = mail.other_keys;
  k["ntfy_enabled"] = c.ntfy.enabled;
  k["ntfy_server"] = c.ntfy.server;
  k["ntfy_topic"] = c.ntfy.topic;
  k["ntfy_token_target"] = c.ntfy.token_target;
  k["webhook_enabled"] = c.webhook.enabled;
  k["webhook_url_target"] = c.webhook.url_target;
}

// Goes from coarse to fine: an address without a host gets the message about the form before the
// scheme is judged. Only the scheme message quotes the address, and only masked, because a
// webhook's path can be its secret.
void check_channel_address(const std::string& url, const std::string& what) {
  if (url_host(url).empty()) {
    throw InvalidInput(what + " ist keine Adresse der Form https://rechner/….");
  }
  if (!is_https_or_loopback_http(url)) {
    throw InvalidInput(what + " " + masked_url(url) +
                       " ist nicht zulässig: erlaubt sind nur https://-Adressen, http:// nur für "
                       "127.0.0.1, localhost oder [::1].");
  }
  if (std::any_of(url.begin(), url.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return byte <= 0x20 || byte == 0x7F;
      })) {
    throw InvalidInput(what + " enthält Leer- oder Steuerzeichen.");
  }
}

// The cast matters: std::isalnum is undefined for negative values, which a plain char above 0x7F
// can have.
bool valid_ntfy_topic(const std::string& topic) {
  return !topic.empty() && topic.size() <= 64 &&
         std::all_of(topic.begin(), topic.end(), [](char ch) {
           return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '_';
         });
}

// Looks at the settings only: neither the network nor the credential store is asked, so a missing
// token does not matter here.
bool ntfy_ready(const NtfySettings& ntfy) {
  if (!ntfy.enabled || !valid_ntfy_topic(ntfy.topic)) return false;
  try {
    check_channel_address(ntfy.server, "Der ntfy-Server");
    return true;
  } catch (const InvalidInput&) {
    return false;
  }
}

std::string stored_webhook_url(const WebhookSettings& webhook, platform::CredentialStore& store) {
  try {
    return std::string(read_generic_credential(webhook.url_target, store).second.view());
  } catch (const PlatformError& e) {
    // Only "not found" means that no address is stored; a store that fails in another way must not
    // look like an empty one.
    if (e.code() != PlatformError::NOT_FOUND) throw;
    return "";
  }
}

// An address that is not stored comes back as "" and fails the address check. Unlike in
// ntfy_ready, every Error counts as not ready, so an unreadable store gives false here but an
// exception in send_webhook.
bool webhook_ready(const WebhookSettings& webhook, platform::CredentialStore& store) {
  if (!webhook.enabled) return false;
  try {
    check_channel_address(stored_webhook_url(webhook, store), "Der Webhook");
    return true;
  } catch (const Error&) {
    return false;
  }
}

ordered_json webhook_document(const ordered_json& watch, const MailMessage& message) {
  // A list made up of name and value pairs becomes a JSON object, and ordered_json keeps the
  // fields in this order.
  return {{"route", route_label(field_text(watch, "origin"), field_text(watch, "destination"))},
          {"date", field_text(watch, "travel_date")},
          {"departure", field_text(watch, "departure_time")},
          {"status", field_text(watch, "last_status_code")},
          {"title", message.subject},
          {"text", message.body}};
}

void send_ntfy(const NtfySettings& ntfy, const MailMessage& message,
               std::chrono::milliseconds timeout, platform::CredentialStore& store) {
  check_channel_address(ntfy.server, "Der ntfy-Server");
  if (!valid_ntfy_topic(ntfy.topic)) {
    throw InvalidInput(
        "Für ntfy ist kein gültiges Thema eingetragen (1 bis 64 Buchstaben, Ziffern, - oder _).");
  }
  ChannelPost post;
  try {
    post.bearer_token = read_generic_credential(ntfy.token_target, store).second;
  } catch (const PlatformError& e) {
    // Without a token the topic is open; a store that cannot be read is a failure.
    if (e.code() != PlatformError::NOT_FOUND) throw;
  }
  // Published as JSON to the server's root, so title and text keep their
  // umlauts without header encodings.
  post.url = without_trailing_slashes(ntfy.server) + "/";
  post.content_type = "application/json";
  // dump throws on invalid UTF-8, hence the cleaned title and text; the topic has already passed
  // valid_ntfy_topic.
  post.body = ordered_json{{"topic", ntfy.topic},
                           {"title", to_valid_utf8(message.subject)},
                           {"message", to_valid_utf8(message.body)},
                           {"priority", NTFY_PRIORITY_HIGH}}
                  .dump();
  post.peer = "Der ntfy-Server";
  post_to_channel(post, timeout);
}

void send_webhook(const WebhookSettings& webhook, const ordered_json& document,
                  std::chrono::milliseconds timeout, platform::CredentialStore& store) {
  const std::string url = stored_webhook_url(webhook, store);
  if (url.empty()) {
    throw InvalidInput("Für den Webhook ist keine Adresse " +
                       std::string(platform_words().in_credential_store) + " gespeichert.");
  }
  check_channel_address(url, "Der Webhook");
  ChannelPost post;
  post.url = url;
  post.content_type = "application/json";
  // Invalid UTF-8 is replaced instead of making dump throw, because the document's fields come
  // from the caller unchecked.
  post.body = document.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  post.peer = "Der Webhook-Empfänger";
  post_to_channel(post, timeout);
}

bool notify_channels(const ChannelSettings& channels, const ordered_json& watch,
                     const MailMessage& message, std::int64_t watch_id, ChannelCounts& counts,
                     std::chrono::milliseconds timeout) {
  // Stays false when both channels are off or both fail. The counts are added to, not reset, so
  // one ChannelCounts can run through many watches.
  bool delivered = false;
  const auto failed = [watch_id](const char* channel, const std::exception& e) {
    log(std::string(channel) + " für Vormerkung " + std::to_string(watch_id) +
            " fehlgeschlagen: " + e.what(),
        "WARNING", WORKER_LOG_COMPONENT);
  };
  if (channels.ntfy.enabled) {
    try {
      send_ntfy(channels.ntfy, message, timeout);
      ++counts.ntfy_sent;
      delivered = true;
    } catch (const std::exception& e) {
      ++counts.ntfy_errors;
      failed("ntfy-Push", e);
    }
  }
  if (channels.webhook.enabled) {
    try {
      // The document is built inside the try as well, so a failure while building it counts as a
      // webhook error.
      send_webhook(channels.webhook, webhook_document(watch, message), timeout);
      ++counts.webhook_sent;
      delivered = true;
    } catch (const std::exception& e) {
      ++counts.webhook_errors;
      failed("Webhook", e);
    }
  }
  return delivered;
}

}  // namespace faehre
