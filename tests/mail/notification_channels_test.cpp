#include "watch/notification_channels.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "core/paths.h"
#include "sim/notification_receiver.h"
#include "tests/support/loopback_http.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

TEST(MaskedUrl, ShowsSchemeHostAndPortOnly) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://hooks.example.org/services/T0/B1/geheim", "https://hooks.example.org/…"},
      {"https://ntfy.sh", "https://ntfy.sh"},
      {"https://ntfy.sh/", "https://ntfy.sh"},
      {"http://127.0.0.1:8080/hook?key=geheim", "http://127.0.0.1:8080/…"},
      {"https://hooks.example.org?key=geheim", "https://hooks.example.org/…"},
      {"https://nutzer:geheim@hooks.example.org/x", "https://…@hooks.example.org/…"},
      {"https://[::1]:9/geheim", "https://[::1]:9/…"},
      {"ftp://hooks.example.org/geheim", "ftp://…"},
      {"geheim", "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_url(c.url), c.shown) << c.url;
}

class ChannelSettingsTest : public testing::Sandbox {};

TEST_F(ChannelSettingsTest, KeysOfTheMailFileRoundTripAndWrongTypesAreNamed) {
  const auto path = root() / "mail.json";
  testing::write_text(path, R"({"smtp_port": 587, "eigenes": true})");
  MailConfig mail = load_mail_config(path);
  const ChannelSettings defaults = channel_settings(mail);
  EXPECT_FALSE(defaults.ntfy.enabled);
  EXPECT_FALSE(defaults.webhook.enabled);
  EXPECT_EQ(defaults.ntfy.server, DEFAULT_NTFY_SERVER);

  ChannelSettings chosen;
  chosen.ntfy = {true, "https://push.example.org", "faehre-alarm", "Kojenwacht-eigenes-Token"};
  chosen.webhook.enabled = true;
  set_channel_settings(mail, chosen);
  save_mail_config(mail, path);
  const MailConfig again = load_mail_config(path);
  EXPECT_EQ(again.smtp_port, 587);
  EXPECT_EQ(again.other_keys["eigenes"], true);
  const ChannelSettings read = channel_settings(again);
  EXPECT_TRUE(read.ntfy.enabled);
  EXPECT_EQ(read.ntfy.server, "https://push.example.org");
  EXPECT_EQ(read.ntfy.topic, "faehre-alarm");
  EXPECT_EQ(read.ntfy.token_target, "Kojenwacht-eigenes-Token");
  EXPECT_TRUE(read.webhook.enabled);
  EXPECT_TRUE(ntfy_ready(read.ntfy));

  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, ordered_json>>{
           {"ntfy_enabled", "ja"}, {"ntfy_topic", 5}, {"webhook_enabled", 1}}) {
    MailConfig wrong;
    wrong.other_keys[key] = value;
    try {
      channel_settings(wrong);
      ADD_FAILURE() << key;
    } catch (const InvalidInput& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

// Answers a receiver may give besides an acknowledgement, each in its words.
TEST(ChannelPost, AnswersOtherThanSuccessAreFailuresInGerman) {
  sim::NotificationReceiver receiver(sim::NotificationReceiver::Kind::webhook);
  receiver.start();
  const struct {
    int status;
    const char* says;
  } cases[] = {{302, "leitet mit HTTP-Status 302 um; Umleitungen werden nicht verfolgt."},
               {404, "hat die Nachricht nicht angenommen (HTTP-Status 404)."},
               {403, "hat die Nachricht abgelehnt (HTTP-Status 403)"}};
  ChannelPost post{
      receiver.base_url() + "/hook/geheim", "application/json", "{}", {}, "Der Empfänger"};
  for (const auto& c : cases) {
    receiver.refuse_with(c.status);
    try {
      post_to_channel(post);
      ADD_FAILURE() << c.status;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("geheim"), std::string::npos) << e.what();
    }
  }
  receiver.refuse_with(0);
  EXPECT_EQ(post_to_channel(post).status, 200);

  post.url = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/hook/geheim";
  try {
    post_to_channel(post);
    ADD_FAILURE();
  } catch (const TransportError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "Der Empfänger 127.0.0.1 antwortet nicht (Verbindung abgelehnt)"),
              std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find("geheim"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace faehre
