#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace faehre {
namespace {

// ICU's C++ classes, linked into this test only, are the reference our calls
// of its C functions must match.
std::string reference_casefold(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(out);
  return out;
}

std::string reference_lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string reference_utf16(const std::string& bytes, bool big_endian) {
  icu::UnicodeString u;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    u.append(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(UnicodeCase, FoldingAndLowerCaseMatchIcusOwnClasses) {
  const std::vector<std::string> texts = {
      "",
      "Dagebüll Mole",
      "STRASSE Straße ẞ",
      "İstanbul IĞDIR ı",
      "ΟΔΥΣΣΕΥΣ ΣΊΣΥΦΟΣ",
      "ǅungla ﬁnden ŉ",
      "Wyk auf Föhr – 😀 ⛴",
      std::string("kaputt \xC3\x28 \xED\xA0\x80 \xF0\x9F\x98 \xFF Ende"),
      std::string("\xE2\x82"),
      // Longer than the first buffer, and growing when folded.
      std::string(300, 'A') + std::string(200, '\xC3') + "ß",
      repeated("ß", 100),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(casefold(text), reference_casefold(text));
    EXPECT_EQ(lower_case(text), reference_lower_case(text));
  }
  // What the comparison stands for, spelled out.
  EXPECT_EQ(casefold("Straße ẞ"), "strasse ss");
  EXPECT_EQ(lower_case("ΟΔΥΣΣΕΥΣ"), "οδυσσευς");
  EXPECT_EQ(lower_case("İ"), "i\xCC\x87");
}

TEST(UnicodeCase, Utf16MatchesIcusOwnClassesIncludingUnpairedSurrogates) {
  const std::vector<std::string> units = {
      std::string("\x00\x41\x00\xDF", 4),      // "Aß"
      std::string("\xD8\x3D\xDE\x00", 4),      // a pair: U+1F600
      std::string("\xD8\x3D\x00\x41", 4),      // a lone high surrogate
      std::string("\xDE\x00\x00\x41\x00", 5),  // a lone low one, and an odd byte
      std::string(400, '\x00') + std::string("\x04\x10", 2),
  };
  for (const std::string& bytes : units) {
    for (const bool big_endian : {true, false}) {
      EXPECT_EQ(utf16_to_utf8(bytes, big_endian), reference_utf16(bytes, big_endian));
    }
  }
  EXPECT_EQ(utf16_to_utf8(std::string("\xD8\x3D\x00\x41", 4), true),
            "\xEF\xBF\xBD"
            "A");
}

}  // namespace
}  // namespace faehre
