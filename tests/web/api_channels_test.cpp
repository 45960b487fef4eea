/*
 * Runs the web program against two local HTTP receivers and checks how the ntfy and webhook
 * channels are saved, validated and tried out. The fixture starts one receiver per channel before
 * the program; a test then calls start(), posts settings that point at the receivers and compares
 * the API's replies with what the receivers recorded. Secrets are followed along the whole way:
 * the token and the hook path must turn up in the credential store and in the delivered request,
 * but not in the settings file or the log.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/notification_receiver.h"
#include "tests/support/plain_credential.h"
#include "tests/web/api_fixture.h"
#include "watch/mail_config.h"
#include "watch/notification_channels.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;
using sim::NotificationReceiver;

constexpr const char* TOKEN = "tk_Web-Zugang-0815";
constexpr const char* HOOK_PATH = "/hooks/nur-fuer-uns-4711";

// The program is not running after SetUp(), so a test can still prepare files that are read at the
// start and must call start() itself.
class ChannelsApi : public testing::WebApi {
 protected:
  void SetUp() override {
    WebApi::SetUp();
    // The receivers run before any body is built, because ntfy_body() and hook_url() take their
    // base address from them.
    ntfy_.start();
    ntfy_.require_token(TOKEN);
    webhook_.start();
  }

  // An empty token still sends the key, with an empty text. That is the request in which the
  // stored token has to survive.
  ordered_json ntfy_body(const std::string& token = TOKEN) const {
    return {{"enabled", true},
            {"server", ntfy_.base_url()},
            {"topic", "faehre-alarm"},
            {"token", token}};
  }
  std::string hook_url() const { return webhook_.base_url() + HOOK_PATH; }
  // Replies show the address in this form: the base stays readable and the whole path, which is
  // the secret part, becomes one ellipsis.
  std::string masked_hook() const { return webhook_.base_url() + "/…"; }

  // Both receivers outlive the program, since the inherited TearDown() ends it before the
  // fixture's members are destroyed.
  NotificationReceiver ntfy_{NotificationReceiver::Kind::ntfy};
  NotificationReceiver webhook_{NotificationReceiver::Kind::webhook};
};

TEST_F(ChannelsApi, SettingsAreSavedWithTokenAndAddressOnlyInTheStore) {
  // The file exists before the start and holds one mail setting and one unknown key. Saving the
  // channels rewrites the same file, and both must come through.
  testing::write_text(paths::MAIL_CONFIG_PATH(), R"({"smtp_port": 587, "eigenes": 1})");
  start();
  const auto fresh = get("/api/channels");
  ASSERT_EQ(fresh.status, 200) << fresh.raw;
  // Comparing ordered_json objects takes the key order into account, so this fixes the layout of
  // the reply as well as its values.
  EXPECT_EQ(fresh.body["ntfy"], (ordered_json{{"enabled", false},
                                              {"server", DEFAULT_NTFY_SERVER},
                                              {"topic", ""},
                                              {"token_saved", false},
                                              {"ready", false}}));
  EXPECT_EQ(
      fresh.body["webhook"],
      (ordered_json{{"enabled", false}, {"url", ""}, {"url_saved", false}, {"ready", false}}));
  // Switched on, the webhook needs its address.
  const auto no_url = post("/api/channels/webhook", {{"enabled", true}});
  EXPECT_EQ(no_url.status, 400);
  EXPECT_EQ(no_url.body["field"], "url") << no_url.raw;

  const auto ntfy = post("/api/channels/ntfy", ntfy_body());
  ASSERT_EQ(ntfy.status, 200) << ntfy.raw;
  EXPECT_EQ(ntfy.body["ntfy"]["token_saved"], true);
  EXPECT_EQ(ntfy.body["ntfy"]["ready"], true);
  const auto hook = post("/api/channels/webhook", {{"enabled", true}, {"url", hook_url()}});
  ASSERT_EQ(hook.status, 200) << hook.raw;
  EXPECT_EQ(hook.body["webhook"],
            (ordered_json{
                {"enabled", true}, {"url", masked_hook()}, {"url_saved", true}, {"ready", true}}));
  // Saving again without token or address keeps the stored ones.
  ASSERT_EQ(post("/api/channels/ntfy", ntfy_body("")).status, 200);
  ASSERT_EQ(post("/api/channels/webhook", {{"enabled", true}}).status, 200);
  // The replies give only token_saved and a masked address, so the store itself is read; second is
  // the secret half of the entry.
  EXPECT_EQ(testing::plain(read_generic_credential(DEFAULT_NTFY_TOKEN_TARGET)).second, TOKEN);
  EXPECT_EQ(testing::plain(read_generic_credential(DEFAULT_WEBHOOK_TARGET)).second, hook_url());

  // The file is searched as plain text, so a secret would be found under whatever key it was
  // written.
  const std::string file = testing::read_text(paths::MAIL_CONFIG_PATH());
  EXPECT_EQ(file.find(TOKEN), std::string::npos);
  EXPECT_EQ(file.find(HOOK_PATH), std::string::npos);
  const MailConfig stored = load_mail_config();
  EXPECT_EQ(stored.smtp_port, 587);
  EXPECT_EQ(stored.other_keys["eigenes"], 1);
  EXPECT_EQ(channel_settings(stored).ntfy.topic, "faehre-alarm");
  const auto health = get("/api/state").body["watch_health"];
  EXPECT_EQ(health["ntfy_ready"], true);
  EXPECT_EQ(health["webhook_ready"], true);
  EXPECT_EQ(get("/api/channels").body.dump().find(TOKEN), std::string::npos);

  // Addresses to anything but https or this computer, and text that would
  // break out of a header, are refused naming the field.
  const struct {
    // Each row spoils one key of an acceptable body; field is the name that the refusal has to
    // carry. The first row uses the receiver's real port, so the address is refused for its host
    // and not for want of a listener.
    const char* route;
    const char* key;
    std::string value;
    const char* field;
  } bad[] = {
      {"/api/channels/ntfy", "server", "http://0.0.0.0:" + std::to_string(ntfy_.port()), "server"},
      {"/api/channels/ntfy", "server", "ftp://ntfy.example.org", "server"},
      {"/api/channels/ntfy", "topic", "mit leerzeichen", "topic"},
      {"/api/channels/ntfy", "topic", std::string(65, 'a'), "topic"},
      {"/api/channels/ntfy", "token", "tk_a\r\nX-Andere: 1", "token"},
      {"/api/channels/webhook", "url", "http://[::ffff:127.0.0.1]:1/hook", "url"},
      {"/api/channels/webhook", "url", "https://hooks.example.org/mit leer", "url"},
  };
  for (const auto& c : bad) {
    // The webhook body can do without a url because an address is already stored. Both base bodies
    // would be accepted, so the replaced key alone explains the 400.
    ordered_json body =
        std::string(c.route).ends_with("ntfy") ? ntfy_body() : ordered_json{{"enabled", true}};
    body[c.key] = c.value;
    const auto answer = post(c.route, body);
    EXPECT_EQ(answer.status, 400) << c.key << " " << c.value;
    EXPECT_EQ(answer.body["field"], c.field) << answer.raw;
  }
  // A refused body must not be saved in part: the server is still the one from the last good save.
  EXPECT_EQ(channel_settings(load_mail_config()).ntfy.server, ntfy_.base_url());
  // Saving settings, accepted or refused, sends no message by itself.
  EXPECT_EQ(ntfy_.received().size(), 0U);
  EXPECT_EQ(log_text().find(TOKEN), std::string::npos);
  EXPECT_EQ(log_text().find(HOOK_PATH), std::string::npos);
}

TEST_F(ChannelsApi, TestButtonsTakeTheWorkersPathAndSayWhatFailed) {
  start();
  // The request has an empty body, so the outcome depends on the stored settings alone. Nothing is
  // stored yet, and both channels must say what they lack.
  const auto unset = post("/api/channels/ntfy/test");
  EXPECT_EQ(unset.status, 400);
  EXPECT_NE(unset.raw.find("kein gültiges Thema"), std::string::npos) << unset.raw;
  const auto no_hook = post("/api/channels/webhook/test");
  EXPECT_EQ(no_hook.status, 400);
  EXPECT_NE(no_hook.raw.find("keine Adresse"), std::string::npos) << no_hook.raw;

  ASSERT_EQ(post("/api/channels/ntfy", ntfy_body()).status, 200);
  ASSERT_EQ(post("/api/channels/webhook", {{"enabled", true}, {"url", hook_url()}}).status, 200);
  const auto pushed = post("/api/channels/ntfy/test");
  ASSERT_EQ(pushed.status, 200) << pushed.raw;
  EXPECT_EQ(pushed.body["delivered"], true);
  const auto pushes = ntfy_.received();
  // Exactly one message: neither the refused attempt before nor the save has sent anything.
  ASSERT_EQ(pushes.size(), 1U);
  // The token was posted only while saving, so finding it here shows that it was read back from
  // the store for the delivery.
  EXPECT_EQ(pushes[0].header("Authorization"), std::string("Bearer ") + TOKEN);
  const ordered_json push = ordered_json::parse(pushes[0].body);
  EXPECT_EQ(push["title"], "Kojenwacht: Test-Nachricht");
  EXPECT_EQ(push["priority"], 4);
  EXPECT_NE(push["message"].get<std::string>().find("Kojenwacht jetzt buchbar: "),
            std::string::npos);

  const auto called = post("/api/channels/webhook/test");
  ASSERT_EQ(called.status, 200) << called.raw;
  EXPECT_EQ(called.body["to"], masked_hook());
  const auto hooks = webhook_.received();
  ASSERT_EQ(hooks.size(), 1U);
  // The request arrived with the full path although the reply names the masked address.
  EXPECT_EQ(hooks[0].target, HOOK_PATH);
  const ordered_json document = ordered_json::parse(hooks[0].body);
  EXPECT_EQ(document["test"], true);
  EXPECT_EQ(document["status"], "OK");
  EXPECT_EQ(document["title"], "Kojenwacht: Test-Nachricht");

  // Refusals come back in their own words.
  ntfy_.refuse_with(401);
  webhook_.refuse_with(500);
  const auto refused = post("/api/channels/ntfy/test");
  // The receiver's status is not passed on as the API's own: 401 and 500 both become a 400 with
  // the number in the text.
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.raw.find("abgelehnt (HTTP-Status 401)"), std::string::npos) << refused.raw;
  const auto broken = post("/api/channels/webhook/test");
  EXPECT_EQ(broken.status, 400);
  EXPECT_NE(broken.raw.find("HTTP-Status 500"), std::string::npos) << broken.raw;
  EXPECT_EQ(broken.raw.find(HOOK_PATH), std::string::npos) << broken.raw;
  EXPECT_EQ(log_text().find(TOKEN), std::string::npos);
  EXPECT_EQ(log_text().find(HOOK_PATH), std::string::npos);
}

}  // namespace
}  // namespace faehre
