#pragma once
// Walking the gateway's loosely structured booking list for single journeys.
// Pure: used by the import and by the account test, which only counts.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace faehre {

struct ParsedOnlineJourney {
  std::string booking_number;
  std::string departure_date;  // ISO day
  std::string departure_time;
  std::string origin_name;
  std::string destination_name;
  std::string status;
  std::string is_return;  // "1" or "0"
};

nlohmann::ordered_json to_json(const ParsedOnlineJourney& journey);

// ISO day of D.M.YYYY, YYYY-M-D or D.M.YY (two-digit years 00–68 → 20xx,
// 69–99 → 19xx); empty text when none of them reads.
std::string _iso_date(std::string_view text);

// The first key whose value is present, not empty and no container, as trimmed
// text; the empty text when there is none.
std::string _first_value(const nlohmann::ordered_json& record,
                         const std::vector<std::string>& keys);

// H:MM or HH:MM rebuilt as HH:MM, a minute one past a multiple of five lowered
// by one; anything else only trimmed.
std::string online_departure_time(std::string_view text);

std::vector<ParsedOnlineJourney> parse_online_booking_payload(
    const nlohmann::ordered_json& payload);

}  // namespace faehre
