#pragma once
// The account configuration faehre_config.json: which credentials hold the two
// gateway accounts, how far back bookings stay visible, the check interval,
// the status service and the expert mode. Passwords are never part of it.

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/paths.h"

namespace faehre {

inline constexpr const char* DEFAULT_SCHEDULE_CREDENTIAL_TARGET = "Kojenwacht-Fahrplankonto";
inline constexpr const char* DEFAULT_BOOKING_CREDENTIAL_TARGET = "Kojenwacht-Persoenliches-Konto";
inline constexpr int MAX_BOOKING_HISTORY_DAYS = 3650;

// Supplied with the build (empty when the build names no status service,
// which switches that policy source off).
const std::string& default_status_service_url();
const std::string& default_status_service_public_key();

// A value record: changing a setting means building a new record.
struct AccountConfig {
  std::string schedule_credential_target = DEFAULT_SCHEDULE_CREDENTIAL_TARGET;
  std::string booking_credential_target = DEFAULT_BOOKING_CREDENTIAL_TARGET;
  int booking_history_days = 7;
  int watch_interval_minutes = 1440;
  std::string status_service_url = default_status_service_url();
  std::string status_service_public_key = default_status_service_public_key();
  bool expert_mode = false;

  // Throws InvalidInput with the message of the first failing rule.
  void validate() const;

  bool operator==(const AccountConfig&) const = default;
};

void to_json(nlohmann::ordered_json& j, const AccountConfig& config);

// Creates the default file when missing; invalid content fails without
// touching the file.
AccountConfig load_config(const std::filesystem::path& path = paths::CONFIG_PATH());

// Validates first; replaces the file atomically.
void save_config(const AccountConfig& config,
                 const std::filesystem::path& path = paths::CONFIG_PATH());

}  // namespace faehre
