#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/credentials.h"
#include "core/gateway_requests.h"
#include "tests/support/sandbox.h"
#include "tests/support/simulated_gateway.h"

namespace faehre {
namespace {

using testing::SimulatedGateway;

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class VerifyLoginTool : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    write_generic_credential("Kojenwacht-Persoenliches-Konto", testing::TEST_USER,
                             testing::TEST_PASSWORD);
  }

  // The tool inherits the sandbox's credential store and the gateway override.
  ToolRun run(const std::string& arguments) {
    const auto out = root() / "tool.out";
    const auto err = root() / "tool.err";
    const std::string command = std::string("'") + VERIFY_LOGIN_TOOL + "' " + arguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ToolRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testing::read_text(out);
    r.err = testing::read_text(err);
    return r;
  }
};

TEST_F(VerifyLoginTool, PrintsTheVerdictIndentedAndUnescapedWithoutThePassword) {
  SimulatedGateway gateway;
  const ToolRun r = run("--target Kojenwacht-Persoenliches-Konto");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"http_status\": 200,\n"
            "  \"username\": \"jörg.ähnlich@example.org\",\n"
            "  \"login_ok\": true,\n"
            "  \"client_number_present\": true,\n"
            "  \"token_present\": true\n"
            "}\n");
  EXPECT_EQ(gateway->request_count(), 2u);
}

TEST_F(VerifyLoginTool, RefusedLoginStillSucceedsAsACheck) {
  SimulatedGateway gateway;
  gateway->refuse_logins(true);
  const ToolRun r = run("--target Kojenwacht-Persoenliches-Konto");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto result = nlohmann::json::parse(r.out);
  EXPECT_FALSE(result["login_ok"].get<bool>());
  EXPECT_EQ(r.out.find(testing::TEST_PASSWORD), std::string::npos);
  EXPECT_EQ(r.err.find(testing::TEST_PASSWORD), std::string::npos);
}

TEST_F(VerifyLoginTool, FailuresGoToStderrWithANonZeroExit) {
  SimulatedGateway gateway;
  gateway->refuse_sessions(true);
  struct Case {
    const char* arguments;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"--target Kojenwacht-Persoenliches-Konto", 1, "Das Gateway hat keine Sitzung freigegeben."},
      {"--target Kojenwacht-Fehlt", 1, "Element nicht gefunden."},
      {"", 2,
       "Aufruf: verify_meinefaehre_login [-h] --target NAME\nverify_meinefaehre_login: Fehler: "
       "das Argument --target ist erforderlich\n"},
      {"--target", 2,
       "verify_meinefaehre_login: Fehler: das Argument --target erwartet einen Wert"},
      {"--target a --unbekannt", 2,
       "verify_meinefaehre_login: Fehler: unbekannte Argumente: --unbekannt"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arguments << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.arguments;
    EXPECT_EQ(r.err.find(testing::TEST_PASSWORD), std::string::npos);
  }
}

}  // namespace
}  // namespace faehre
