#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace faehre::testing {
namespace {

namespace fs = std::filesystem;

class CheckStart : public Sandbox {};

// A check with nothing due must not open the HTTP client, the keyring,
// cryptography or Unicode tables, and SQLite and the C++ runtime are linked
// in: each shared library costs every timer run its start.
TEST_F(CheckStart, NothingDueLoadsNoneOfTheLibrariesOpenedOnDemand) {
  const fs::path trace = root() / "loader";
  fs::create_directories(root() / "run");
  const auto result = run_program({WORKER_PROGRAM, "--client-check"},
                                  {{"XDG_RUNTIME_DIR", (root() / "run").string()},
                                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                   // The keyring, as on a user's machine.
                                   {"KOJENWACHT_CREDENTIAL_STORE", std::nullopt},
                                   {"LD_DEBUG", "files"},
                                   {"LD_DEBUG_OUTPUT", trace.string()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  // The loader writes its trace to <LD_DEBUG_OUTPUT>.<pid>.
  std::string loaded;
  for (const auto& entry : fs::directory_iterator(root())) {
    if (entry.path().filename().string().starts_with("loader.")) loaded += read_text(entry.path());
  }
  // SQLite and the C++ runtime are linked in; the C library shows that the
  // trace was read.
  ASSERT_NE(loaded.find("libc.so"), std::string::npos) << loaded;
  for (const char* library : {"libcurl", "libssl", "libcrypto", "libsecret", "libglib", "libgio",
                              "libicu", "libsqlite3"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library;
  }
#ifndef SANITIZED_BUILD
  // The sanitizers' interceptors need the shared C++ runtime.
  EXPECT_EQ(loaded.find("libstdc++"), std::string::npos);
#endif
}

}  // namespace
}  // namespace faehre::testing
