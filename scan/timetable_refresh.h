#pragma once
// Reading one route day with the schedule account into the timetable database,
// for the explorer. Days the user has booked are refused: those are read only
// with the personal account.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/booking_store.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/timetable_store.h"

namespace faehre {

inline constexpr const char* BOOKED_DAY_NEEDS_PERSONAL =
    "Der Fahrplan einer gebuchten Fahrt muss mit refresh_booked_timetable über das persönliche "
    "Konto gelesen werden.";

// The stored sailings and whether they were read online now. Without force a
// route day already covered is taken from the store. A booked route day (in
// this file or in the reservation database) fails with RoleViolation before
// any gateway contact. config defaults to the loaded configuration.
std::pair<std::vector<Sailing>, bool> refresh_timetable(
    const std::string& travel_date, const std::string& origin, const std::string& destination,
    bool force = false, const std::optional<AccountConfig>& config = std::nullopt,
    const std::filesystem::path& db_path = paths::DB_PATH(),
    const GatewayWorkOptions& options = {});

}  // namespace faehre
