#pragma once
// The once-a-day update check with its seven-day grace period. Its state file
// lives beside the installation identifier.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/harbors.h"

namespace faehre {

inline constexpr int UPDATE_GRACE_DAYS = 7;

// The maker's update document (KOJENWACHT_UPDATE_URL overrides it, plain
// http only for loopback hosts) and download page.
std::string UPDATE_INFO_URL();
std::string UPDATE_DOWNLOAD_URL();

struct UpdateDecision {
  bool checked = false;
  bool newer_available = false;
  bool blocked = false;
  std::string latest_version;
  int remaining_days = UPDATE_GRACE_DAYS;
  std::string download_url;
  std::string message;
  std::string error;
};

// Negative, zero or positive like a three-way comparison of version texts.
int compare_versions(std::string_view a, std::string_view b);

UpdateDecision decision_from_state(std::string_view running_version,
                                   const nlohmann::ordered_json& state,
                                   std::optional<Day> today = std::nullopt);

nlohmann::ordered_json decision_as_dict(const UpdateDecision& decision);

class HttpSession;

// update-state.json beside the installation identifier.
std::filesystem::path default_update_state_file();

// At most one online attempt per local day unless forced. Never fails because
// of the network or the document (the failure is stored in last_error with the
// identifier masked); a failure to write the state file is passed on.
UpdateDecision check_for_updates(std::string_view running_version,
                                 std::optional<std::filesystem::path> state_file = std::nullopt,
                                 std::optional<Day> today = std::nullopt,
                                 HttpSession* session = nullptr, bool force = false);

UpdateDecision cached_update_decision(
    std::string_view running_version,
    std::optional<std::filesystem::path> state_file = std::nullopt);

// UpdateRequired with the blocking message and the download address.
void require_work_allowed(std::string_view running_version,
                          std::optional<std::filesystem::path> state_file = std::nullopt);

}  // namespace faehre
