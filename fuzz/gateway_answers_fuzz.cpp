// Any bytes as an answer of the booking gateway, read the way the gateway
// client reads them: as JSON through the size and depth checks, then as a
// timetable ("out" items) and as a booking list. Refusals are German Errors;
// anything else, a crash or a row without its fixed values, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/errors.h"
#include "core/booking_payload.h"
#include "core/gateway_client.h"
#include "core/harbors.h"
#include "core/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  faehre::HttpResponse response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json answer;
  try {
    answer = faehre::parse_json_body(response);
  } catch (const faehre::JsonError&) {
    return 0;
  }
  if (answer.is_object()) {
    const auto out = answer.find("out");
    if (out != answer.end() && out->is_array()) {
      for (const auto& item : *out) {
        try {
          const auto row = faehre::timetable_row_from_item(item, "2026-12-21", "DEDAG", "DEWYK");
          if (row.vessel_name.empty() || row.status.empty() || row.duration_min < 0) std::abort();
        } catch (const faehre::Error&) {
        }
      }
    }
  }
  for (const auto& journey : faehre::parse_online_booking_payload(answer)) {
    if (!faehre::parse_iso_day(journey.departure_date)) std::abort();
  }
  return 0;
}
