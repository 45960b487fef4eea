// Any bytes the gateway might send as booking list: parsing must neither crash
// nor throw, and every journey it yields must be readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/booking_payload.h"
#include "core/harbors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto payload = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (payload.is_discarded()) return 0;
  for (const auto& journey : faehre::parse_online_booking_payload(payload)) {
    if (!faehre::parse_iso_day(journey.departure_date) || journey.origin_name.empty() ||
        journey.destination_name.empty() ||
        (journey.is_return != "0" && journey.is_return != "1")) {
      std::abort();
    }
  }
  // The readers on their own, with the raw text.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string day = faehre::_iso_date(text);
  if (!day.empty() && !faehre::parse_iso_day(day)) std::abort();
  (void)faehre::online_departure_time(text);
  (void)faehre::clock_minutes(text);
  return 0;
}
