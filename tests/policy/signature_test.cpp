/*
 * Pins the building blocks of signed documents: the canonical JSON text that gets signed, the
 * Base64 form that carries keys and signatures, and the Ed25519 operations themselves. Signer and
 * verifier have to arrive at identical bytes, so the tests compare exact strings instead of parsed
 * values.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/canonical_json.h"
#include "core/signature.h"

namespace faehre {
namespace {

using nlohmann::ordered_json;

// Turns each pair of hex digits into one byte, so "9d" becomes 157. A leftover single digit at the
// end is dropped.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Expected texts come from an independent JSON writer with sorted keys, compact
// separators and non-ASCII kept.
TEST(CanonicalJson, MatchesTheSignedByteForm) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Large integers must not pass through a double: 9007199254740993 would turn into
  // 9007199254740992. Floats keep their type, so 100.0 does not shrink to 100. Keys sort by code
  // point, which puts U+FB00 before the emoji U+1F600; ordering by UTF-16 units would swap the
  // two.
  const Case cases[] = {
      {R"({"b":1,"a":{"z":[3,2,{"y":null,"x":true}],"ä":"ö"},"A":false})",
       R"({"A":false,"a":{"z":[3,2,{"x":true,"y":null}],"ä":"ö"},"b":1})"},
      {"{\"t\":\"zeile\\nneu\\ttab\\\"q\\\\ \\b\\f\\r \\u0001\\u001f\x7f ü €  😀\"}",
       "{\"t\":\"zeile\\nneu\\ttab\\\"q\\\\ \\b\\f\\r \\u0001\\u001f\x7f ü €  😀\"}"},
      {R"({"i":[0,-7,9007199254740993,18446744073709551615,-9223372036854775808],)"
       R"("f":[1.5,0.1,1e16,1e-05,0.0001,-2.5,100.0,1234567890123456.8,1152921504606846976.0]})",
       R"({"f":[1.5,0.1,1e+16,1e-05,0.0001,-2.5,100.0,1234567890123456.8,1.152921504606847e+18],)"
       R"("i":[0,-7,9007199254740993,18446744073709551615,-9223372036854775808]})"},
      {R"({"é":1,"e":2,"z":3,"Z":4,"€":5,"😀":6,"ﬀ":7})",
       R"({"Z":4,"e":2,"z":3,"é":1,"€":5,"ﬀ":7,"😀":6})"},
      {R"([])", R"([])"},
  };
  for (const auto& c : cases) {
    // ordered_json keeps the order of the input, so the sorting seen here is the work of
    // canonical_json.
    EXPECT_EQ(canonical_json(ordered_json::parse(c.input)), c.expected) << c.input;
  }
}

TEST(Base64, StrictDecodingRefusesLooseForms) {
  EXPECT_EQ(base64_decode_strict("aGFsbG8="), "hallo");
  EXPECT_EQ(base64_decode_strict("aGFsbG8h"), "hallo!");
  EXPECT_EQ(base64_decode_strict("aGk="), "hi");
  EXPECT_EQ(base64_decode_strict("aA=="), "h");
  EXPECT_EQ(base64_decode_strict(""), "");
  // In order: missing padding, a space inside, the two characters of the URL-safe alphabet,
  // padding too early, padding in the middle, data after the padding, and a trailing line feed.
  for (const char* bad :
       {"aGFsbG8", "aGFs bG8=", "aGFsbG8-", "aGFsbG_=", "a===", "aG=k", "aGk=aGk=", "aGFsbG8=\n"}) {
    EXPECT_FALSE(base64_decode_strict(bad).has_value()) << bad;
  }
  // The length is given for the second value because a plain C string would end at its zero byte.
  for (const std::string& raw :
       {std::string(""), std::string("\0\xff", 2), std::string("abc"), std::string(33, '\x7f')}) {
    EXPECT_EQ(base64_decode_strict(base64_encode(raw)), raw);
  }
}

TEST(Ed25519, KnownVectorAndTampering) {
  // First test vector of RFC 8032 (empty message).
  const std::string seed =
      from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string pub =
      from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig = from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
      "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(ed25519_from_seed(seed).public_key, pub);
  EXPECT_EQ(ed25519_sign(seed, ""), sig);
  EXPECT_TRUE(ed25519_verify(pub, sig, ""));
  EXPECT_FALSE(ed25519_verify(pub, sig, "x"));

  const auto pair = ed25519_generate();
  const std::string message = R"({"service_state":"paused"})";
  const std::string good = ed25519_sign(pair.private_seed, message);
  EXPECT_TRUE(ed25519_verify(pair.public_key, good, message));
  EXPECT_FALSE(ed25519_verify(pub, good, message));                        // other key
  // Dropping one byte leaves 63 of 64. This and the 31-byte key below have to return false, not
  // throw.
  EXPECT_FALSE(ed25519_verify(pair.public_key, good.substr(1), message));  // wrong length
  std::string flipped = good;
  // Flips the lowest bit of a single byte, the smallest change a signature can suffer.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(ed25519_verify(pair.public_key, flipped, message));
  EXPECT_FALSE(ed25519_verify(pair.public_key.substr(0, 31), good, message));
}

}  // namespace
}  // namespace faehre
