#include <gtest/gtest.h>

#include <ostream>

#include "core/timetable_store_plan.h"

namespace faehre {
namespace {

ComparedFields sailing(std::string departure, std::string voyage = "",
                       std::string status_code = "OK", std::string status = "") {
  return {
      std::move(departure), "", "45", "UL", "Uthlande", std::move(voyage), std::move(status_code),
      std::move(status)};
}

ComparedFields with(ComparedFields f, ComparedField field, std::string value) {
  f[field] = std::move(value);
  return f;
}

struct Expected {
  RowWrite write;
  std::size_t previous;
  ChangeKind change;
  std::string summary;
  bool operator==(const Expected&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Expected& e) {
  return os << "write " << static_cast<int>(e.write) << ", previous "
            << static_cast<long long>(e.previous) << ", change " << static_cast<int>(e.change)
            << ", " << e.summary;
}

constexpr std::size_t NONE = PlannedRow::NONE;
const std::string NEW = "Neue Fahrt im Fahrplan";

struct Case {
  const char* name;
  std::vector<ComparedFields> stored;
  std::vector<ComparedFields> received;
  bool had_coverage;
  bool rewrite;
  std::vector<Expected> rows;
  std::vector<std::size_t> removed;
};

TEST(TimetablePlan, DecidesEveryRowFromTheStoredAndTheReceivedSailings) {
  const auto a = sailing("7:05", "101");
  const auto b = sailing("10:00", "102");
  const auto c = sailing("12:15");
  const Case cases[] = {
      {"baseline",
       {},
       {a, c},
       false,
       true,
       {{RowWrite::Insert, NONE, ChangeKind::None, ""},
        {RowWrite::Insert, NONE, ChangeKind::None, ""}},
       {}},
      {"unchanged day",
       {a, b, c},
       {a, b, c},
       true,
       false,
       {{RowWrite::Refresh, 0, ChangeKind::None, ""},
        {RowWrite::Refresh, 1, ChangeKind::None, ""},
        {RowWrite::Refresh, 2, ChangeKind::None, ""}},
       {}},
      {"status code",
       {a, b},
       {a, sailing("10:00", "102", "OVB")},
       true,
       false,
       {{RowWrite::Refresh, 0, ChangeKind::None, ""},
        {RowWrite::UpdateStatus, 1, ChangeKind::Changed,
         "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“"}},
       {}},
      {"status code and message",
       {a},
       {sailing("7:05", "101", "OVB", "Voll")},
       true,
       false,
       {{RowWrite::UpdateStatus, 0, ChangeKind::Changed,
         "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“"}},
       {}},
      {"message only",
       {a},
       {with(a, STATUS, "Wenige Plätze")},
       true,
       false,
       {{RowWrite::Update, 0, ChangeKind::Changed,
         "Geändert: Anbieter-Meldung von „ohne Angabe“ zu „Wenige Plätze“"}},
       {}},
      {"time and ship",
       {a, b},
       {a, with(with(b, DEPARTURE_TIME, "10:30"), VESSEL_NAME, "Adler")},
       true,
       false,
       {{RowWrite::Refresh, 0, ChangeKind::None, ""},
        {RowWrite::UpdateKeys, 1, ChangeKind::Changed, "Geändert: Abfahrt, Schiff"}},
       {}},
      {"unindexed fields",
       {c},
       {with(with(with(c, ARRIVAL_TIME, "13:00"), DURATION_MIN, "50"), VESSEL_CODE, "SH")},
       true,
       false,
       {{RowWrite::Update, 0, ChangeKind::Changed, "Geändert: Ankunft, Dauer, Schiffscode"}},
       {}},
      {"new sailing",
       {a},
       {a, c},
       true,
       true,
       {{RowWrite::Insert, 0, ChangeKind::None, ""},
        {RowWrite::Insert, NONE, ChangeKind::Added, NEW}},
       {}},
      {"sailing gone",
       {a, b, c},
       {a, c},
       true,
       true,
       {{RowWrite::Insert, 0, ChangeKind::None, ""}, {RowWrite::Insert, 2, ChangeKind::None, ""}},
       {1}},
      {"empty answer", {a, c}, {}, true, true, {}, {0, 1}},
      {"voyage number appears",
       {c},
       {sailing("12:15", "105")},
       true,
       true,
       {{RowWrite::Insert, NONE, ChangeKind::Added, NEW}},
       {0}},
      {"other order",
       {a, b},
       {b, with(a, STATUS_CODE, "XYZ")},
       true,
       true,
       {{RowWrite::Insert, 1, ChangeKind::None, ""},
        {RowWrite::Insert, 0, ChangeKind::Changed,
         "Geändert: Kfz-Buchbarkeit von „frei“ zu „XYZ“"}},
       {}},
      {"identity twice in the answer",
       {c},
       {c, sailing("12:15", "", "OVB")},
       true,
       true,
       {{RowWrite::Insert, 0, ChangeKind::None, ""},
        {RowWrite::Insert, 0, ChangeKind::Changed,
         "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“"}},
       {}},
      {"identity twice in the store",
       {a, with(a, DEPARTURE_TIME, "7:10")},
       {with(a, DEPARTURE_TIME, "7:10")},
       true,
       true,
       {{RowWrite::Insert, 1, ChangeKind::None, ""}},
       {}},
      {"stored without coverage",
       {a},
       {with(a, STATUS_CODE, "OVB"), b},
       false,
       true,
       {{RowWrite::Insert, 0, ChangeKind::Changed,
         "Geändert: Kfz-Buchbarkeit von „frei“ zu „ausgebucht“"},
        {RowWrite::Insert, NONE, ChangeKind::None, ""}},
       {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<StoredSailing> stored;
    for (std::size_t i = 0; i < test.stored.size(); ++i) {
      stored.push_back({static_cast<std::int64_t>(10 + i), test.stored[i], "", ""});
    }
    std::vector<ReceivedSailing> received;
    for (const auto& f : test.received) received.push_back({f, std::stoll(f[DURATION_MIN])});

    const TimetablePlan plan = plan_timetable(stored, received, test.had_coverage);
    EXPECT_EQ(plan.rewrite, test.rewrite);
    std::vector<Expected> rows;
    for (const auto& r : plan.rows) rows.push_back({r.write, r.previous, r.change, r.summary});
    EXPECT_EQ(rows, test.rows);
    EXPECT_EQ(plan.removed, test.removed);
  }
}

TEST(TimetablePlan, AnUnchangedSailingKeepsItsStoredSummaryAndTime) {
  const auto a = sailing("7:05", "101");
  const std::vector<StoredSailing> stored = {
      {1, a, "2025-06-01T08:00:00+02:00", "Geändert: Abfahrt"}};
  const std::string now = "2025-06-01T09:00:00+02:00";
  const struct {
    std::vector<ReceivedSailing> received;
    bool had_coverage;
    std::string summary, last_changed_at;
  } cases[] = {
      {{{a, 45}}, true, "Geändert: Abfahrt", "2025-06-01T08:00:00+02:00"},
      {{{with(a, ARRIVAL_TIME, "8:00"), 45}}, true, "Geändert: Ankunft", now},
      {{{sailing("9:00"), 45}}, true, NEW, now},
      {{{sailing("9:00"), 45}}, false, "", ""},
  };
  for (const auto& test : cases) {
    const TimetablePlan plan = plan_timetable(stored, test.received, test.had_coverage);
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_EQ(planned_summary(plan.rows[0], stored), test.summary);
    EXPECT_EQ(planned_last_changed_at(plan.rows[0], stored, now), test.last_changed_at);
  }
}

}  // namespace
}  // namespace faehre
