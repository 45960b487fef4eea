#include "core/json_input.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace faehre {
namespace {

using nlohmann::ordered_json;
using Kind = JsonInputError::Kind;

// Builds valid nested arrays of 2 * levels bytes.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonInput, RefusesBySizeDepthAndSyntaxNamingSourceAndPosition) {
  const struct {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    Kind kind;
    // Compared in full, which also shows that no part of the refused text is quoted.
    std::string message;
  } cases[] = {
      {"one byte over", std::string(11, ' ') + "1", 11, Kind::too_large,
       "Die Quelle ist zu groß (mehr als 11 Bytes)."},
      {"a mebibyte over", std::string(1024 * 1024 + 1, ' '), 1024 * 1024, Kind::too_large,
       "Die Quelle ist zu groß (mehr als 1 MiB)."},
      {"65 levels", nested(65), 1000, Kind::too_deep,
       "Die Quelle ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte 65)."},
      {"100,000 levels of objects", std::string(100'000, '{'), 1'000'000, Kind::too_deep,
       "Die Quelle ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 1, Spalte 65)."},
      {"deep on line 3", "{\n\"ä\": 1,\n  \"x\": " + nested(70) + "}", 1000, Kind::too_deep,
       "Die Quelle ist zu tief verschachtelt (mehr als 64 Ebenen, Zeile 3, Spalte 71)."},
      {"cut off", "{\"a\": ", 100, Kind::invalid,
       "Die Quelle ist kein gültiges JSON (Zeile 1, Spalte 7)."},
      {"column in characters", "{\"ää\": x}", 100, Kind::invalid,
       "Die Quelle ist kein gültiges JSON (Zeile 1, Spalte 8)."},
      {"invalid UTF-8 not quoted", "\n[\"\xff\xfe geheim\"]", 100, Kind::invalid,
       "Die Quelle ist kein gültiges JSON (Zeile 2, Spalte 3)."},
      {"empty", "", 100, Kind::invalid, "Die Quelle ist kein gültiges JSON (Zeile 1, Spalte 1)."},
  };
  for (const auto& c : cases) {
    try {
      (void)read_json(c.text, "Die Quelle", c.max_bytes);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const JsonInputError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(JsonInput, AcceptsTheLimitsExactlyAndBracketsInsideTexts) {
  // 64 opening and 64 closing brackets make 128 bytes, so both limits are met exactly.
  EXPECT_EQ(read_json(nested(64), "Q", 128).dump(), nested(64));
  EXPECT_EQ(read_json("[1]", "Q", 3), ordered_json::array({1}));
  // Brackets and escaped quotes inside texts do not count as levels.
  const std::string text = "[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]";
  // 100 + 1 + 100: the backslash is gone after parsing, the quote it escaped remains.
  EXPECT_EQ(read_json(text, "Q", 1000).at(0).get<std::string>().size(), 201u);
  // Key order is kept.
  EXPECT_EQ(read_json(R"({"b":1,"a":2})", "Q", 100).dump(), R"({"b":1,"a":2})");
}

TEST(JsonInput, LenientFormDiscardsOnlySyntaxErrors) {
  EXPECT_TRUE(read_json_or_discarded("<html>", "Q", 100).is_discarded());
  EXPECT_EQ(read_json_or_discarded("{}", "Q", 100), ordered_json::object());
  EXPECT_THROW(read_json_or_discarded(nested(65), "Q", 1000), JsonInputError);
  // Six bytes against a limit of five.
  EXPECT_THROW(read_json_or_discarded("[1, 2]", "Q", 5), JsonInputError);
}

TEST(JsonInput, PositionsCountLinesAndCharacters) {
  const struct {
    std::string text;
    // Offsets count bytes and columns count characters: both umlauts take two bytes, so offset 4
    // is the line break in column 3. An offset past the end is held at the end, as 99 in "x"
    // shows.
    std::size_t offset, line, column;
  } cases[] = {
      {"abc", 0, 1, 1},   {"abc", 2, 1, 3},   {"a\nbc", 2, 2, 1},
      {"äö\nü", 4, 1, 3}, {"äö\nü", 5, 2, 1}, {"x", 99, 1, 2},
  };
  for (const auto& c : cases) {
    const auto at = text_position(c.text, c.offset);
    EXPECT_EQ(at.line, c.line) << c.text << " " << c.offset;
    EXPECT_EQ(at.column, c.column) << c.text << " " << c.offset;
  }
}

}  // namespace
}  // namespace faehre
