#pragma once
// The signed central operating status: a pause of all gateway requests or a
// switch-off with notice, verified, stored and enforced locally.

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/timestamps.h"
#include "core/config.h"

namespace faehre {

inline constexpr int REMOTE_POLICY_MAX_PAUSE_DAYS = 7;
inline constexpr int STATUS_DOCUMENT_MAX_AGE_SECONDS = 86400;

struct PolicyResult {
  bool configured = false;
  std::string checked_at;
  std::string service_state = "enabled";
  std::string service_message;
  std::string service_valid_until;
  bool online_allowed = true;
  bool app_allowed = true;
  bool shutdown_pending = false;
  bool from_cache = true;
  std::string error;
};

nlohmann::ordered_json to_json(const PolicyResult& policy);

// The state a document or the stored keys stand for, after the pause and
// deadline rules.
struct CheckedState {
  std::string service_state;
  std::string service_message;
  std::string service_valid_until;
};

// Verifies a status document (signature, installation, age, state, reason and
// deadline) and returns its fields with the checked state. Throws Error with a
// German message naming what is wrong; never names an address.
nlohmann::ordered_json check_status_document(const nlohmann::ordered_json& document,
                                             std::string_view public_key_base64,
                                             std::string_view installation_id, TimePoint now,
                                             CheckedState& checked);

// Effective state and flags for stored values at a moment: an expired or
// unreadable pause reads "enabled", an unreadable switch-off deadline counts as
// reached.
PolicyResult policy_from_stored(std::string_view state, std::string_view message,
                                std::string_view valid_until, TimePoint now);

// Throws ServiceDisabled or ServicePaused when the policy forbids gateway requests.
void enforce_policy(const PolicyResult& policy);

inline constexpr const char* STATUS_SERVICE_APP = "tidora-reservierer";

// Fetches, verifies and stores one status document (the four schema_meta keys
// in one transaction); returns its fields with the checked state. Fails on any
// problem and then stores nothing.
nlohmann::ordered_json query_status_service(
    const std::string& installation_id, std::optional<AccountConfig> config = std::nullopt,
    std::optional<std::filesystem::path> db_path = std::nullopt,
    std::chrono::seconds timeout = std::chrono::seconds(15), TimePoint now = system_clock().now());

// The stored state: configured false, from_cache true, error empty.
PolicyResult cached_remote_service_policy(
    std::optional<std::filesystem::path> db_path = std::nullopt,
    TimePoint now = system_clock().now());

// At most one successful fetch per local calendar day; never fails because of
// the service (its failure lands in `error`).
PolicyResult refresh_remote_service_policy_if_due(
    const std::string& installation_id, std::optional<AccountConfig> config = std::nullopt,
    std::optional<std::filesystem::path> db_path = std::nullopt, bool force = false,
    TimePoint now = system_clock().now());

// The policy when gateway requests are allowed; ServiceDisabled or
// ServicePaused otherwise. Every path to the ferry gateway passes here.
PolicyResult assert_remote_online_allowed(
    std::optional<std::string> installation_id = std::nullopt,
    std::optional<AccountConfig> config = std::nullopt,
    std::optional<std::filesystem::path> db_path = std::nullopt,
    TimePoint now = system_clock().now());

}  // namespace faehre
