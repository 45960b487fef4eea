#pragma once
// The one way in for JSON we did not write ourselves: request bodies, server
// answers and configuration files. The size is checked first and the nesting
// depth before any value is built, so no input can exhaust memory or the
// stack; errors name where the text came from and the line and column, never
// the text itself.

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace faehre {

inline constexpr std::size_t JSON_MAX_DEPTH = 64;

// A refused JSON input. `source` is how the message names it, e.g.
// "Die Antwort des Buchungsservers" or "Die Konfigurationsdatei /x/y.json".
class JsonInputError : public JsonError {
 public:
  enum class Kind { too_large, too_deep, invalid };
  JsonInputError(Kind kind, const std::string& message) : JsonError(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Line and column (both from 1, the column counted in characters) of a byte
// offset into a text.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};
TextPosition text_position(std::string_view text, std::size_t offset);

// The parsed value, or JsonInputError for a text over max_bytes, nested deeper
// than JSON_MAX_DEPTH, or no valid JSON (invalid UTF-8 included). `note` goes
// into the parentheses of the message before the position (e.g. a content type).
nlohmann::ordered_json read_json(std::string_view text, std::string_view source,
                                 std::size_t max_bytes, std::string_view note = {});

// As read_json, but a text that is no JSON at all gives a discarded value
// (is_discarded()) for callers that treat that case on their own; size and
// depth are still refused.
nlohmann::ordered_json read_json_or_discarded(std::string_view text, std::string_view source,
                                              std::size_t max_bytes);

}  // namespace faehre
