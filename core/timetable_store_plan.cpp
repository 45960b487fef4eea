/*
 * Pairs the received sailings with the stored ones by identity and derives from each pair what is
 * written and which change is recorded. plan_timetable sorts lists of positions instead of the
 * sailings, so lookups are binary searches and both input vectors keep their order. The finished
 * plan names stored sailings by index. planned_summary and planned_last_changed_at therefore need
 * the same, unchanged vector of stored sailings that the plan was made from.
 */
#include "core/timetable_store_plan.h"

#include <algorithm>
#include <compare>
#include <numeric>
#include <string_view>

#include "core/harbors.h"

namespace faehre {
namespace {

// Indexed by ComparedField, so the order must follow that enum. change_summary skips the last two
// labels, because it words the status code and status itself.
constexpr std::array<const char*, COMPARED_FIELD_COUNT> FIELD_LABELS = {
    "Abfahrt", "Ankunft",     "Dauer",       "Schiffscode",
    "Schiff",  "Fahrtnummer", "Buchbarkeit", "Meldung"};

// A sailing is the same one by its voyage number, or without one by its time.
struct Identity {
  // Compared first, as the defaulted comparison goes through the members in order. A voyage number
  // therefore cannot equal a departure time, even when both have the same text.
  bool by_voyage;
  std::string_view value;
  auto operator<=>(const Identity&) const = default;
};

// The view points into f, so f must outlive the result. A sailing with a voyage number keeps its
// identity when its departure moves; one without becomes a different sailing.
Identity identity_of(const ComparedFields& f) {
  if (!f[VOYAGE_NUMBER].empty()) return {true, f[VOYAGE_NUMBER]};
  return {false, f[DEPARTURE_TIME]};
}

// Positions of rows ordered by identity; equal identities keep their order.
template <class Row>
std::vector<std::size_t> by_identity(const std::vector<Row>& rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability matters: among equal identities the position read last stays last, and
  // plan_timetable picks that one.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return identity_of(rows[a].fields) < identity_of(rows[b].fields);
  });
  return order;
}

template <class Row>
auto identity_range(const std::vector<std::size_t>& order, const std::vector<Row>& rows,
                    const Identity& identity) {
  // equal_range compares in both directions, position with identity and identity with position,
  // hence the two overloads. The order list must come from by_identity over the same rows.
  struct Less {
    const std::vector<Row>& rows;
    bool operator()(std::size_t a, const Identity& b) const {
      return identity_of(rows[a].fields) < b;
    }
    bool operator()(const Identity& a, std::size_t b) const {
      return a < identity_of(rows[b].fields);
    }
  };
  return std::equal_range(order.begin(), order.end(), identity, Less{rows});
}

std::string quoted(std::string_view text) {
  std::string out = "„";
  out += text;
  out += "“";
  return out;
}

std::string change_summary(const ComparedFields& before, const ComparedFields& after,
                           const std::array<bool, COMPARED_FIELD_COUNT>& differs) {
  // With only arrival and duration differing the result is "Geändert: Ankunft, Dauer".
  std::string summary = "Geändert: ";
  bool first = true;
  const auto add = [&](std::string_view part) {
    if (!first) summary += ", ";
    summary += part;
    first = false;
  };
  // A changed status code speaks for both status fields: a status text that changed with it is not
  // mentioned separately, and the loop below leaves both out.
  if (differs[STATUS_CODE]) {
    add("Kfz-Buchbarkeit von " + quoted(display_status(before[STATUS_CODE])) + " zu " +
        quoted(display_status(after[STATUS_CODE])));
  } else if (differs[STATUS]) {
    const std::string& old_status = before[STATUS];
    add("Anbieter-Meldung von " + quoted(old_status.empty() ? "ohne Angabe" : old_status) + " zu " +
        quoted(after[STATUS]));
  }
  for (std::size_t field = 0; field < COMPARED_FIELD_COUNT; ++field) {
    if (differs[field] && field != STATUS_CODE && field != STATUS) add(FIELD_LABELS[field]);
  }
  return summary;
}

// The received rows name the stored sailings one to one and in their order,
// each identity once.
bool same_sailings_in_order(const std::vector<StoredSailing>& previous,
                            const std::vector<ReceivedSailing>& received,
                            const std::vector<std::size_t>& received_order) {
  // An empty answer does not count as the same timetable, so it leads to a rewrite.
  if (previous.size() != received.size() || received.empty()) return false;
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (identity_of(previous[i].fields) != identity_of(received[i].fields)) return false;
  }
  // The list is sorted by identity, so duplicates are neighbours and one pass finds them.
  return std::adjacent_find(
             received_order.begin(), received_order.end(), [&](std::size_t a, std::size_t b) {
               return identity_of(received[a].fields) == identity_of(received[b].fields);
             }) == received_order.end();
}

}  // namespace

TimetablePlan plan_timetable(const std::vector<StoredSailing>& previous,
                             const std::vector<ReceivedSailing>& received, bool had_coverage) {
  const std::vector<std::size_t> previous_order = by_identity(previous);
  const std::vector<std::size_t> received_order = by_identity(received);

  TimetablePlan plan;
  // A re-read day mostly lists the same sailings in the same order; then its
  // rows are written where they stand and keep their ids.
  plan.rewrite = !same_sailings_in_order(previous, received, received_order);
  plan.rows.reserve(received.size());
  for (std::size_t position = 0; position < received.size(); ++position) {
    const ComparedFields& now = received[position].fields;
    PlannedRow& row = plan.rows.emplace_back();
    if (!plan.rewrite) {
      // Same identities in the same order: the position itself is the partner and no search is
      // needed.
      row.previous = position;
    } else {
      const auto [begin, end] = identity_range(previous_order, previous, identity_of(now));
      // Of two stored rows with one identity the later read wins.
      if (begin != end) row.previous = *(end - 1);
    }

    std::array<bool, COMPARED_FIELD_COUNT> differs{};
    bool changed = false;
    if (row.previous != PlannedRow::NONE) {
      const ComparedFields& before = previous[row.previous].fields;
      for (std::size_t i = 0; i < COMPARED_FIELD_COUNT; ++i) {
        differs[i] = before[i] != now[i];
        changed = changed || differs[i];
      }
      if (changed) {
        row.change = ChangeKind::Changed;
        row.summary = change_summary(before, now, differs);
      }
    } else if (had_coverage) {
      // Without earlier coverage a row with no partner stays ChangeKind::None, so a first fetch
      // does not report its whole timetable as new.
      row.change = ChangeKind::Added;
      row.summary = "Neue Fahrt im Fahrplan";
    }

    // The first matching case wins, so the order counts: a row whose departure time and status
    // code both changed must become UpdateKeys, not UpdateStatus.
    if (plan.rewrite) {
      row.write = RowWrite::Insert;
    } else if (!changed) {
      row.write = RowWrite::Refresh;
    } else if (differs[DEPARTURE_TIME] || differs[VOYAGE_NUMBER]) {
      row.write = RowWrite::UpdateKeys;
    } else if (differs[STATUS_CODE]) {
      row.write = RowWrite::UpdateStatus;
    } else {
      row.write = RowWrite::Update;
    }
  }

  // Every stored row counts, also one that shared its identity with a later one.
  for (std::size_t i = 0; i < previous.size(); ++i) {
    const auto [begin, end] =
        identity_range(received_order, received, identity_of(previous[i].fields));
    if (begin == end) plan.removed.push_back(i);
  }
  return plan;
}

namespace {
// Lives as long as the program, so the functions below can return a reference to it for a row with
// neither a change nor a stored partner.
const std::string NOTHING;
}

const std::string& planned_summary(const PlannedRow& row,
                                   const std::vector<StoredSailing>& previous) {
  if (row.change != ChangeKind::None) return row.summary;
  return row.previous != PlannedRow::NONE ? previous[row.previous].change_summary : NOTHING;
}

// Returns a reference into the stored sailings, to fetched_at or to NOTHING, so a temporary must
// not be passed as fetched_at if the result is kept.
const std::string& planned_last_changed_at(const PlannedRow& row,
                                           const std::vector<StoredSailing>& previous,
                                           const std::string& fetched_at) {
  if (row.change != ChangeKind::None) return fetched_at;
  return row.previous != PlannedRow::NONE ? previous[row.previous].last_changed_at : NOTHING;
}

}  // namespace faehre
