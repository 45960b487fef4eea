/*
 * Turns loosely typed request data into the plain values that routes work with. The path matchers
 * recognise an address and leave its id as text in params, and path_id converts such a text when a
 * number is needed. The body readers treat a missing key and null alike, and report a value that
 * cannot be a whole number by throwing InvalidInput. Nothing here keeps state between calls.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "core/text.h"
#include "web/api_routes.h"

namespace faehre::web {
namespace {

using nlohmann::ordered_json;

// Accepts the text only if all of it is a number: from_chars stops at the first foreign character,
// so "12a" fails the end check. It takes no leading plus itself, hence the stripping. Values
// beyond 64 bits give nullopt.
std::optional<std::int64_t> parse_whole(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int held_to_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

std::int64_t path_id(std::string_view segment) {
  const auto value = parse_whole(segment);
  if (!value) throw InvalidInput("Die Kennung im Pfad ist keine ganze Zahl.");
  return *value;
}

bool is_falsy(const ordered_json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
  return false;
}

// Returns nullopt only for a missing key or null, so callers can tell "not given" from 0. Numbers
// outside the int range are held at its limits: 3000000000 becomes 2147483647.
std::optional<int> whole_number_value(const ordered_json& body, const std::string& key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  const ordered_json& value = *it;
  const std::string refusal = "Der Wert von " + key + " ist keine ganze Zahl.";
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    // Unsigned values are compared before any cast, since one above the signed 64-bit maximum
    // would turn negative in the signed path below.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                 ? std::numeric_limits<int>::max()
                 : static_cast<int>(u);
    }
    return held_to_int(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 15.0 passes as 15, while 15.5 is refused. The limits are tested before the cast because
    // converting an out-of-range double to int is undefined.
    if (!std::isfinite(d) || d != std::floor(d)) throw InvalidInput(refusal);
    if (d >= static_cast<double>(std::numeric_limits<int>::max())) {
      return std::numeric_limits<int>::max();
    }
    if (d <= static_cast<double>(std::numeric_limits<int>::min())) {
      return std::numeric_limits<int>::min();
    }
    return static_cast<int>(d);
  }
  if (value.is_string()) {
    const auto parsed = parse_whole(trim(value.get<std::string>()));
    if (!parsed) throw InvalidInput(refusal);
    return held_to_int(*parsed);
  }
  throw InvalidInput(refusal);
}

std::string text_value(const ordered_json& body, const std::string& key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The count is in characters, not bytes: two code points of "äbc" are "äb", which takes three
// bytes.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    ++at;
    // Continuation bytes belong to the code point before them.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

bool match_schedule_path(std::string_view path, std::map<std::string, std::string>& params) {
  if (!path.starts_with("/api/bookings/") || !path.ends_with("/schedule")) return false;
  const auto parts = split_path(path);
  // On a match params is replaced as a whole; on a mismatch it stays untouched. For
  // /api/bookings/42/schedule the id is "42".
  params = {{"id", std::string(parts.size() > 3 ? parts[3] : "")}};
  return true;
}

namespace {
bool match_last_segment(std::string_view prefix, std::string_view path,
                        std::map<std::string, std::string>& params) {
  if (!path.starts_with(prefix)) return false;
  params = {{"id", std::string(split_path(path).back())}};
  return true;
}
}  // namespace

bool match_job_path(std::string_view path, std::map<std::string, std::string>& params) {
  return match_last_segment("/api/jobs/", path, params);
}

bool match_watch_path(std::string_view path, std::map<std::string, std::string>& params) {
  return match_last_segment("/api/watches/", path, params);
}

}  // namespace faehre::web
