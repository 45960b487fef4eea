// Any bytes as the status service's answer. Documents without a signature are
// signed here with the harness's own key, so the checks behind the signature
// are reached too: they may refuse with a German Error, nothing else.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "core/canonical_json.h"
#include "core/json_input.h"
#include "core/service_policy.h"
#include "core/signature.h"

namespace {

const char* const ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

const faehre::Ed25519KeyPair& keys() {
  static const faehre::Ed25519KeyPair pair = faehre::ed25519_from_seed(std::string(32, '\x2a'));
  return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using faehre::TimePoint;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json document;
  try {
    document = faehre::read_json_or_discarded(text, "Das Statusdokument", 64 * 1024);
  } catch (const faehre::JsonError&) {
    return 0;
  }
  if (document.is_discarded()) return 0;
  if (document.is_object() && !document.contains("signature")) {
    document["signature"] = faehre::base64_encode(
        faehre::ed25519_sign(keys().private_seed, faehre::canonical_json(document)));
  }
  // A fixed moment near the seeds' timestamps keeps the age check passable.
  const TimePoint now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  faehre::CheckedState checked;
  try {
    const auto fields = faehre::check_status_document(
        document, faehre::base64_encode(keys().public_key), ID, now, checked);
    if (checked.service_state != "enabled" && checked.service_state != "paused" &&
        checked.service_state != "shutdown") {
      std::abort();
    }
    if (fields.contains("signature")) std::abort();
    // What was accepted must also be readable as stored state.
    (void)faehre::policy_from_stored(checked.service_state, checked.service_message,
                                     checked.service_valid_until, now);
  } catch (const faehre::Error&) {
  }
  return 0;
}
