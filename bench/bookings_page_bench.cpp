// The bookings page against a floor measured in the same run, interleaved so
// both see the same machine state. The store holds 200 bookings and 50 active
// watches; the selected journey's route day holds 60 sailings, 20 of them
// wished.
// - select: choosing that journey (stored sailings read, table filled and
//   tagged, cards and calendar rebuilt), without going online;
// - blink: one tick of the wish mark and the calendar day;
// - floor: reading the same day's sailings and the watches through the core
//   and filling a plain Qt item model with the same rows and five columns.
// Counters: ratio_* = page operation time / floor time.

#include <benchmark/benchmark.h>

#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QStandardItemModel>
#include <chrono>
#include <memory>

#include "core/booking_store.h"
#include "core/harbors.h"
#include "core/paths.h"
#include "core/timetable_store.h"
#include "desktop/app/bookings/bookings_page.h"
#include "desktop/app/bookings/sailings_table.h"
#include "tests/desktop/support/fake_window.h"
#include "tests/support/sandbox.h"
#include "watch/availability_watches.h"

namespace faehre {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int BOOKINGS = 200;
constexpr int SAILINGS = 60;
constexpr int WISHED_ON_DAY = 20;
constexpr int WATCHES = 50;

std::string clock_text(int minutes) {
  return std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") +
         std::to_string(minutes % 60);
}

std::string day_from_today(int days) {
  return local_iso_day(std::chrono::system_clock::now() + std::chrono::days(days));
}

struct Store {
  testing::TempDir dir;
  std::string day;

  Store() {
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    ::setenv("KOJENWACHT_ROOT", root.c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir.path() / "user").c_str(), 1);
    paths::set_root(root);
    const fs::path db = paths::RESERVATION_DB_PATH();
    day = day_from_today(5);
    for (int i = 0; i < BOOKINGS; ++i) {
      save_booking_journey("B-" + std::to_string(i), day_from_today(1 + i / 4),
                           clock_text(6 * 60 + 1 + (i % 4) * 150), "Dagebüll", "Wyk / Föhr",
                           "gebucht", false, true, ONLINE_SOURCE_TYPE, ONLINE_SOURCE_REF,
                           ONLINE_SOURCE_LABEL, db);
    }
    std::vector<GatewayTimetableRow> rows;
    for (int i = 0; i < SAILINGS; ++i) {
      GatewayTimetableRow r;
      r.date = day;
      r.origin = "DEDAG";
      r.destination = "DEWYK";
      r.departure_time = clock_text(5 * 60 + i * 17);
      r.duration_min = 45;
      r.vessel_code = "UL";
      r.vessel_name = "Uthlande";
      r.voyage_number = std::to_string(1000 + i);
      r.status_code = i % 2 == 0 ? "OVB" : "OK";
      r.status = status_label(r.status_code).value_or("");
      rows.push_back(r);
    }
    save_timetable(day, "DEDAG", "DEWYK", rows, SOURCE_URL(), db);
    int watches = 0;
    for (const Sailing& s : get_sailings(day, "DEDAG", "DEWYK", db)) {
      if (s.status_code == "OVB" && watches < WISHED_ON_DAY) {
        toggle_availability_watch(s, installation_id(), 1440, "", db);
        ++watches;
      }
    }
    // The other watches lie on other booked days.
    for (int d = 6; watches < WATCHES; ++d) {
      Sailing s;
      s.travel_date = day_from_today(d);
      s.origin = "DEDAG";
      s.destination = "DEWYK";
      s.departure_time = "10:00";
      s.status_code = "OVB";
      toggle_availability_watch(s, installation_id(), 1440, "", db);
      ++watches;
    }
  }

  static const std::string& installation_id() {
    static const std::string id = "00000000-0000-4000-8000-000000000000";
    return id;
  }
};

// The floor: the same reads, the same cells, into a plain model.
void fill_plain_model(QStandardItemModel& model, const std::string& day, const fs::path& db,
                      const std::string& installation_id) {
  const std::vector<Sailing> sailings = get_sailings(day, "DEDAG", "DEWYK", db);
  const auto watched = watched_departure_keys(installation_id, db);
  benchmark::DoNotOptimize(watched.size());
  model.clear();
  model.setColumnCount(5);
  for (const Sailing& s : sailings) {
    QList<QStandardItem*> row;
    row << new QStandardItem(QString::fromStdString(display_clock(s.departure_time)))
        << new QStandardItem(QString::fromStdString(s.status))
        << new QStandardItem(QString::fromStdString(s.voyage_number))
        << new QStandardItem(QString::fromStdString(s.status_code))
        << new QStandardItem(QString::fromStdString(s.fetched_at));
    model.appendRow(row);
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_bookings_page(benchmark::State& state) {
  Store store;
  ui::testing::FakeWindow window;
  ui::BookingsPage page(window, nullptr, store.dir.path() / "table_layout.json");
  page.resize(1280, 800);
  page.show();
  page.refresh_bookings();
  int target = -1;
  for (std::size_t i = 0; i < page.bookings().size(); ++i) {
    if (page.bookings()[i].departure_date == store.day) target = static_cast<int>(i);
  }
  if (target < 0 || page.bookings().size() != BOOKINGS) {
    state.SkipWithError("the store was not filled as planned");
    return;
  }
  const fs::path db = paths::RESERVATION_DB_PATH();
  QStandardItemModel plain;
  double floor = 0, select = 0, blink = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    fill_plain_model(plain, store.day, db, Store::installation_id());
    floor += seconds(Clock::now() - start);

    start = Clock::now();
    page.select_booking_index(target, false);
    // The replaced cards and day buttons go with the next turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    select += seconds(Clock::now() - start);

    start = Clock::now();
    page.blink();
    blink += seconds(Clock::now() - start);
  }
  state.counters["ratio_select"] = select / floor;
  state.counters["ratio_blink"] = blink / floor;
  state.counters["wished_rows"] = page.sailings_table().wished_rows();
  state.counters["rows"] = static_cast<double>(plain.rowCount());
}
BENCHMARK(BM_bookings_page)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faehre

int main(int argc, char** argv) { return faehre::bench::run_qt_benchmarks(argc, argv); }
