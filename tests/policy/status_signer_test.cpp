/*
 * Runs the signer program as a real child process and follows one key through it: a key pair is
 * generated, the public key is derived again from the private key file, and a status document is
 * signed. The signed file then goes through check_status_document with the printed key, so signer
 * and verifier are tested against each other and not against a stored signature.
 */
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "core/service_policy.h"
#include "core/signature.h"
#include "core/text.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace faehre {
namespace {

using namespace std::chrono;
using nlohmann::ordered_json;

TEST(StatusSigner, KeyPairAndSignedDocumentPassVerification) {
  testing::TempDir dir;
  const auto key = dir.path() / "status.key";
  const auto keygen = testing::run_program({STATUS_SIGNER_PROGRAM, "keygen", "--private-key", key});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const std::string public_key = trim(keygen.out);
  // 32 raw key bytes make 11 groups of three, the last one padded, and each group gives 4 Base64
  // characters: 44.
  EXPECT_EQ(public_key.size(), 44u);
  EXPECT_EQ(base64_decode_strict(public_key).value_or("").size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(keygen.out.find(platform::read_file(key)), std::string::npos);

  const auto again =
      testing::run_program({STATUS_SIGNER_PROGRAM, "public-key", "--private-key", key});
  EXPECT_EQ(trim(again.out), public_key);

  const char* const id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const TimePoint now = system_clock::now();
  // The input already carries a signature value, so signing has to cope with an old one.
  const ordered_json doc = {
      {"installation_id", id},
      {"issued_at", format_local_iso(time_point_cast<seconds>(now))},
      {"service_state", "paused"},
      {"service_message", "Wartung der Fährschnittstelle"},
      {"service_valid_until", format_local_iso(time_point_cast<seconds>(now + hours{2}))},
      {"signature", "alt"}};
  testing::write_text(dir.path() / "state.json", doc.dump(2));
  const auto signed_run =
      testing::run_program({STATUS_SIGNER_PROGRAM, "sign", "--private-key", key, "--input",
                            dir.path() / "state.json", "--output", dir.path() / "signed.json"});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  const auto signed_doc = ordered_json::parse(platform::read_file(dir.path() / "signed.json"));
  CheckedState checked;
  check_status_document(signed_doc, public_key, id, now, checked);
  EXPECT_EQ(checked.service_state, "paused");
  EXPECT_EQ(checked.service_message, "Wartung der Fährschnittstelle");

  testing::write_text(dir.path() / "bad.key", "kein schluessel");
  EXPECT_NE(testing::run_program({STATUS_SIGNER_PROGRAM, "sign", "--private-key",
                                  dir.path() / "bad.key", "--input", dir.path() / "state.json"})
                .exit_code,
            0);
  // Without a subcommand the exit code is exactly 2, whereas the unusable key above only has to
  // give a nonzero code.
  EXPECT_EQ(testing::run_program({STATUS_SIGNER_PROGRAM}).exit_code, 2);
}

}  // namespace
}  // namespace faehre
