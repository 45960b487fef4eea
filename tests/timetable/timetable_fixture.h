#pragma once
// Shared helpers of the timetable store tests: a sandboxed file, local times
// in a zone with an offset, compact rows and a dump of the timetable tables.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/timetable_store.h"
#include "tests/support/local_time_zone.h"
#include "tests/support/sandbox.h"

namespace faehre::testing {

inline constexpr const char* DAY = "2025-06-02";
inline constexpr const char* ORIGIN = "DEDAG";
inline constexpr const char* DESTINATION = "DEWYK";
inline constexpr const char* SOURCE = "https://portal.test/buchen";

class TimetableTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Summer time in Germany: local stamps carry +02:00, so an offset read
    // wrongly shows up as two hours.
    time_zone_.emplace("Europe/Berlin");
  }
  void TearDown() override {
    time_zone_.reset();
    Sandbox::TearDown();
  }

  std::filesystem::path db() const { return root() / "data" / "fahrplaene.sqlite3"; }

  static GatewayTimetableRow row(std::string departure, std::string voyage = "",
                                 std::string status_code = "OK") {
    GatewayTimetableRow r;
    r.date = DAY;
    r.origin = ORIGIN;
    r.destination = DESTINATION;
    r.departure_time = std::move(departure);
    r.arrival_time = "";
    r.duration_min = 45;
    r.vessel_code = "UL";
    r.vessel_name = "Uthlande";
    r.voyage_number = std::move(voyage);
    r.status = status_label(status_code).value_or(status_code);
    r.status_code = std::move(status_code);
    return r;
  }

  std::size_t save(const std::vector<GatewayTimetableRow>& rows, TimePoint now,
                   const std::string& day = DAY) {
    return save_timetable(day, ORIGIN, DESTINATION, rows, SOURCE, db(), now);
  }

  std::vector<sqlite::Row> query(const std::string& sql) {
    return with_connection(db(), [&](sqlite::Connection& c) { return c.query(sql); });
  }
  void exec(const std::string& sql) {
    with_connection(db(), [&](sqlite::Connection& c) { c.exec_script(sql); });
  }

  // Every row of the five timetable tables, in row order.
  std::string dump() {
    std::string out;
    for (const char* table : {"sailings", "sailing_changes", "timetable_coverage",
                              "sailing_observation_batches", "sailing_observations"}) {
      out += std::string("[") + table + "]\n";
      for (const auto& r : query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
        for (const auto& v : r.values()) out += sqlite::value_text(v) + "|";
        out += "\n";
      }
    }
    return out;
  }

 private:
  std::optional<LocalTimeZone> time_zone_;
};

}  // namespace faehre::testing
