#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/random_id.h"
#include "tests/support/loopback_http.h"
#include "tests/support/running_program.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

namespace fs = std::filesystem;

class IdleWebApp : public testing::Sandbox {};

// The HTTP client, the keyring, cryptography and Unicode tables are opened
// when a request needs them; a server that only answers must not pay for them.
TEST_F(IdleWebApp, AnsweringServerMapsNoneOfTheLibrariesOpenedOnDemand) {
  const fs::path base = root().parent_path();
  fs::create_directories(base / "run");
  ::chmod((base / "run").c_str(), 0700);
  testing::write_text(base / "static" / "index.html", "<!doctype html><title>Kojenwacht</title>");
  const int port = testing::free_loopback_port();
  testing::RunningProgram program(
      {WEBAPP_PROGRAM, "--port", std::to_string(port), "--no-browser"},
      {{"XDG_RUNTIME_DIR", (base / "run").string()},
       {"KOJENWACHT_INSTANCE_NAME", "Local\\Kojenwacht.Test." + random_hex(8)},
       {"KOJENWACHT_WEBAPP_STATIC", (base / "static").string()}});
  ASSERT_TRUE(program.wait_for_output("API bereit: http://127.0.0.1:" + std::to_string(port)))
      << program.err();
  ASSERT_EQ(testing::http_get(port, "/api/health").status, 200);

  const std::string maps = testing::read_text("/proc/" + std::to_string(program.pid()) + "/maps");
  // SQLite is linked in; the C++ runtime shows that the maps were read.
  ASSERT_NE(maps.find("libstdc++.so"), std::string::npos) << maps;
  for (const char* library :
       {"libcurl", "libssl", "libcrypto", "libsecret", "libglib", "libgio", "libicu"}) {
    EXPECT_EQ(maps.find(std::string("/") + library), std::string::npos) << library;
  }
}

}  // namespace
}  // namespace faehre
