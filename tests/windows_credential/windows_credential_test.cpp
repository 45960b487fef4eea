/*
 * Checks the credential tool's output, errors and exit codes against a credential that the fixture
 * writes before each test. Three tests start the real program as a child process and read its
 * stdout, stderr and exit code. The usage test calls run_windows_credential directly with string
 * streams instead. The password mixes ASCII, an umlaut and an emoji, so the length and the printed
 * text come out right only if UTF-8 is handled by code point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/credentials.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "tools/windows_credential/credential_tool.h"

namespace faehre {
namespace {

const std::string TARGET = "MeineFaehre-Buchung";
const std::string USER = "jürgen@example.org";
// The same text takes 17 bytes in UTF-8 and 14 units in UTF-16, so an expected length of 13 tells
// a count of code points from both.
const std::string PASSWORD = "Fähre\xF0\x9F\x9A\xA2 geheim";  // 13 code points

class WindowsCredential : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Must follow Sandbox::SetUp, which exports the store that this call writes to.
    write_generic_credential(TARGET, USER, PASSWORD);
  }

  // The real program; the Sandbox exported KOJENWACHT_CREDENTIAL_STORE=file:…
  static testing::ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), WINDOWS_CREDENTIAL_PROGRAM);
    return testing::run_program(args);
  }
};

TEST_F(WindowsCredential, PrintsUserNameAndLengthButNoPassword) {
  const auto result = run({"--target", TARGET});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "{\"target\":\"MeineFaehre-Buchung\",\"username\":\"jürgen@example.org\","
            "\"password_length\":13}\n");
  EXPECT_EQ(result.err, "");
  // Searching for two fragments rather than the whole password also catches a partly printed one.
  for (const std::string& piece : {std::string("geheim"), std::string("\xF0\x9F\x9A\xA2")}) {
    EXPECT_EQ(result.out.find(piece), std::string::npos) << piece;
  }
}

TEST_F(WindowsCredential, PrintSecretAddsThePassword) {
  const auto result = run({"--print-secret", "--target=" + TARGET});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  // ordered_json keeps the keys in the order of the text; plain nlohmann::json would sort them,
  // and the order check below would prove nothing.
  const auto line = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& item : line.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "username", "password_length", "password"}));
  EXPECT_EQ(line["password"], PASSWORD);
  EXPECT_EQ(line["password_length"], 13);
  // Written as it is, not as \u escapes.
  EXPECT_NE(result.out.find(PASSWORD), std::string::npos);
}

TEST_F(WindowsCredential, FailuresEndWithTheErrorOnStderr) {
  struct Case {
    std::string target;
    std::optional<std::string> store;
    std::string expected_error;
  };
  // The first case asks for an unknown target in the intact store; the second asks for an existing
  // target but overrides the store setting, and the error must name that variable.
  const std::vector<Case> cases = {
      {"MeineFaehre-Fahrplan", std::nullopt, "[Fehler 1168] Element nicht gefunden."},
      {TARGET, "keychain:irgendwo", "KOJENWACHT_CREDENTIAL_STORE"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    if (c.store) env.emplace_back("KOJENWACHT_CREDENTIAL_STORE", c.store);
    const auto result = testing::run_program(
        {WINDOWS_CREDENTIAL_PROGRAM, "--print-secret", "--target", c.target}, env);
    EXPECT_NE(result.exit_code, 0) << c.target;
    EXPECT_EQ(result.out, "") << c.target;
    EXPECT_NE(result.err.find(c.expected_error), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("geheim"), std::string::npos) << result.err;
  }
}

TEST_F(WindowsCredential, BadArgumentsShowUsageAndExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--print-secret"}, {"--target"}, {"--target", TARGET, "überzählig"}, {"--unbekannt"}};
  for (const auto& args : cases) {
    std::vector<const char*> argv = {"windows_credential"};
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_windows_credential(static_cast<int>(argv.size()), argv.data(), out, err), 2)
        << ::testing::PrintToString(args);
    EXPECT_EQ(out.str(), "") << ::testing::PrintToString(args);
    // rfind with position 0 can match only at the start, so the usage line has to come first; the
    // error line may follow anywhere.
    EXPECT_EQ(err.str().rfind("Aufruf: windows_credential", 0), 0u) << err.str();
    EXPECT_NE(err.str().find("windows_credential: Fehler: "), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace faehre
