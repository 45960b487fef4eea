#pragma once
// Fills a sandboxed timetable database through the real store, at fixed
// times well before the stored days, so no sailing counts as departed.

#include <filesystem>
#include <string>
#include <vector>

#include "base/timestamps.h"
#include "core/database.h"
#include "core/timetable_store.h"
#include "tests/support/local_time_zone.h"
#include "tests/support/sandbox.h"

namespace faehre::testing {

inline TimePoint at(const char* iso) { return parse_iso_timestamp(iso).value().moment; }

// Before every stored day: marking departed sailings changes nothing.
inline const TimePoint EARLY = at("2025-01-01T08:00:00+01:00");

inline GatewayTimetableRow sailing(std::string departure, std::string voyage = "",
                                   std::string status_code = "OK", std::string status = "frei",
                                   std::string vessel_name = "Uthlande") {
  GatewayTimetableRow r;
  r.departure_time = std::move(departure);
  r.duration_min = 45;
  r.vessel_code = "UL";
  r.vessel_name = std::move(vessel_name);
  r.voyage_number = std::move(voyage);
  r.status_code = std::move(status_code);
  r.status = std::move(status);
  return r;
}

class StoredTimetable : public Sandbox {
 protected:
  std::filesystem::path db() const { return root() / "data" / "fahrplaene.sqlite3"; }

  void store(const std::string& day, const std::string& origin, const std::string& destination,
             const std::vector<GatewayTimetableRow>& rows, const std::string& source = "test",
             TimePoint now = EARLY) {
    save_timetable(day, origin, destination, rows, source, db(), now);
  }
};

}  // namespace faehre::testing
