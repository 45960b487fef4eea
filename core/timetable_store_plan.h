#pragma once
// What a save of a day and direction writes, decided from the stored and the
// received sailings alone: no file involved, so every rule of the change
// tracking can be checked on plain values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faehre {

// The compared fields in summary order.
enum ComparedField : std::size_t {
  DEPARTURE_TIME,
  ARRIVAL_TIME,
  DURATION_MIN,
  VESSEL_CODE,
  VESSEL_NAME,
  VOYAGE_NUMBER,
  STATUS_CODE,
  STATUS,
  COMPARED_FIELD_COUNT
};

// Each field as a text; the comparison is by text.
using ComparedFields = std::array<std::string, COMPARED_FIELD_COUNT>;

// A received row reduced to the compared fields.
struct ReceivedSailing {
  ComparedFields fields;
  std::int64_t duration_min = 0;
};

// A sailing as stored before the save.
struct StoredSailing {
  std::int64_t id = 0;
  ComparedFields fields;
  std::string last_changed_at;
  std::string change_summary;
};

enum class ChangeKind { None, Added, Changed };

// How the stored row of a received sailing is written.
enum class RowWrite {
  Insert,        // the day is rewritten: every row is inserted anew
  Refresh,       // in place, nothing compared differs: new fetch time and source only
  Update,        // in place, fields changed that no index holds
  UpdateStatus,  // in place, the status code changed, departure time and voyage number not
  UpdateKeys,    // in place, the departure time or the voyage number changed
};

struct PlannedRow {
  RowWrite write = RowWrite::Insert;
  // Index into the stored sailings of the one with the same identity.
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t previous = NONE;
  ChangeKind change = ChangeKind::None;
  // With a change: its summary; without one the stored summary stays.
  std::string summary;
};

struct TimetablePlan {
  // The stored rows are deleted and every received row inserted; otherwise
  // each stored row is written where it stands.
  bool rewrite = false;
  std::vector<PlannedRow> rows;      // one per received sailing, in received order
  std::vector<std::size_t> removed;  // stored sailings whose identity is gone
};

// had_coverage: the day and direction was fetched before (else the save is a
// baseline without change records).
TimetablePlan plan_timetable(const std::vector<StoredSailing>& previous,
                             const std::vector<ReceivedSailing>& received, bool had_coverage);

// The stored summary and last-changed time of a planned row; fetched_at is the
// time of the save.
const std::string& planned_summary(const PlannedRow& row,
                                   const std::vector<StoredSailing>& previous);
const std::string& planned_last_changed_at(const PlannedRow& row,
                                           const std::vector<StoredSailing>& previous,
                                           const std::string& fetched_at);

}  // namespace faehre
