// Any bytes as a scheduled task's XML definition (UTF-8 or UTF-16): reading
// must neither crash nor throw, and the task record built from it keeps its keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "watch/task_definitions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto definition = faehre::parse_task_definition(bytes);
  if (!definition) return 0;
  const auto info = faehre::task_info("TidoraReservierer-Pruefung", *definition);
  if (!info.is_object() || info.empty()) std::abort();
  // Every text read must be valid UTF-8, or writing the record would fail.
  (void)info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  return 0;
}
