#include "core/json_input.h"

#include <nlohmann/json.hpp>

namespace faehre {
namespace {

using nlohmann::ordered_json;

std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = 1024 * 1024;
  constexpr std::size_t KIB = 1024;
  if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
  if (bytes >= KIB && bytes % KIB == 0) return std::to_string(bytes / KIB) + " KiB";
  return std::to_string(bytes) + " Bytes";
}

std::string position_text(std::string_view text, std::size_t offset) {
  const TextPosition at = text_position(text, offset);
  return "Zeile " + std::to_string(at.line) + ", Spalte " + std::to_string(at.column);
}

void check_size(std::string_view text, std::string_view source, std::size_t max_bytes) {
  if (text.size() > max_bytes) {
    throw JsonInputError(
        JsonInputError::Kind::too_large,
        std::string(source) + " ist zu groß (mehr als " + size_text(max_bytes) + ").");
  }
}

// Counts brackets outside strings. For valid JSON this is the exact depth; for
// anything else the parser refuses the text anyway, so a miscount there is harmless.
void check_depth(std::string_view text, std::string_view source) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > JSON_MAX_DEPTH) {
        throw JsonInputError(JsonInputError::Kind::too_deep,
                             std::string(source) + " ist zu tief verschachtelt (mehr als " +
                                 std::to_string(JSON_MAX_DEPTH) + " Ebenen, " +
                                 position_text(text, i) + ").");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

// nullopt for text that is no JSON; the error offset goes to `error_at`.
std::optional<ordered_json> parse(std::string_view text, std::size_t& error_at) {
  try {
    return ordered_json::parse(text.begin(), text.end());
  } catch (const ordered_json::parse_error& e) {
    // The parser counts from 1 and points at the byte it could not use.
    error_at = e.byte > 0 ? std::min<std::size_t>(e.byte - 1, text.size()) : 0;
  } catch (const ordered_json::exception&) {
    // A number beyond every range: no position to name.
    error_at = text.size();
  }
  return std::nullopt;
}

}  // namespace

TextPosition text_position(std::string_view text, std::size_t offset) {
  TextPosition at;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // continuation bytes belong to the character before
      ++at.column;
    }
  }
  return at;
}

ordered_json read_json(std::string_view text, std::string_view source, std::size_t max_bytes,
                       std::string_view note) {
  check_size(text, source, max_bytes);
  check_depth(text, source);
  std::size_t error_at = 0;
  if (auto value = parse(text, error_at)) return std::move(*value);
  throw JsonInputError(JsonInputError::Kind::invalid,
                       std::string(source) + " ist kein gültiges JSON (" +
                           (note.empty() ? std::string() : std::string(note) + ", ") +
                           position_text(text, error_at) + ").");
}

ordered_json read_json_or_discarded(std::string_view text, std::string_view source,
                                    std::size_t max_bytes) {
  check_size(text, source, max_bytes);
  check_depth(text, source);
  std::size_t error_at = 0;
  if (auto value = parse(text, error_at)) return std::move(*value);
  return ordered_json(ordered_json::value_t::discarded);
}

}  // namespace faehre
