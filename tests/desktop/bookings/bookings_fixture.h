/*
 * Gives page tests a private application root, fills it with data and opens the bookings page on
 * it. A PageSandbox must be created first and outlive the rest: it redirects process-wide paths,
 * environment variables and the default credential store, and the storing helpers reach the
 * database through those globals, not through a sandbox argument. Data is stored next, and
 * ShownPage comes last because its constructor reads the bookings once.
 */
#pragma once
// A sandboxed application root with stored bookings and timetables, and the
// real bookings page on a stand-in window, for the page tests and renders.

#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/booking_store.h"
#include "core/credentials.h"
#include "core/database.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/timetable_store.h"
#include "desktop/app/bookings/bookings_page.h"
#include "platform/credential_store.h"
#include "tests/desktop/support/fake_window.h"
#include "tests/support/local_time_zone.h"
#include "watch/availability_watches.h"

namespace faehre::ui::testing {

// The umlauts take multi-byte UTF-8 text through the credential store.
inline constexpr const char* USER = "jörg.ähnlich@example.org";
inline constexpr const char* PASSWORD = "Kein-Geheimnis-42";

// Sets the process up to read and write only below a fresh folder.
class PageSandbox {
 public:
  PageSandbox() : zone_("Europe/Berlin") {
    const std::filesystem::path base = dir_.path().toStdString();
    root_ = base / "root";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(base / "user");
    ::setenv("KOJENWACHT_ROOT", root_.c_str(), 1);
    ::setenv("LOCALAPPDATA", (base / "user").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "user" / "config").c_str(), 1);
    const std::string store = "file:" + (base / "credentials.json").string();
    ::setenv("KOJENWACHT_CREDENTIAL_STORE", store.c_str(), 1);
    paths::set_root(root_);
    // Installed before the credential is written, so that the test login is meant for the sandbox
    // file and not for a store set earlier.
    platform::set_default_credential_store(
        platform::make_file_credential_store((base / "credentials.json").string()));
    write_generic_credential(DEFAULT_BOOKING_CREDENTIAL_TARGET, USER, PASSWORD);
  }
  // The destructor body runs before the members are destroyed, so the default store is dropped
  // while its folder still exists.
  ~PageSandbox() { platform::set_default_credential_store(nullptr); }

  std::filesystem::path db() const { return paths::RESERVATION_DB_PATH(); }
  std::filesystem::path layout() const { return root_ / "table_layout.json"; }

 private:
  // Declared first and so destroyed last: the folder is removed only after the other members are
  // gone.
  QTemporaryDir dir_;
  faehre::testing::LocalTimeZone zone_;
  std::filesystem::path root_;
};

// The local day n days from today, as ISO text.
inline std::string day_from_today(int days) {
  return local_iso_day(std::chrono::system_clock::now() + std::chrono::days(days));
}

inline void store_journey(const std::string& number, const std::string& day,
                          const std::string& time, const std::string& origin = "Dagebüll",
                          const std::string& destination = "Wyk / Föhr") {
  // On failure QVERIFY records the error and returns from this helper only; the calling test goes
  // on unless it checks for itself.
  QVERIFY(save_booking_journey(number, day, time, origin, destination, "gebucht", false, true,
                               ONLINE_SOURCE_TYPE, ONLINE_SOURCE_REF, ONLINE_SOURCE_LABEL,
                               paths::RESERVATION_DB_PATH()));
}

struct StoredSailing {
  std::string time;
  std::string status_code;
  // The default lets a sailing be written as a time and a status code alone.
  std::string voyage = "";
};

// An empty list still reaches the save, with no rows. Pass an earlier fetched time to store a
// timetable that looks older; the default is taken anew at each call.
inline void store_sailings(
    const std::string& day, const std::vector<StoredSailing>& sailings,
    const std::string& origin = "DEDAG", const std::string& destination = "DEWYK",
    std::chrono::system_clock::time_point fetched = std::chrono::system_clock::now()) {
  std::vector<GatewayTimetableRow> rows;
  for (const StoredSailing& s : sailings) {
    GatewayTimetableRow row;
    row.date = day;
    row.origin = origin;
    row.destination = destination;
    row.departure_time = s.time;
    row.duration_min = 45;
    row.vessel_code = "UL";
    row.vessel_name = "Uthlande";
    row.voyage_number = s.voyage;
    row.status_code = s.status_code;
    // The text follows from the code, and a code without a label gives an empty status.
    row.status = status_label(s.status_code).value_or("");
    rows.push_back(row);
  }
  save_timetable(day, origin, destination, rows, SOURCE_URL(), paths::RESERVATION_DB_PATH(),
                 fetched);
}

// A wish of this installation on a full sailing of the route day.
inline void store_wish(const std::string& day, const std::string& time,
                       const std::string& installation_id) {
  // Uses the route codes that store_sailings defaults to, so the same day and time describe the
  // same departure in both.
  Sailing sailing;
  sailing.travel_date = day;
  sailing.origin = "DEDAG";
  sailing.destination = "DEWYK";
  sailing.departure_time = time;
  sailing.status_code = "OVB";
  toggle_availability_watch(sailing, installation_id);
}

// The page shown at a width, on a stand-in window, with its bookings read.
struct ShownPage {
  // Must stay declared before the page, which is built on it and has to be destroyed first.
  FakeWindow window;
  std::unique_ptr<BookingsPage> page;

  ShownPage(const PageSandbox& sandbox, int width, int height = 800) {
    page = std::make_unique<BookingsPage>(window, nullptr, sandbox.layout());
    page->resize(width, height);
    page->show();
    // Bookings stored after this point need another refresh_bookings call through the arrow
    // operator.
    page->refresh_bookings();
  }
  BookingsPage* operator->() const { return page.get(); }
};

}  // namespace faehre::ui::testing
