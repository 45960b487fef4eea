#pragma once
// Account-level operations on the two gateway credentials that the settings
// pages use: reading user names, offering reusable credentials, importing one,
// and saving changed accounts together with the configuration.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "platform/secret.h"

namespace faehre {

// Empty when the target does not exist; other store failures pass on.
std::string credential_username(const std::string& target);

// (user name, password), or two empty texts when the target does not exist.
// The password goes to the caller only.
std::pair<std::string, Secret> credential_values(const std::string& target);

struct CredentialCandidate {
  std::string target;
  std::string username;
  bool operator==(const CredentialCandidate&) const = default;
};
void to_json(nlohmann::ordered_json& j, const CredentialCandidate& candidate);

// Stored credentials that could serve as the personal booking account; empty
// once the booking account is complete. config defaults to the loaded one.
std::vector<CredentialCandidate> booking_credential_candidates(
    const std::optional<AccountConfig>& config = std::nullopt);

// Copies a candidate to the booking account's target; returns its user name.
std::string import_booking_credential(const std::string& source_target,
                                      const std::optional<AccountConfig>& config = std::nullopt);

// An empty password keeps the stored one. Credentials are written before the
// new configuration is validated and saved to CONFIG_PATH.
AccountConfig save_account_settings(const std::string& schedule_username,
                                    const Secret& schedule_password,
                                    const std::string& booking_username,
                                    const Secret& booking_password, int booking_history_days,
                                    std::optional<int> watch_interval_minutes = std::nullopt,
                                    std::optional<bool> expert_mode = std::nullopt,
                                    const std::optional<AccountConfig>& config = std::nullopt);

}  // namespace faehre
