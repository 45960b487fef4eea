// The notification channels beside the mail: their settings, the ntfy token
// and the webhook's address in the credential store, and a test through
// exactly the functions the background check sends with.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/credentials.h"
#include "core/errors.h"
#include "core/gateway_endpoints.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/text.h"
#include "watch/mail_config.h"
#include "watch/notification_channels.h"
#include "watch/notification_mail.h"
#include "web/api_routes.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

inline constexpr const char* TEST_NOTICE_TITLE = "Kojenwacht: Test-Nachricht";

// The stored configuration, or the defaults while none is stored; reading
// never creates the file.
MailConfig stored_mail_config() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(paths::MAIL_CONFIG_PATH(), ec)) return MailConfig{};
  return load_mail_config();
}

bool has_secret(const std::string& target) {
  try {
    return !read_generic_credential(target).second.empty();
  } catch (const std::exception&) {
    return false;
  }
}

ordered_json channels_document(const ChannelSettings& c) {
  std::string webhook_url;
  try {
    webhook_url = stored_webhook_url(c.webhook);
  } catch (const std::exception&) {
    // An unreachable store shows as nothing stored; saving says why.
  }
  return {{"ntfy",
           {{"enabled", c.ntfy.enabled},
            {"server", c.ntfy.server},
            {"topic", c.ntfy.topic},
            {"token_saved", has_secret(c.ntfy.token_target)},
            {"ready", ntfy_ready(c.ntfy)}}},
          {"webhook",
           {{"enabled", c.webhook.enabled},
            {"url", webhook_url.empty() ? "" : masked_url(webhook_url)},
            {"url_saved", !webhook_url.empty()},
            {"ready", webhook_ready(c.webhook)}}}};
}

bool flag_value(const ordered_json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && !is_falsy(*it);
}

// What goes into a header or a stored address: visible ASCII only, so no
// line break can start a header of its own.
bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

void save_channels(MailConfig& mail, const ChannelSettings& channels) {
  set_channel_settings(mail, channels);
  save_mail_config(mail);
}

// A freed sailing three days ahead, as the real notification shows it.
ordered_json example_watch() {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() +
                                                         std::chrono::days(3));
  return {{"travel_date", iso_day(Day{day})},
          {"departure_time", "14:30"},
          {"origin", "DEDAG"},
          {"destination", "DEWYK"},
          {"last_status_code", "OK"}};
}

MailMessage test_notice(const ordered_json& watch) {
  const MailMessage example = notification_mail(watch);
  return {"", TEST_NOTICE_TITLE,
          "Diese Test-Nachricht kommt von Kojenwacht auf Ihrem Rechner: Die Benachrichtigung "
          "funktioniert.\n"
          "\n"
          "Wird eine vorgemerkte, ausgebuchte Fahrt wieder frei, erhalten Sie eine Nachricht wie "
          "diese (Beispiel):\n"
          "\n" +
              example.subject + "\n\n" + example.body};
}

}  // namespace

RouteResult channels_route(const RouteRequest&) {
  return {200, channels_document(channel_settings(stored_mail_config()))};
}

RouteResult ntfy_save_route(const RouteRequest& request) {
  const ordered_json& body = request.body;
  MailConfig mail = stored_mail_config();
  ChannelSettings channels = channel_settings(mail);
  NtfySettings& ntfy = channels.ntfy;
  ntfy.enabled = flag_value(body, "enabled");
  ntfy.server = trim(text_value(body, "server"));
  if (ntfy.server.empty()) ntfy.server = DEFAULT_NTFY_SERVER;
  ntfy.topic = trim(text_value(body, "topic"));
  const Secret token = text_value(body, "token");
  try {
    check_channel_address(ntfy.server, "Der ntfy-Server");
  } catch (const InvalidInput& e) {
    throw InvalidField("server", e.what());
  }
  if ((ntfy.enabled || !ntfy.topic.empty()) && !valid_ntfy_topic(ntfy.topic)) {
    throw InvalidField("topic",
                       "Das Thema besteht aus 1 bis 64 Buchstaben, Ziffern, - oder _ (ohne "
                       "Umlaute).");
  }
  if (!visible_ascii(token.view())) {
    throw InvalidField("token", "Das Zugangstoken darf keine Leer- oder Sonderzeichen enthalten.");
  }
  // The token first: a file that names a channel whose token is missing helps nobody.
  if (flag_value(body, "forget_token")) {
    delete_generic_credential(ntfy.token_target);
  } else if (!token.empty()) {
    write_generic_credential(ntfy.token_target, "ntfy", token);
  }
  save_channels(mail, channels);
  return {200, channels_document(channels)};
}

RouteResult webhook_save_route(const RouteRequest& request) {
  const ordered_json& body = request.body;
  MailConfig mail = stored_mail_config();
  ChannelSettings channels = channel_settings(mail);
  WebhookSettings& webhook = channels.webhook;
  webhook.enabled = flag_value(body, "enabled");
  const std::string url = trim(text_value(body, "url"));
  if (!url.empty()) {
    try {
      check_channel_address(url, "Der Webhook");
    } catch (const InvalidInput& e) {
      throw InvalidField("url", e.what());
    }
    write_generic_credential(webhook.url_target, url_host(url), url);
  } else if (webhook.enabled && stored_webhook_url(webhook).empty()) {
    throw InvalidField("url", "Bitte die Adresse des Webhooks eintragen (https://…).");
  }
  save_channels(mail, channels);
  return {200, channels_document(channels)};
}

RouteResult ntfy_test_route(const RouteRequest&) {
  const NtfySettings ntfy = channel_settings(stored_mail_config()).ntfy;
  send_ntfy(ntfy, test_notice(example_watch()));
  return {200,
          {{"delivered", true},
           {"channel", "ntfy"},
           {"to", masked_url(ntfy.server) + " (Thema " + ntfy.topic + ")"},
           {"title", TEST_NOTICE_TITLE}}};
}

RouteResult webhook_test_route(const RouteRequest&) {
  const WebhookSettings webhook = channel_settings(stored_mail_config()).webhook;
  const ordered_json watch = example_watch();
  ordered_json document = webhook_document(watch, test_notice(watch));
  // A receiver that acts on the document can tell the test from the real thing.
  document["test"] = true;
  send_webhook(webhook, document);
  return {200,
          {{"delivered", true},
           {"channel", "webhook"},
           {"to", masked_url(stored_webhook_url(webhook))},
           {"title", TEST_NOTICE_TITLE}}};
}

}  // namespace faehre::web
