/*
 * Runs one table of byte strings through the UTF-8 check and both repair functions and compares
 * each result with the text written beside the input.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace faehre {
namespace {

TEST(Utf8Repair, ReplacesEachBrokenSequenceOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
    std::string by_byte;  // to_valid_utf8
    // Parts from by_byte only at a complete encoded surrogate: ED A0 80 becomes three U+FFFD there
    // and a single mark here. Cut off to ED A0 it gives two marks in both.
    std::string as_one;   // repair_utf8 with "?"
  } cases[] = {
      {"plain", "Fähre Dagebüll–Föhr 😀", true, "Fähre Dagebüll–Föhr 😀", "Fähre Dagebüll–Föhr 😀"},
      {"stray continuation", "a\x80z", false, "a" + fffd + "z", "a?z"},
      {"cut-off three-byte sequence", "a\xE2\x82", false, "a" + fffd, "a?"},
      {"cut-off before ASCII", "\xF0\x9F\x98x", false, fffd + "x", "?x"},
      {"overlong", "\xC0\xAF", false, fffd + fffd, "??"},
      {"overlong three bytes", "\xE0\x80\x80", false, fffd + fffd + fffd, "???"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd, "????"},
      {"never a lead byte", "\xFF\xFE", false, fffd + fffd, "??"},
      {"encoded lone surrogate", "x\xED\xA0\x80y", false, "x" + fffd + fffd + fffd + "y", "x?y"},
      {"surrogate cut off", "\xED\xA0", false, fffd + fffd, "??"},
      {"last before surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"empty", "", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.by_byte);
    EXPECT_EQ(repair_utf8(c.bytes, "?"), c.as_one);
    // Tests the output by itself, so an expected text that was not valid UTF-8 would be noticed.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes)));
  }
}

}  // namespace
}  // namespace faehre
