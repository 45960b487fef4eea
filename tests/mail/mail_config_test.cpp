#include "watch/mail_config.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "core/paths.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using testing::read_text;
using testing::write_text;

class MailConfigTest : public testing::Sandbox {};

TEST_F(MailConfigTest, MissingFileIsCreatedWithTheDefaults) {
  const auto path = paths::MAIL_CONFIG_PATH();
  ASSERT_FALSE(std::filesystem::exists(path));

  const MailConfig config = load_mail_config();

  EXPECT_EQ(config, MailConfig{});
  EXPECT_EQ(path.filename(), "faehre_mail_config.json");
  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"sender_address\": \"kojenwacht@absender-eintragen.invalid\",\n"
            "  \"smtp_server\": \"smtp.server-eintragen.invalid\",\n"
            "  \"smtp_port\": 465,\n"
            "  \"smtp_credential_target\": \"Tidora-Mail-SMTP\"\n"
            "}\n");
}

TEST_F(MailConfigTest, FileKeysReplaceDefaultsAndUnknownKeysAreKept) {
  const auto path = root() / "mail.json";
  const std::string content =
      "\xEF\xBB\xBF{\"hinweis\": \"für später\", \"smtp_server\": \"mail.example.org\", "
      "\"smtp_port\": 587.0, \"extra\": [1, 2]}";
  write_text(path, content);

  const MailConfig config = load_mail_config(path);

  EXPECT_EQ(config.smtp_server, "mail.example.org");
  EXPECT_EQ(config.smtp_port, 587);
  EXPECT_EQ(config.sender_address, DEFAULT_SENDER_ADDRESS);
  EXPECT_EQ(config.smtp_credential_target, "Tidora-Mail-SMTP");
  EXPECT_EQ(config.other_keys,
            nlohmann::ordered_json::parse(R"({"hinweis": "für später", "extra": [1, 2]})"));
  nlohmann::ordered_json merged = config;
  EXPECT_EQ(merged.dump(), R"({"sender_address":"kojenwacht@absender-eintragen.invalid",)"
                           R"("smtp_server":"mail.example.org","smtp_port":587,)"
                           R"("smtp_credential_target":"Tidora-Mail-SMTP","hinweis":"für später",)"
                           R"("extra":[1,2]})");
  EXPECT_EQ(read_text(path), content) << "an existing file is only read";
}

TEST_F(MailConfigTest, UnusableFilesFailNamingTheFile) {
  struct Case {
    const char* content;
    const char* message_part;
  };
  const Case cases[] = {
      {"[\"smtp_server\"]", "enthält kein JSON-Objekt."},
      {"\"text\"", "enthält kein JSON-Objekt."},
      {"{\"smtp_server\": ", "ist kein gültiges JSON"},
      {"", "ist kein gültiges JSON"},
      {"{\"smtp_port\": \"465\"}", "smtp_port keine gültige Portnummer"},
      {"{\"smtp_port\": 70000}", "smtp_port keine gültige Portnummer"},
      {"{\"smtp_port\": 46.5}", "smtp_port keine gültige Portnummer"},
      {"{\"sender_address\": 5}", "sender_address keinen Text"},
      {"{\"smtp_credential_target\": null}", "smtp_credential_target keinen Text"},
  };
  const auto path = root() / "faehre_mail_config.json";
  for (const auto& c : cases) {
    write_text(path, c.content);
    try {
      load_mail_config(path);
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const InvalidInput& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    }
    EXPECT_EQ(read_text(path), c.content) << "a refused file stays as it was";
  }
}

}  // namespace
}  // namespace faehre
