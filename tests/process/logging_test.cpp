/*
 * Checks the log writer through the file it leaves on disk: line layout, cleaning of messages, the
 * size and age limits that start the file over, and exceptions written with cause and call chain.
 * The tests share the file at paths::LOG_PATH(), which log() writes and log_text() reads back. The
 * probe functions provide throw sites whose names can be looked for in the logged chain.
 */
#include "support/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/errors.h"
#include "core/paths.h"
#include "tests/support/sandbox.h"

namespace faehre::logging_probe {
// Named (not static) so the call chain can name them.
[[gnu::noinline]] void deepest_thrower() { throw InvalidInput("innen\nzweite Zeile"); }
// std::throw_with_nested stores the exception being handled inside the new one, so it has to run
// within the catch block. The stored InvalidInput is what the log later shows as the cause.
[[gnu::noinline]] void wrapping_thrower() {
  try {
    deepest_thrower();
  } catch (...) {
    std::throw_with_nested(std::runtime_error("außen"));
  }
}
// The throw happens inside the C++ runtime's own library.
[[gnu::noinline]] int runtime_thrower() { return std::stoi("keine Zahl"); }
}  // namespace faehre::logging_probe

namespace faehre {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class LogTest : public testing::Sandbox {
 protected:
  std::string log_text() const { return read_text(paths::LOG_PATH()); }
  // Length of the line log() writes: stamp (24) and three separators (9), level (7), LF.
  static std::size_t line_length(std::string_view component, std::string_view message) {
    // Sizes are bytes, not characters. Component "K" with message "passt genau" gives 24 + 9 + 7 +
    // 1 + 11 + 1 = 53. The 7 holds for levels of up to seven letters, as longer ones are not cut.
    return 24 + 9 + 7 + component.size() + message.size() + 1;
  }
};

TEST_F(LogTest, LineHasStampPaddedLevelComponentAndMessage) {
  const struct {
    const char* level;
    const char* written;
  } cases[] = {{"info", "INFO   "},
               {"warning", "WARNING"},
               {"ERROR", "ERROR  "},
               {"Kritischer", "KRITISCHER"}};
  for (const auto& c : cases) {
    // Each case starts without a file, because regex_match has to cover the whole text and a line
    // left from the case before would make it fail.
    fs::remove(paths::LOG_PATH());
    log("Nachricht", c.level, "Kojenwacht-Test");
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d{4} \| )" +
                          std::string(c.written) + R"( \| Kojenwacht-Test \| Nachricht\n)");
    EXPECT_TRUE(std::regex_match(log_text(), line)) << c.level << ": " << log_text();
  }
}

TEST_F(LogTest, MessagesAreCleanedToOneLine) {
  // CR LF becomes one space, while two LFs become two. NUL bytes vanish without a space, and an
  // encoded surrogate turns into a single question mark although it takes three bytes. Strings
  // with NUL need an explicit length, and the literals after \x1c and its like are split because a
  // hex escape would swallow the digit that follows.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\n\nb", "a  b"},
      {std::string("a\0b\0", 4), "ab"},
      {"x\r\ny\rz", "x y z"},
      {"1\v2\f3\x1c"
       "4\x1d"
       "5\x1e"
       "6",
       "1 2 3 4 5 6"},
      {"n\xC2\x85l\xE2\x80\xA8p\xE2\x80\xA9q", "n l p q"},
      {" \t eingerückt \n", "eingerückt"},
      {"\xE3\x80\x80voll\xC2\xA0", "voll"},
      {"lone \xED\xA0\x80 surrogate", "lone ? surrogate"},
      {"kaputt \xFF\xC3", "kaputt ??"},
      {"Fähre", "Fähre"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_log_message(c.in), c.out) << c.in;

  log(std::string("zeile1\n\0zeile2", 14), "INFO", "K");
  EXPECT_NE(log_text().find(" | K | zeile1 zeile2\n"), std::string::npos);
}

TEST_F(LogTest, OverlongLineIsCutToTheLimitAndResetsTheFile) {
  log(std::string(2'000'000, 'x'));
  const std::string first = log_text();
  // The cut has to leave room for the LF, so the file is exactly full and still ends in a complete
  // line. The next line therefore cannot fit and starts the file over.
  ASSERT_EQ(first.size(), MAX_BYTES);
  EXPECT_EQ(first.back(), '\n');

  log("danach");
  const std::string second = log_text();
  EXPECT_EQ(second.size(), line_length(DEFAULT_LOG_COMPONENT, "danach"));
  EXPECT_NE(second.find("| danach\n"), std::string::npos);
}

TEST_F(LogTest, ResetWhenTheLineWouldPassTheSizeLimit) {
  const std::string message = "passt genau";
  const std::size_t line = line_length("K", message);
  // The limit itself is still allowed: with a line of 53 bytes, MAX_BYTES - 53 existing bytes fill
  // the file exactly and are kept, and one byte more resets it to the new line alone.
  const struct {
    std::size_t existing;
    bool kept;
  } cases[] = {{MAX_BYTES - line, true}, {MAX_BYTES - line + 1, false}};
  for (const auto& c : cases) {
    write_text(paths::LOG_PATH(), std::string(c.existing - 1, 'a') + "\n");
    log(message, "INFO", "K");
    const auto size = fs::file_size(paths::LOG_PATH());
    EXPECT_EQ(size, c.kept ? MAX_BYTES : line) << c.existing;
  }
}

TEST_F(LogTest, ResetOnceTheLastWriteIsADayOld) {
  // Age is taken from the file's modification time. One minute short of a day keeps the old line;
  // exactly 24 hours already resets.
  const struct {
    std::chrono::minutes age;
    bool kept;
  } cases[] = {{std::chrono::hours(23) + std::chrono::minutes(59), true},
               {std::chrono::hours(24), false},
               {std::chrono::hours(24 * 30), false}};
  for (const auto& c : cases) {
    write_text(paths::LOG_PATH(), "alte Zeile\n");
    fs::last_write_time(paths::LOG_PATH(), fs::file_time_type::clock::now() - c.age);
    log("neu");
    const std::string text = log_text();
    EXPECT_EQ(text.rfind("alte Zeile\n", 0) == 0, c.kept) << c.age.count();
    EXPECT_NE(text.find("| neu\n"), std::string::npos);
  }
}

TEST_F(LogTest, WhatOtherProgramsDoToTheFileBetweenLinesIsRespected) {
  const struct {
    const char* name;
    void (*change)(const fs::path& file);
    std::string expected;
  } cases[] = {
      {"begun anew", [](const fs::path& file) { fs::resize_file(file, 0); }, "zwei\n"},
      {"replaced",
       [](const fs::path& file) {
         write_text(file.string() + ".neu", "fremd\n");
         // The rename puts a different file at the same path. A writer still holding the file from
         // "eins" open would send "zwei" to the unlinked one, and it would be missing here.
         fs::rename(file.string() + ".neu", file);
       },
       "fremd\nzwei\n"},
      {"removed", [](const fs::path& file) { fs::remove(file); }, "zwei\n"},
  };
  for (const auto& c : cases) {
    fs::remove(paths::LOG_PATH());
    log("eins");
    c.change(paths::LOG_PATH());
    log("zwei");
    // The greedy pattern eats each line up to its last separator, so only "eins" or "zwei" is left
    // of a logged line. "fremd" has no separator and stays whole.
    std::string text = log_text();
    // Only the messages: the stamps and columns are checked elsewhere.
    text = std::regex_replace(text, std::regex(R"([^\n]*\| )"), "");
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

TEST_F(LogTest, EnsureLogWritesTheStartLine) {
  EXPECT_EQ(ensure_log(), paths::LOG_PATH());
  EXPECT_NE(
      log_text().find("| INFO    | Kojenwacht | Programmprotokoll gestartet oder fortgesetzt.\n"),
      std::string::npos);
}

TEST_F(LogTest, ExceptionIsLoggedWithKindCallChainAndCauseOnOneLine) {
  try {
    logging_probe::wrapping_thrower();
    FAIL() << "nothing thrown";
  } catch (const std::exception& e) {
    log_exception(e, "Kojenwacht-Test");
  }
  const std::string text = log_text();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("| ERROR   | Kojenwacht-Test | std::runtime_error: außen"),
            std::string::npos);
  const auto cause = text.find("Ursache: faehre::InvalidInput: innen zweite Zeile");
  ASSERT_NE(cause, std::string::npos) << text;
  // The cause's chain reaches down to where it was thrown, outermost call
  // first; our own functions are named.
  const auto caller = text.find("faehre::logging_probe::wrapping_thrower()", cause);
  // Both searches start at the cause, since the outer exception has a chain of its own that may
  // also name wrapping_thrower.
  const auto thrower = text.find("faehre::logging_probe::deepest_thrower()", cause);
  ASSERT_NE(caller, std::string::npos) << text;
  ASSERT_NE(thrower, std::string::npos) << text;
  EXPECT_LT(caller, thrower);
}

TEST_F(LogTest, ThrowInsideTheRuntimeLibraryKeepsItsCallChain) {
  try {
    logging_probe::runtime_thrower();
    FAIL() << "nothing thrown";
  } catch (const std::exception& e) {
    log_exception(e, "Kojenwacht-Test");
  }
  const std::string text = log_text();
  EXPECT_NE(text.find("std::invalid_argument: stoi Aufrufkette (äußerster Aufruf zuerst):"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("faehre::logging_probe::runtime_thrower()"), std::string::npos) << text;
}

TEST_F(LogTest, FailureToWriteIsPassedOn) {
  // A regular file in the place of the log folder makes writing fail even for root, which
  // permission bits would not do.
  write_text(paths::LOG_DIR(), "eine Datei statt eines Ordners");
  EXPECT_THROW(log("geht nicht"), PlatformError);
}

}  // namespace
}  // namespace faehre
