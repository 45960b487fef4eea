// Any bytes as outside JSON: the reader must neither crash nor throw anything
// but its own refusal, and what it accepts stays within the nesting limit and
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_input.h"

namespace {

std::size_t depth_of(const nlohmann::ordered_json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::ordered_json*, std::size_t>> open = {{&root, 0}};
  while (!open.empty()) {
    auto [value, depth] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) open.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::ordered_json value;
  try {
    value = faehre::read_json(text, "Die Eingabe", 65536);
  } catch (const faehre::JsonInputError& e) {
    // The refusal never quotes the input back.
    if (std::string_view(e.what()).find("Die Eingabe ") != 0) std::abort();
    const auto lenient = [&] {
      try {
        return faehre::read_json_or_discarded(text, "Die Eingabe", 65536).is_discarded();
      } catch (const faehre::JsonInputError& again) {
        return again.kind() != faehre::JsonInputError::Kind::invalid;
      }
    }();
    if (!lenient) std::abort();
    return 0;
  }
  if (depth_of(value) > faehre::JSON_MAX_DEPTH) std::abort();
  if (faehre::read_json(value.dump(), "Die Eingabe", 1 << 20) != value) std::abort();
  const auto at = faehre::text_position(text, size);
  if (at.line == 0 || at.column == 0) std::abort();
  return 0;
}
