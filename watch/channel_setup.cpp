/*
 * Shows, saves and tests the two notification channels, ntfy and webhook. Ordinary settings live
 * inside the mail configuration file, while the ntfy token and the webhook address go to the
 * credential store. Saving loads the whole mail configuration, changes one channel and writes
 * everything back, so the other settings survive. The tests work on what is saved, so a changed
 * form has to be saved before it can be tested.
 */
#include "watch/channel_setup.h"

#include <chrono>
#include <string_view>

#include "base/timestamps.h"
#include "core/credentials.h"
#include "core/gateway_endpoints.h"
#include "core/harbors.h"
#include "core/text.h"
#include "watch/mail_config.h"
#include "watch/notification_mail.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// Reading the settings must not write the file.
MailConfig stored_mail_config(const std::filesystem::path& path) {
  return existing_mail_config(path).value_or(MailConfig{});
}

// Only the existence of the secret leaves this function. A credential that cannot be read counts
// as absent, so showing the settings does not fail because of it.
bool has_secret(const std::string& target) {
  try {
    return !read_generic_credential(target).second.empty();
  } catch (const std::exception&) {
    return false;
  }
}

// The token is passed on only as a flag and the webhook address only in masked form, so the view
// can be displayed without revealing either.
ChannelView view_of(const ChannelSettings& settings) {
  ChannelView view;
  view.settings = settings;
  view.ntfy_token_saved = has_secret(settings.ntfy.token_target);
  view.ntfy_ready = ntfy_ready(settings.ntfy);
  try {
    const std::string url = stored_webhook_url(settings.webhook);
    view.webhook_url = url.empty() ? "" : masked_url(url);
    view.webhook_url_saved = !url.empty();
  } catch (const std::exception&) {
    // An unreachable store shows as nothing stored; saving says why.
  }
  view.webhook_ready = webhook_ready(settings.webhook);
  return view;
}

// What goes into a header: visible ASCII only, so no line break can start a
// header of its own.
bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Refuses the space, control characters, DEL and every byte of a UTF-8 umlaut. An empty value
    // passes, which a form without a new token relies on.
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

// A freed sailing three days ahead, as a real notification shows it.
ordered_json example_watch() {
  const auto day =
      std::chrono::floor<std::chrono::days>(system_clock().now() + std::chrono::days(3));
  return {{"travel_date", iso_day(Day{day})},
          {"departure_time", "14:30"},
          {"origin", "DEDAG"},
          {"destination", "DEWYK"},
          {"last_status_code", "OK"}};
}

// The example is built by notification_mail itself, so it follows the wording of real messages
// when that changes.
MailMessage test_notice(const ordered_json& watch) {
  const MailMessage example = notification_mail(watch);
  return {"", CHANNEL_TEST_TITLE,
          "Diese Test-Nachricht kommt von Kojenwacht auf Ihrem Rechner: Die Benachrichtigung "
          "funktioniert.\n"
          "\n"
          "Wird eine vorgemerkte, ausgebuchte Fahrt wieder frei, erhalten Sie eine Nachricht wie "
          "diese (Beispiel):\n"
          "\n" +
              example.subject + "\n\n" + example.body};
}

}  // namespace

ChannelView channel_view(const std::filesystem::path& mail_path) {
  return view_of(channel_settings(stored_mail_config(mail_path)));
}

// All field checks run before the first write, so a ChannelFieldError leaves both the credential
// store and the file unchanged.
ChannelView save_ntfy_choice(const NtfyChoice& choice, const std::filesystem::path& mail_path) {
  MailConfig mail = stored_mail_config(mail_path);
  ChannelSettings channels = channel_settings(mail);
  NtfySettings& ntfy = channels.ntfy;
  ntfy.enabled = choice.enabled;
  ntfy.server = trim(choice.server);
  // Replaced before the address check, so an empty field means the default server and not an
  // error.
  if (ntfy.server.empty()) ntfy.server = DEFAULT_NTFY_SERVER;
  ntfy.topic = trim(choice.topic);
  try {
    check_channel_address(ntfy.server, "Der ntfy-Server");
  } catch (const InvalidInput& e) {
    throw ChannelFieldError("server", e.what());
  }
  // A switched-off channel may be saved without a topic, but a topic that is given must be valid
  // even then.
  if ((ntfy.enabled || !ntfy.topic.empty()) && !valid_ntfy_topic(ntfy.topic)) {
    throw ChannelFieldError(
        "topic", "Das Thema besteht aus 1 bis 64 Buchstaben, Ziffern, - oder _ (ohne Umlaute).");
  }
  if (!visible_ascii(choice.token.view())) {
    throw ChannelFieldError("token",
                            "Das Zugangstoken darf keine Leer- oder Sonderzeichen enthalten.");
  }
  // The token first: a file that names a channel whose token is missing helps nobody.
  if (choice.forget_token) {
    // Forgetting wins over a token entered at the same time. With neither, the stored token stays.
    delete_generic_credential(ntfy.token_target);
  } else if (!choice.token.empty()) {
    write_generic_credential(ntfy.token_target, "ntfy", choice.token);
  }
  set_channel_settings(mail, channels);
  save_mail_config(mail, mail_path);
  return view_of(channels);
}

// An empty address keeps the stored one, so the form need not send back an address it only knows
// masked. Enabling the channel without a new or a stored address is refused.
ChannelView save_webhook_choice(const WebhookChoice& choice,
                                const std::filesystem::path& mail_path) {
  MailConfig mail = stored_mail_config(mail_path);
  ChannelSettings channels = channel_settings(mail);
  WebhookSettings& webhook = channels.webhook;
  webhook.enabled = choice.enabled;
  const std::string url = trim(choice.url);
  if (!url.empty()) {
    try {
      check_channel_address(url, "Der Webhook");
    } catch (const InvalidInput& e) {
      throw ChannelFieldError("url", e.what());
    }
    // The full address goes to the credential store, with just the host as its user name. As with
    // the ntfy token, this precedes the file, so a failed write there cannot leave a newly enabled
    // channel without its address.
    write_generic_credential(webhook.url_target, url_host(url), url);
  } else if (webhook.enabled && stored_webhook_url(webhook).empty()) {
    throw ChannelFieldError("url", "Bitte die Adresse des Webhooks eintragen (https://…).");
  }
  set_channel_settings(mail, channels);
  save_mail_config(mail, mail_path);
  return view_of(channels);
}

// Failures thrown by the sending reach the caller; the returned text, naming server and topic,
// exists only after a successful send.
ChannelTestResult test_ntfy(const std::filesystem::path& mail_path) {
  const NtfySettings ntfy = channel_settings(stored_mail_config(mail_path)).ntfy;
  send_ntfy(ntfy, test_notice(example_watch()));
  return {masked_url(ntfy.server) + " (Thema " + ntfy.topic + ")"};
}

ChannelTestResult test_webhook(const std::filesystem::path& mail_path) {
  const WebhookSettings webhook = channel_settings(stored_mail_config(mail_path)).webhook;
  // One watch feeds both the document and its text, so the two describe the same sailing.
  const ordered_json watch = example_watch();
  ordered_json document = webhook_document(watch, test_notice(watch));
  // A receiver that acts on the document can tell the test from the real thing.
  document["test"] = true;
  send_webhook(webhook, document);
  return {masked_url(stored_webhook_url(webhook))};
}

}  // namespace faehre
