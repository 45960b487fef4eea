/*
 * Tests the text report written after an error and the mail prepared to send it. Report tests
 * write to the log in a sandbox, create a report and compare its sections, its defaults and its
 * size limits. Mail tests replace PATH with a directory of stub programs and read back which
 * programs were started with which arguments. Which stubs and environment variables are present
 * decides the path taken: Thunderbird with an attachment, or a mail link plus the file manager.
 */
#include "support/error_report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <sstream>

#include "core/paths.h"
#include "platform/shell.h"
#include "support/logging.h"
#include "tests/process/stub_programs.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A final line break does not produce an empty last line: two ended lines give two entries. Tests
// that care about the last break have to look at the text itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ErrorReportTest : public testing::Sandbox {};

TEST_F(ErrorReportTest, ReportHasAllSectionsInOrder) {
  log("vorher", "INFO", "Kojenwacht-Test");
  nlohmann::ordered_json diagnostics;
  diagnostics["Datenbank fehlerfrei"] = true;
  diagnostics["Journalmodus"] = "delete";
  diagnostics["Windows-Aufgaben"] = 3;
  const fs::path report =
      create_error_report("  Verbindung verloren\n", "Kojenwacht WebApp", "2.9.6", diagnostics);

  EXPECT_EQ(report.parent_path(), paths::ERROR_REPORT_DIR());
  EXPECT_TRUE(std::regex_match(report.filename().string(),
                               std::regex(R"(Kojenwacht-Fehlerbericht-\d{8}-\d{6}\.txt)")));
  const std::string text = read_text(report);
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 17u) << text;
  EXPECT_EQ(lines[0], "Kojenwacht WebApp - Fehlerbericht");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(Erstellt: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?[+-]\d\d:\d\d)")))
      << lines[1];
  EXPECT_EQ(lines[2], "Version: 2.9.6");
  EXPECT_TRUE(
      std::regex_match(lines[3], std::regex(R"(Betriebssystem und Laufzeit: Linux .+ \| GCC .+)")))
      << lines[3];
  EXPECT_EQ(lines[4], "Hinweis: Der Bericht enthält keine Kennwörter.");
  const std::vector<std::string> middle(lines.begin() + 5, lines.begin() + 15);
  EXPECT_EQ(middle, (std::vector<std::string>{
                        "", "Zuletzt gemeldeter Fehler:", "Verbindung verloren", "",
                        "Diagnose:", "Datenbank fehlerfrei: True", "Journalmodus: delete",
                        "Windows-Aufgaben: 3", "", "Letztes Programmprotokoll:"}));
  EXPECT_NE(lines[15].find("| Kojenwacht-Test | vorher"), std::string::npos);
  // The log tail ends with the start line the report itself wrote.
  EXPECT_NE(lines.back().find("Programmprotokoll gestartet oder fortgesetzt."), std::string::npos);
  EXPECT_EQ(text.back(), '\n');  // the log's own line end; the report adds none
}

TEST_F(ErrorReportTest, WithoutErrorTextAndDiagnostics) {
  // An error text of nothing but white space counts as none and gets a placeholder. The name and
  // version fall back to their defaults, and the heading for diagnostics is left out instead of
  // standing empty.
  const std::string text = read_text(create_error_report(" \n "));
  EXPECT_NE(text.find("Kojenwacht - Fehlerbericht\n"), std::string::npos);
  EXPECT_NE(text.find("Version: unbekannt\n"), std::string::npos);
  EXPECT_NE(text.find("Zuletzt gemeldeter Fehler:\nKein einzelner Fehlertext gespeichert.\n\n"
                      "Letztes Programmprotokoll:\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Diagnose:"), std::string::npos);
}

TEST_F(ErrorReportTest, LongLogIsCopiedFromItsEndOnly) {
  // 2-byte characters and an odd total: the tail starts inside one.
  std::string old;
  // This makes 900,000 bytes, and the line break below makes the total odd.
  for (int i = 0; i < 450'000; ++i) old += "ä";
  write_text(paths::LOG_PATH(), old + "\n");
  // Private already, so the report adds only its start line to the log.
  fs::permissions(paths::LOG_DIR(), fs::perms::owner_all);
  fs::permissions(paths::LOG_PATH(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = read_text(create_error_report("x"));
  // Read after the report was made, so it includes the start line. The tail in the report must
  // equal the end of this file, which also means that nothing was logged after the copy.
  const std::string log_now = read_text(paths::LOG_PATH());
  ASSERT_GT(log_now.size(), REPORT_LOG_TAIL_BYTES);
  const std::string raw_tail = log_now.substr(log_now.size() - REPORT_LOG_TAIL_BYTES);
  // Guards the setup: if the length of the start line or the tail size changed, the cut could fall
  // between two characters and the case would no longer be tested.
  ASSERT_EQ(raw_tail.substr(0, 1), "\xA4");  // second byte of an ä
  const std::string marker = "Letztes Programmprotokoll:\n";
  const std::string section = text.substr(text.find(marker) + marker.size());
  // The orphaned second byte becomes U+FFFD, which is three bytes in UTF-8, and the rest follows
  // unchanged.
  EXPECT_EQ(section, "\xEF\xBF\xBD" + raw_tail.substr(1));
}

TEST_F(ErrorReportTest, ReportIsCutToTheLimit) {
  // Each character is a single byte, so the cut cannot split one and the size must meet the limit
  // exactly.
  const std::string text = read_text(create_error_report(std::string(1'200'000, 'e')));
  EXPECT_EQ(text.size(), MAX_BYTES);
}

// PATH names just the stub directory, so no mail program or browser of the machine can be found
// through it. The two bus variables are removed so that a test has to opt in to the file manager
// call. The environment belongs to the whole process, so the old values are saved first and put
// back afterwards.
class ErrorMailTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept apart from an empty one, because restoring it means removing it.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("PATH", stubs_.bin().c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    stubs_.add("xdg-open");
    // The blank, the quotes and the umlaut in the name test the quoting in links and arguments.
    report_ = root() / "logs" / "Bericht mit 'Hochkomma' ä.txt";
    write_text(report_, "Bericht");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    Sandbox::TearDown();
  }

  testing::StubPrograms stubs_;
  fs::path report_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ErrorMailTest, MailtoLinkEncodesSubjectAndBody) {
  // Blanks become %20 rather than a plus sign, line breaks %0A, and the umlaut its two UTF-8
  // bytes, while the slashes of the path stay as they are.
  const std::string link = error_mailto_link("/tmp/a b/ä.txt");
  EXPECT_EQ(
      link,
      std::string("mailto:") + CONTACT +
          "?subject=Kojenwacht%20-%20Fehlerbericht&body=Guten%20Tag%2C%0A%0Abei%20Kojenwacht"
          "%20ist%20ein%20Problem%20aufgetreten.%20Der%20automatisch%20begrenzte%20Fehlerbericht"
          "%20ist%20angeh%C3%A4ngt.%0A%0ABitte%20erg%C3%A4nzen%20Sie%20hier%20kurz%2C%20was%20Sie"
          "%20gerade%20tun%20wollten.%0A%0ABericht%3A%20/tmp/a%20b/%C3%A4.txt");
}

TEST_F(ErrorMailTest, WithoutThunderbirdOpensTheMailLinkAndShowsTheReport) {
  EXPECT_FALSE(prepare_error_email(report_));
  const auto calls = stubs_.await_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> opened;
  for (const auto& call : calls) {
    EXPECT_EQ(call.program, "xdg-open");
    ASSERT_EQ(call.args.size(), 1u);
    opened.push_back(call.args[0]);
  }
  // The two programs may report in either order. Sorted, the file link comes before the mailto
  // link. It points to the folder, not to the report.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened[0], platform::file_uri(report_.parent_path()));
  EXPECT_EQ(opened[1], error_mailto_link(report_));
}

TEST_F(ErrorMailTest, FileManagerShowsTheReportSelectedWhenTheBusAnswers) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  // The bus address above leads nowhere, which does no harm: the stub records its arguments and
  // contacts no bus.
  stubs_.add("dbus-send");
  EXPECT_FALSE(prepare_error_email(report_));
  const auto calls = stubs_.await_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    if (call.program != "dbus-send") continue;
    ASSERT_EQ(call.args.size(), 8u);
    EXPECT_EQ(call.args[5], "org.freedesktop.FileManager1.ShowItems");
    EXPECT_EQ(call.args[6], "array:string:" + platform::file_uri(report_));
    // The quotes in the file name must have been percent-encoded in the URI.
    EXPECT_EQ(platform::file_uri(report_).find('\''), std::string::npos);
  }
}

TEST_F(ErrorMailTest, WithThunderbirdComposesWithTheReportAttached) {
  stubs_.add("thunderbird");
  EXPECT_TRUE(prepare_error_email(report_));
  // One call is expected, since composing with an attachment needs neither the mail link nor the
  // file manager.
  const auto calls = stubs_.await_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "thunderbird");
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[0], "-compose");
  // Single quotes enclose each value, so a quote in the path would end the attachment early. It is
  // missing from the characters left unencoded and therefore becomes %27.
  EXPECT_EQ(calls[0].args[1], std::string("to='") + CONTACT +
                                  "',subject='Kojenwacht - Fehlerbericht',body='" +
                                  error_mail_body() + "',attachment='file://" +
                                  platform::percent_encode(report_.string(), "-._~/") + "'");
}

}  // namespace
}  // namespace faehre
