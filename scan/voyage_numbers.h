#pragma once
// The operator's voyage numbers ("F" and digits; the first two digits name
// the route family): reading one number, and the analysis of all stored
// numbers for gaps in a family and for the continuation leg of a trip with an
// intermediate stop. The analyses read the stored sailings once and work in
// memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/paths.h"

namespace faehre {

inline constexpr const char* FAMILY_SLQ = "Schlüttsiel – Hooge – Langeneß";
inline constexpr const char* FAMILY_DAG = "Dagebüll – Wyk – Wittdün";
inline constexpr const char* FAMILY_OTHER_SEQUENCE = "andere / besondere Nummernfolge";
inline constexpr const char* FAMILY_OTHER_PROVIDER = "andere Anbieterkennung";

// Summaries without a numeric value sort after all others under this key.
inline constexpr std::int64_t NO_NUMBER_SORT_KEY = 9223372036854775807;

// The audit lists at most this many missing numbers of one family, so that
// one stray long number cannot make it list billions.
inline constexpr std::size_t MAX_LISTED_MISSING = 10000;

struct VoyageNumberInfo {
  std::string digits;  // empty for a number of another form
  std::optional<std::int64_t> numeric;
  std::string family_code;  // the first two digits
  std::string family;
  // The value after the family code (of all digits when there are at most
  // two); empty text for a number of another form.
  std::variant<std::int64_t, std::string> sequence = std::string();
};

struct VoyageNumberSummary {
  std::string voyage_number;
  std::string family_code;
  std::string family;
  std::variant<std::int64_t, std::string> sequence = std::string();
  std::int64_t sailing_count = 0;
  std::int64_t connection_count = 0;  // distinct directions
  std::string first_day;
  std::string last_day;
  std::string connections;  // route labels joined by "; "
  std::string continuation_number;
  std::optional<bool> continuation_ok;
  std::string sequence_check;
};

struct VoyageNumberAudit {
  std::string family_code;
  std::string family;
  std::string first;
  std::string last;
  std::int64_t numbers = 0;
  std::vector<std::string> missing;
  bool complete = false;
};

struct VoyageNumberConnection {
  std::string origin;
  std::string destination;
  std::int64_t sailing_count = 0;
  std::string first_day;
  std::string last_day;
  std::string first_departure;  // smallest and largest as text
  std::string last_departure;
};

void to_json(nlohmann::ordered_json& j, const VoyageNumberInfo& info);
void to_json(nlohmann::ordered_json& j, const VoyageNumberSummary& summary);
void to_json(nlohmann::ordered_json& j, const VoyageNumberAudit& audit);
void to_json(nlohmann::ordered_json& j, const VoyageNumberConnection& connection);

// Blanks around it removed, letters upper-cased; an optional "F" and digits
// whose value fits 64 bits is a voyage number.
VoyageNumberInfo voyage_number_info(std::string_view voyage_number);

// One per stored voyage number (travel date on or after date_from when given),
// by numeric value, numbers without one last, ties by text.
std::vector<VoyageNumberSummary> voyage_number_summaries(
    const std::string& date_from = "", const std::filesystem::path& db_path = paths::DB_PATH());

// One per family code in ascending text order.
std::vector<VoyageNumberAudit> voyage_number_audit(
    const std::string& date_from = "", const std::filesystem::path& db_path = paths::DB_PATH());

// The directions of exactly that voyage number, by origin and destination.
std::vector<VoyageNumberConnection> voyage_number_connections(
    const std::string& voyage_number, const std::string& date_from = "",
    const std::filesystem::path& db_path = paths::DB_PATH());

}  // namespace faehre
