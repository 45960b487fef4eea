/*
 * Runs the configuration functions against real files and compares exact error texts and file
 * contents. load_config creates a file with defaults when there is none, and otherwise parses the
 * text and checks types and rules; save_config applies the same rules before it writes. Failures
 * arrive as InvalidInput, and the tests then read the file back, because a refused load or save
 * must leave it as it was. json_file_reads is a running total, so the test of the copy in memory
 * compares differences.
 */
#include "core/config.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/errors.h"
#include "core/json_file.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ConfigTest = testing::Sandbox;

// An empty string stands for a valid configuration. Exceptions other than InvalidInput are not
// caught here and fail the test.
std::string message_of(const AccountConfig& config) {
  try {
    config.validate();
    return "";
  } catch (const InvalidInput& e) {
    return e.what();
  }
}

TEST_F(ConfigTest, MissingFileIsCreatedWithTheDefaults) {
  const fs::path path = root() / "sub" / "faehre_config.json";
  const AccountConfig config = load_config(path);
  EXPECT_EQ(config, AccountConfig{});
  // The whole text is compared, so key order, indent and the final newline count too. The two
  // service values pass through nlohmann::json to be quoted and escaped whatever the defaults are.
  const std::string expected =
      std::string("{\n") +
      "  \"schedule_credential_target\": \"Kojenwacht-Fahrplankonto\",\n"
      "  \"booking_credential_target\": \"Kojenwacht-Persoenliches-Konto\",\n"
      "  \"booking_history_days\": 7,\n"
      "  \"watch_interval_minutes\": 1440,\n"
      "  \"status_service_url\": " +
      nlohmann::json(default_status_service_url()).dump() + ",\n" +
      "  \"status_service_public_key\": " +
      nlohmann::json(default_status_service_public_key()).dump() + ",\n" +
      "  \"expert_mode\": false\n}\n";
  EXPECT_EQ(testing::read_text(path), expected);
}

TEST_F(ConfigTest, ValidationRulesInOrder) {
  // Each call starts from fresh defaults, so a case breaks just the fields its lambda sets.
  const auto with = [](auto change) {
    AccountConfig c;
    change(c);
    return message_of(c);
  };
  // Both targets are empty, yet the schedule account is named: that check comes first.
  EXPECT_EQ(with([](AccountConfig& c) {
              c.schedule_credential_target = "";
              c.booking_credential_target = "";
            }),
            "Das Fahrplankonto ist nicht konfiguriert.");
  EXPECT_EQ(with([](AccountConfig& c) { c.booking_credential_target = ""; }),
            "Das Buchungskonto ist nicht konfiguriert.");
  // Two rules are broken at once, and equal targets are reported ahead of the day count of -1.
  EXPECT_EQ(with([](AccountConfig& c) {
              c.booking_credential_target = c.schedule_credential_target;
              c.booking_history_days = -1;
            }),
            "Fahrplan- und Buchungskonto müssen verschiedene Ziele im Schlüsselbund sein.");
  // Only an exact match counts as equal.
  EXPECT_EQ(
      with([](AccountConfig& c) { c.booking_credential_target = "kojenwacht-fahrplankonto"; }), "");
  const std::string days =
      "Die Zahl der sichtbaren vergangenen Tage muss zwischen 0 und 3650 liegen.";
  const std::string interval = "Das Prüfintervall ist nicht freigegeben.";
  // The rows sit on the edges of the rules: 0 and 3650 days pass, -1 and 3651 fail; 10, 60 and
  // 1440 minutes pass, 0 and 15 fail. An empty address is allowed, and the scheme may be in
  // capitals. The row with 15 minutes and a plain http address expects the interval text, so the
  // interval is checked before the address.
  const struct {
    int days;
    int interval;
    const char* url;
    std::string expected;
  } cases[] = {
      {0, 1440, "", ""},
      {3650, 10, "HTTPS://status.example/s", ""},
      {3651, 1440, "", days},
      {-1, 1440, "", days},
      {7, 15, "http://status.example", interval},
      {7, 0, "", interval},
      {7, 60, "https://status.example", ""},
  };
  for (const auto& c : cases) {
    AccountConfig config;
    config.booking_history_days = c.days;
    config.watch_interval_minutes = c.interval;
    config.status_service_url = c.url;
    EXPECT_EQ(message_of(config), c.expected) << c.days << " " << c.interval << " " << c.url;
  }
  AccountConfig plain_http;
  plain_http.status_service_url = "http://status.example";
  EXPECT_NE(message_of(plain_http).find("HTTPS"), std::string::npos);
}

TEST_F(ConfigTest, ReadingAcceptsBomIgnoresUnknownKeysAndKeepsMissingTargetsEmpty) {
  const fs::path path = paths::CONFIG_PATH();
  // The three bytes before the brace are a UTF-8 byte order mark and must be skipped. The file
  // leaves out two keys and sets one to null, to tell the fallbacks below apart.
  testing::write_text(path,
                      "\xEF\xBB\xBF{\"schedule_credential_target\": \"Fahrplan-Ziel\","
                      " \"booking_credential_target\": \"Privat-Ziel\", \"neu\": [1, 2],"
                      " \"booking_history_days\": 30, \"status_service_url\": null,"
                      " \"expert_mode\": true}");
  const AccountConfig config = load_config(path);
  EXPECT_EQ(config.schedule_credential_target, "Fahrplan-Ziel");
  EXPECT_EQ(config.booking_history_days, 30);
  // A left-out key does not mean the same for each field: the interval falls back to 1440, while
  // the public key becomes empty, as does the address set to null.
  EXPECT_EQ(config.watch_interval_minutes, 1440);
  EXPECT_EQ(config.status_service_url, "");
  EXPECT_EQ(config.status_service_public_key, "");
  EXPECT_TRUE(config.expert_mode);

  testing::write_text(path, R"({"schedule_credential_target": "A"})");
  // The inner catch checks the text and throws again so that EXPECT_THROW still sees the type. The
  // left-out booking target is read as empty, not filled with its default, and so fails
  // validation.
  EXPECT_THROW(
      {
        try {
          load_config(path);
        } catch (const InvalidInput& e) {
          EXPECT_STREQ(e.what(), "Das Buchungskonto ist nicht konfiguriert.");
          throw;
        }
      },
      InvalidInput);
  EXPECT_EQ(testing::read_text(path), R"({"schedule_credential_target": "A"})");
}

TEST_F(ConfigTest, BadFilesFailAndStayUntouched) {
  const fs::path path = paths::CONFIG_PATH();
  // Broken syntax, wrong top-level types, wrong value types and, last, two equal targets, which
  // parse well but break a validation rule.
  const char* const bad[] = {
      "{\"booking_history_days\": ",
      "kein JSON",
      "[1, 2, 3]",
      "\"text\"",
      R"({"booking_history_days": "sieben"})",
      R"({"booking_history_days": 7.5})",
      R"({"watch_interval_minutes": null})",
      R"({"watch_interval_minutes": true})",
      R"({"schedule_credential_target": {"a": 1}})",
      R"({"schedule_credential_target": "A", "booking_credential_target": "A"})",
  };
  for (const char* content : bad) {
    testing::write_text(path, content);
    EXPECT_THROW(load_config(path), InvalidInput) << content;
    EXPECT_EQ(testing::read_text(path), content);
  }
}

TEST_F(ConfigTest, WrongTypesSizeAndDepthFailWithMessagesNamingKeyOrPlace) {
  const fs::path path = paths::CONFIG_PATH();
  const std::string file = "Die Konfigurationsdatei " + path.string();
  // Positions count from 1: the byte 0xff follows two spaces, "x", a colon and a space, so it is
  // at column 8. In the nested case the object is level 1 and 8 characters come before the first
  // bracket, so bracket 64 opens level 65, one too many, at column 72. The last text is 1 MiB of x
  // plus 11 bytes of JSON around it.
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {R"({"schedule_credential_target": 12, "booking_credential_target": "B"})",
       file + " enthält für schedule_credential_target keinen Text."},
      {R"({"schedule_credential_target": "A", "booking_credential_target": true})",
       file + " enthält für booking_credential_target keinen Text."},
      {R"({"schedule_credential_target": "A", "booking_credential_target": "B",)"
       R"( "status_service_url": 443})",
       file + " enthält für status_service_url keinen Text."},
      {R"({"schedule_credential_target": "A", "booking_credential_target": "B",)"
       R"( "expert_mode": "ja"})",
       file + " enthält für expert_mode keinen Wahrheitswert (true oder false)."},
      {R"({"schedule_credential_target": "A", "booking_credential_target": "B",)"
       R"( "expert_mode": 1})",
       file + " enthält für expert_mode keinen Wahrheitswert (true oder false)."},
      {"{\n  \"booking_history_days\": 7,\n  \"x\": \xff\n}",
       file + " ist kein gültiges JSON (Zeile 3, Spalte 8)."},
      {"{\"neu\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       file + " ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte 72)."},
      {"{\"neu\": \"" + std::string(1024 * 1024, 'x') + "\"}",
       file + " ist zu groß (mehr als 1 MiB)."},
  };
  for (const auto& c : cases) {
    testing::write_text(path, c.content);
    // Stays empty if load_config does not throw, which then shows up as a mismatch.
    std::string message;
    try {
      load_config(path);
    } catch (const InvalidInput& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.content.substr(0, 80);
    EXPECT_EQ(testing::read_text(path), c.content);
  }
}

TEST_F(ConfigTest, AChangedFileIsReadAgainAnUnchangedOneComesFromMemory) {
  const fs::path path = paths::CONFIG_PATH();
  AccountConfig config;
  config.booking_history_days = 30;
  save_config(config, path);
  EXPECT_EQ(load_config(path).booking_history_days, 30);
  // Same size, written in place within the same second: still seen.
  std::string text = testing::read_text(path);
  text.replace(text.find("30"), 2, "31");
  testing::write_text(path, text);
  EXPECT_EQ(load_config(path).booking_history_days, 31);

  // Once the file has been quiet for a while, an unchanged file is not read again.
  const auto quiet_since = std::chrono::file_clock::now();
  // The wait uses file_clock, the clock of file times. The extra 200 ms keep the test clear of the
  // limit.
  while (std::chrono::file_clock::now() < quiet_since + JSON_FILE_QUIET_TIME + 200ms) {
    std::this_thread::sleep_for(50ms);
  }
  const std::size_t before = json_file_reads();
  // The first load reads once more, because the copy from above was taken while the file was still
  // fresh. The second is served from memory, so two loads raise the counter by 1.
  EXPECT_EQ(load_config(path).booking_history_days, 31);
  EXPECT_EQ(load_config(path).booking_history_days, 31);
  EXPECT_EQ(json_file_reads(), before + 1);
  // A rename over it (as every save does) is a change.
  config.booking_history_days = 32;
  save_config(config, path);
  EXPECT_EQ(load_config(path).booking_history_days, 32);
  // Saving does not count as a read; the added one comes from the load after it.
  EXPECT_EQ(json_file_reads(), before + 2);
}

TEST_F(ConfigTest, SaveWritesUtf8AtomicallyAndOnlyValidConfigurations) {
  const fs::path path = paths::CONFIG_PATH();
  AccountConfig config;
  config.booking_credential_target = "Persönliches Konto ß";
  config.watch_interval_minutes = 30;
  config.expert_mode = true;
  save_config(config, path);
  const std::string text = testing::read_text(path);
  // Umlauts and ß are expected as plain UTF-8, not as escapes.
  EXPECT_NE(text.find("\"booking_credential_target\": \"Persönliches Konto ß\",\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(load_config(path), config);
  // Nothing but the file itself stays behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  AccountConfig invalid = config;
  // 4000 is above the limit of 3650. The rules are applied before the file is replaced, so the
  // earlier content survives.
  invalid.booking_history_days = 4000;
  EXPECT_THROW(save_config(invalid, path), InvalidInput);
  EXPECT_EQ(testing::read_text(path), text);
}

}  // namespace
}  // namespace faehre
