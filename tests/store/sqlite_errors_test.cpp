/*
 * Provokes real SQLite failures and checks that the exception carries a German sentence in what()
 * and SQLite's own text both in raw_message() and in the nested cause. Each case pairs a step that
 * prepares the file with one that must throw. The second test asks failure_sentence directly, by
 * code number and without a database.
 */
#include <gtest/gtest.h>

#include <exception>
#include <functional>

#include "core/sqlite.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using sqlite::Connection;
using sqlite::OpenMode;
using sqlite::SqliteError;

using SqliteErrorsTest = testing::Sandbox;

// The nested cause's text, empty without one.
std::string cause_of(const std::exception& e) {
  // Without a nested exception rethrow_if_nested simply returns, and control falls through to the
  // empty string.
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    return cause.what();
  }
  return "";
}

TEST_F(SqliteErrorsTest, SqliteTextsBecomeSentencesSayingWhatToDoAndStayInTheCause) {
  const fs::path file = root() / "daten.sqlite3";
  const std::string db = "Die Datenbank " + file.string();
  const auto create = [&] {
    Connection c(file);
    c.exec_script("CREATE TABLE t (x BLOB)");
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> act;
    std::string message;
    const char* raw;  // part of SQLite's own text
  } cases[] = {
      {"disk full", create,
       [&] {
         Connection c(file);
         // The limit stands in for a full disk. At SQLite's usual page size of 4096, three pages
         // hold 12288 bytes, while ten blobs need 40000, so one of the inserts fails.
         c.exec_script("PRAGMA max_page_count = 3");
         for (int i = 0; i < 10; ++i) c.execute("INSERT INTO t VALUES (zeroblob(4000))");
       },
       db + " kann nicht weiter schreiben: der Datenträger ist voll. Bitte Speicherplatz "
            "freigeben und erneut versuchen.",
       "full"},
      {"read-only", create,
       [&] {
         Connection c(file, OpenMode::ReadOnly);
         c.execute("INSERT INTO t VALUES (1)");
       },
       db + " ist schreibgeschützt. Bitte die Schreibrechte der Datei und ihres Ordners prüfen.",
       "readonly"},
      {"not a database", [&] { testing::write_text(file, std::string(4096, 'k')); },
       [&] {
         // SQLite can put off reading the file header until the first access, so a query follows
         // the opening.
         Connection c(file);
         c.query("SELECT * FROM sqlite_schema");
       },
       db + " ist keine SQLite-Datenbank. Bitte eine Datenbanksicherung wiederherstellen.",
       "not a database"},
      {"folder missing", [] {},
       [&] { Connection c(root() / "fehlt" / "x.sqlite3", OpenMode::ReadWriteCreate); },
       "Die Datenbank " + (root() / "fehlt" / "x.sqlite3").string() +
           " kann nicht geöffnet werden. Bitte prüfen, ob ihr Ordner besteht und beschreibbar "
           "ist.",
       "unable to open"},
  };
  for (const auto& c : cases) {
    // Each case starts without the file; otherwise the CREATE TABLE of the next one would meet the
    // table left by the last.
    fs::remove(file);
    c.prepare();
    try {
      c.act();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const SqliteError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
      EXPECT_NE(e.raw_message().find(c.raw), std::string::npos) << c.name << e.raw_message();
      EXPECT_NE(cause_of(e).find(c.raw), std::string::npos) << c.name;
    }
  }
}

TEST_F(SqliteErrorsTest, EveryCodeHasAGermanSentenceAndTriggerTextsStay) {
  for (int code : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 17, 19, 20, 23, 26}) {
    const std::string text = sqlite::failure_sentence(code, "english text", "/x.db");
    // The English text handed in must not show through for any of these codes.
    EXPECT_EQ(text.find("english"), std::string::npos) << code;
    // Each says what to do, except a broken rule of our own schema: nothing to do there.
    if (code != sqlite::CONSTRAINT) {
      EXPECT_NE(text.find("Bitte"), std::string::npos) << code;
    }
  }
  // 1811 is SQLite's extended code for RAISE in a trigger: 7 * 256 + 19, with the constraint code
  // 19 in the low byte. That text comes from the schema itself, so it passes unchanged, while a
  // plain 19 gets a general sentence.
  EXPECT_EQ(sqlite::failure_sentence(1811, "Eigener Text.", "/x.db"), "Eigener Text.");
}

}  // namespace
}  // namespace faehre
