// Fills the reservation database below the application root (KOJENWACHT_ROOT)
// with future bookings and the stored timetables of their route days, through
// the same store functions the import uses, so the web app's state document
// can be measured at a realistic size.
//
//   bench_seed_bookings <count>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/booking_store.h"
#include "core/gateway_endpoints.h"
#include "core/harbors.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "core/timetable_row.h"
#include "core/timetable_store.h"

namespace {

constexpr int SAILINGS_PER_DAY = 8;

// Builds one route day's sailings from the index alone, so every day and direction gets the same
// hours, voyage numbers and status pattern.
std::vector<faehre::GatewayTimetableRow> timetable_of(const std::string& day,
                                                      const faehre::Direction& direction) {
  std::vector<faehre::GatewayTimetableRow> rows;
  for (int i = 0; i < SAILINGS_PER_DAY; ++i) {
    faehre::GatewayTimetableRow row;
    row.date = day;
    row.origin = direction.first;
    row.destination = direction.second;
    // Index 0 departs at 06:00 and index 7 at 20:00, arriving at 21:00. Ten or more sailings would
    // run past 23:00 and give invalid times.
    const int hour = 6 + 2 * i;
    row.departure_time = (hour < 10 ? "0" : "") + std::to_string(hour) + ":00";
    row.arrival_time = (hour + 1 < 10 ? "0" : "") + std::to_string(hour + 1) + ":00";
    row.duration_min = 60;
    row.vessel_code = "NF";
    row.vessel_name = "Nordfriesland";
    row.voyage_number = std::to_string(1000 + i);
    // Indexes 0, 3 and 6 (06:00, 12:00, 18:00) are sold out; the 08:00 and 16:00 sailings that the
    // bookings use stay free.
    row.status_code = i % 3 == 0 ? "DEP30" : "OK";
    row.status = row.status_code == "OK" ? "frei" : "ausgebucht";
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Aufruf: bench_seed_bookings <Anzahl>\n";
    return 2;
  }
  // atoi yields 0 for text without a leading number, so the check below rejects that along with
  // zero and negative counts.
  const int count = std::atoi(argv[1]);
  if (count <= 0) {
    std::cerr << "Die Anzahl muss eine positive ganze Zahl sein.\n";
    return 2;
  }
  try {
    faehre::initialize_project_databases();
    const auto db = faehre::paths::RESERVATION_DB_PATH();
    // Read once, so all days count from the same moment even if the run passes midnight.
    const auto now = faehre::system_clock().now();
    std::set<std::tuple<std::string, std::string, std::string>> days;
    int stored = 0;
    // i / 2 selects the booking and i % 2 the leg: 4 and 5 both give BENCH100002 three days ahead,
    // out at 08:00 and back at 16:00 with the harbours swapped.
    for (int i = 0; i < count; ++i) {
      // Two journeys per booking, spread over the coming months.
      const std::string day = faehre::local_iso_day(now + std::chrono::days(1 + i / 2));
      // Out on the morning, back in the afternoon.
      faehre::Direction direction =
          faehre::ROUTE_PAIRS.at(static_cast<std::size_t>(i / 2) % faehre::ROUTE_PAIRS.size());
      if (i % 2 == 1) std::swap(direction.first, direction.second);
      const std::string number = "BENCH" + std::to_string(100000 + i / 2);
      // Both names are dereferenced unchecked, so each harbour code in ROUTE_PAIRS needs a name.
      const bool stored_one = faehre::save_booking_journey(
          number, day, i % 2 == 0 ? "08:00" : "16:00", *faehre::harbor_name(direction.first),
          *faehre::harbor_name(direction.second), "OK", i % 2 == 1, true,
          faehre::ONLINE_SOURCE_TYPE, faehre::ONLINE_SOURCE_REF, faehre::ONLINE_SOURCE_LABEL, db);
      if (stored_one) ++stored;
      // emplace reports true only for a new combination, so each route day's timetable is saved
      // once.
      if (days.emplace(day, direction.first, direction.second).second) {
        faehre::save_timetable(day, direction.first, direction.second, timetable_of(day, direction),
                               faehre::SOURCE_URL(), db);
      }
    }
    // Journeys the store did not report as saved make the run fail, so a measurement never starts
    // on fewer bookings than requested.
    if (stored != count) {
      std::cerr << "Nur " << stored << " von " << count << " Buchungen gespeichert.\n";
      return 1;
    }
    std::cout << stored << " Buchungen in " << db.string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
