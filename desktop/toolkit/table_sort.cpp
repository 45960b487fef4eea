/*
 * Turns the text of a table cell into a key that orders by meaning instead of spelling. The
 * readers of clock times and dates return nothing when the text does not fit, and the next rule
 * gets its turn. A numeric column never falls through: unreadable text gets minus infinity there
 * and sorts below every finite number.
 */
#include "desktop/toolkit/table_sort.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "core/text.h"

namespace faehre::ui {
namespace {

double numeric_key(std::string text) {
  constexpr double NOT_A_NUMBER = -std::numeric_limits<double>::infinity();
  for (char& c : text)
    if (c == ',') c = '.';
  std::string value = trim(text);
  // from_chars reads a leading minus but not a plus.
  if (!value.empty() && value.front() == '+') value.erase(0, 1);
  if (value.empty()) return NOT_A_NUMBER;
  double result = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
  // The whole text must be used up: "12,5" gives 12.5, but "1.234,5" becomes "1.234.5" and fails.
  // NaN is refused because it has no place in an ordering.
  if (ec != std::errc() || end != value.data() + value.size() || std::isnan(result))
    return NOT_A_NUMBER;
  return result;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// H:MM or HH:MM with white space around it, as minutes.
std::optional<double> clock_minutes(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  const std::size_t colon = text.find(':');
  // A missing colon gives npos, which fails this test too.
  if (colon != 1 && colon != 2) return std::nullopt;
  if (text.size() != colon + 3) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != colon && !is_digit(text[i])) return std::nullopt;
  int hours = 0;
  for (std::size_t i = 0; i < colon; ++i) hours = hours * 10 + (text[i] - '0');
  const int minutes = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  // "07:45" gives 465; the ranges are not checked, so "24:00" gives 1440.
  return static_cast<double>(hours * 60 + minutes);
}

// A trailing DD.MM.YYYY as YYYY-MM-DD.
std::optional<std::string> trailing_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  const std::string_view d = text.substr(text.size() - 10);
  for (std::size_t i = 0; i < d.size(); ++i) {
    const bool dot = i == 2 || i == 5;
    if (dot ? d[i] != '.' : !is_digit(d[i])) return std::nullopt;
  }
  std::string key;
  key.reserve(10);
  // With the year first, comparing as text is chronological: "Mo 03.02.2025" gives "2025-02-03".
  key.append(d.substr(6, 4)).append("-").append(d.substr(3, 2)).append("-").append(d.substr(0, 2));
  return key;
}

}  // namespace

SortKey sort_key(const std::string& text, bool numeric, const SortKeyFunc& custom) {
  if (custom) return custom(text);
  if (numeric) return numeric_key(text);
  // Hand-written instead of regular expressions: the keys of a large table are
  // computed on every sort.
  if (auto minutes = clock_minutes(text)) return *minutes;
  if (auto date = trailing_date(text)) return *std::move(date);
  return casefold(text);
}

}  // namespace faehre::ui
