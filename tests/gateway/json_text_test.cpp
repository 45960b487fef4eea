#include "core/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/errors.h"
#include "core/random_id.h"

namespace faehre {
namespace {

TEST(CompactJson, KeepsKeyOrderAndEscapesEverythingBeyondAscii) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["z"] = "Dagebüll";
  value["a"] = {{"ß", nullptr}, {"n", 1}};
  // Needs a surrogate pair: 0x1F6A2 - 0x10000 = 0xF6A2, whose upper ten bits 0x3D give d83d and
  // lower ten bits 0x2A2 give dea2.
  value["ship"] = "\xF0\x9F\x9A\xA2";  // U+1F6A2, beyond the BMP
  value["list"] = {false, "x y"};
  EXPECT_EQ(compact_json(value),
            R"({"z":"Dageb\u00fcll","a":{"\u00df":null,"n":1},"ship":"\ud83d\udea2",)"
            R"("list":[false,"x y"]})");
}

TEST(CompactJson, RefusesInvalidUtf8) {
  // 0xC3 opens a two-byte sequence whose second byte never comes.
  EXPECT_THROW(compact_json(nlohmann::ordered_json("\xC3")), JsonError);
}

TEST(RandomUuid, IsVersionFourInCanonicalForm) {
  // The third group starts with the version digit 4; the fourth starts with 8, 9, a or b, the
  // variant bits 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = random_uuid4();
  const std::string b = random_uuid4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace faehre
