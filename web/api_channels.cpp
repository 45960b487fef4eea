// The notification channels beside the mail over the JSON API: the settings
// page's box reads and saves them and sends a test; the work is the
// channel setup's, shared with every front end.

#include <string>

#include "watch/channel_setup.h"
#include "web/api_routes.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

// Serves the ntfy and webhook settings as JSON. Reading turns the current view into one document;
// saving copies the request values into a choice, hands it to the channel setup and answers with
// the view that comes back. The ntfy token leaves here only as a saved flag, and the webhook
// address is taken from the view, not from the settings.
ordered_json channels_document(const ChannelView& view) {
  const ChannelSettings& c = view.settings;
  return {{"ntfy",
           {{"enabled", c.ntfy.enabled},
            {"server", c.ntfy.server},
            {"topic", c.ntfy.topic},
            {"token_saved", view.ntfy_token_saved},
            {"ready", view.ntfy_ready}}},
          {"webhook",
           {{"enabled", c.webhook.enabled},
            {"url", view.webhook_url},
            {"url_saved", view.webhook_url_saved},
            {"ready", view.webhook_ready}}}};
}

// A missing key counts as no, just like a falsy value, so a save request without "enabled" passes
// enabled = false on.
bool flag_value(const ordered_json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && !is_falsy(*it);
}

// Calls save inside the try, so that a ChannelFieldError becomes InvalidField with the same field
// and text; other exceptions pass through.
template <typename Save>
RouteResult saved(Save save) {
  try {
    return {200, channels_document(save())};
  } catch (const ChannelFieldError& e) {
    throw InvalidField(e.field(), e.what());
  }
}

// There is no failure form: when the test throws, the route is left before this document is built.
ordered_json delivered(const char* channel, const ChannelTestResult& result) {
  return {
      {"delivered", true}, {"channel", channel}, {"to", result.to}, {"title", CHANNEL_TEST_TITLE}};
}

}  // namespace

RouteResult channels_route(const RouteRequest&) { return {200, channels_document(channel_view())}; }

RouteResult ntfy_save_route(const RouteRequest& request) {
  NtfyChoice choice;
  choice.enabled = flag_value(request.body, "enabled");
  choice.server = text_value(request.body, "server");
  choice.topic = text_value(request.body, "topic");
  choice.token = text_value(request.body, "token");
  choice.forget_token = flag_value(request.body, "forget_token");
  return saved([&] { return save_ntfy_choice(choice); });
}

RouteResult webhook_save_route(const RouteRequest& request) {
  WebhookChoice choice;
  choice.enabled = flag_value(request.body, "enabled");
  choice.url = text_value(request.body, "url");
  return saved([&] { return save_webhook_choice(choice); });
}

RouteResult ntfy_test_route(const RouteRequest&) { return {200, delivered("ntfy", test_ntfy())}; }

RouteResult webhook_test_route(const RouteRequest&) {
  return {200, delivered("webhook", test_webhook())};
}

}  // namespace faehre::web
