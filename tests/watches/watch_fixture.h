/*
 * Supplies the watch tests with input data and with ways to read the outcome. sailing_record()
 * builds what the add and toggle functions take, while insert_watch() writes straight to the table
 * and so can store values those functions refuse. Times come from now_, the clock the tests
 * advance.
 */
#pragma once
// The booking sandbox with helpers to write sailing records, bookings and
// hand-made watch rows.

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/booking_store.h"
#include "tests/bookings/booking_fixture.h"
#include "watch/availability_watches.h"

namespace faehre::testing {

// Both have UUID form, since adding a watch refuses other identifiers.
inline constexpr const char* OWNER = "6f1c2a9e-4b7d-4e21-9a3f-0c5d8e7b1a42";
inline constexpr const char* OTHER_OWNER = "0d9b3c1e-7a2f-4c58-8e61-b4a0f9d2c713";

inline nlohmann::ordered_json sailing_record(const std::string& day, const std::string& origin,
                                             const std::string& destination,
                                             const std::string& time, const std::string& code,
                                             const std::string& status = "") {
  return {{"travel_date", day},     {"origin", origin},    {"destination", destination},
          {"departure_time", time}, {"status_code", code}, {"status", status}};
}

class WatchTest : public BookingTest {
 protected:
  void book(const std::string& day, const std::string& time, const std::string& origin_name,
            const std::string& destination_name) {
    // The key joins day and time, so two bookings for the same minute would share it.
    ASSERT_TRUE(save_booking_journey("B-" + day + time, day, time, origin_name, destination_name,
                                     "Gebucht", false, true, ONLINE_SOURCE_TYPE, "ref",
                                     ONLINE_SOURCE_LABEL, db()));
  }

  // A row as another program version or a hand edit may have left it.
  std::int64_t insert_watch(const std::string& day, const std::string& time, std::int64_t interval,
                            const std::string& last_checked_at = "",
                            const std::string& code = "OVB") {
    // The table must exist before the insert, as a test may not have touched the database yet.
    initialize_database(db());
    sqlite::Connection c(db());
    // The 'x' stamps make a later write to updated_at easy to prove.
    c.execute(
        "INSERT INTO availability_watches (installation_id, travel_date, origin, destination, "
        "departure_time, interval_minutes, created_at, updated_at, last_checked_at, "
        "last_status_code) VALUES (?1, ?2, 'DEDAG', 'DEWYK', ?3, ?4, 'x', 'x', ?5, ?6)",
        OWNER, day, time, interval, last_checked_at, code);
    return c.last_insert_rowid();
  }

  sqlite::Row watch_row(std::int64_t id) {
    const auto rows = query("SELECT * FROM availability_watches WHERE id = ?1", id);
    EXPECT_EQ(rows.size(), 1U);
    return rows.at(0);
  }

  // A positive argument goes back in time: at 09:00, stamp(10min) gives 08:50.
  std::string stamp(std::chrono::seconds before = std::chrono::seconds{0}) const {
    return format_local_iso(now_ - before);
  }
};

}  // namespace faehre::testing
