/*
 * Answers one route day from the store or from the gateway. The booking test runs first and holds
 * even with force, so a refused day loads no configuration and creates no client. After that,
 * coverage decides: without force a covered day comes straight from the store, otherwise the rows
 * are fetched, saved and read back.
 */
#include "scan/timetable_refresh.h"

#include <system_error>

#include "base/errors.h"
#include "core/booked_checks.h"
#include "core/gateway_endpoints.h"

namespace faehre {
namespace fs = std::filesystem;

namespace {

// The user's bookings live in the reservation database; asking only the
// timetable file would let the schedule account read a booked day there.
bool booked_anywhere(const std::string& travel_date, const std::string& origin,
                     const std::string& destination, const fs::path& db_path) {
  if (is_booked_route_day(travel_date, origin, destination, db_path)) return true;
  const fs::path reservations = paths::RESERVATION_DB_PATH();
  std::error_code ec;
  // If both paths name the same file, the lookup above has already answered. A comparison that
  // fails yields false through ec instead of throwing, so the reservation database is then still
  // asked.
  if (!fs::exists(reservations, ec) || fs::equivalent(reservations, db_path, ec)) return false;
  return is_booked_route_day(travel_date, origin, destination, reservations);
}

}  // namespace

std::pair<std::vector<Sailing>, bool> refresh_timetable(const std::string& travel_date,
                                                        const std::string& origin,
                                                        const std::string& destination, bool force,
                                                        const std::optional<AccountConfig>& config,
                                                        const fs::path& db_path,
                                                        const GatewayWorkOptions& options) {
  if (booked_anywhere(travel_date, origin, destination, db_path)) {
    throw RoleViolation(BOOKED_DAY_NEEDS_PERSONAL);
  }
  if (!force && has_coverage(travel_date, origin, destination, db_path)) {
    return {get_sailings(travel_date, origin, destination, db_path, options.current_time()), false};
  }
  const AccountConfig account = config ? *config : load_config();
  std::vector<GatewayTimetableRow> rows;
  {
    // The client goes out of scope before saving begins; rows is declared outside to outlive it.
    auto client = options.client(AccountRole::SCHEDULE, account.schedule_credential_target);
    rows = client->fetch_timetable(origin, destination, travel_date);
  }
  save_timetable(travel_date, origin, destination, rows, SOURCE_URL(), db_path,
                 options.current_time());
  // Reads back instead of converting rows, so both paths return sailings in their stored form.
  return {get_sailings(travel_date, origin, destination, db_path, options.current_time()), true};
}

}  // namespace faehre
