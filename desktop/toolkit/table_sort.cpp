#include "desktop/toolkit/table_sort.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

#include "core/text.h"

namespace faehre::ui {
namespace {

double numeric_key(std::string text) {
  constexpr double NOT_A_NUMBER = -std::numeric_limits<double>::infinity();
  for (char& c : text)
    if (c == ',') c = '.';
  std::string value = trim(text);
  if (!value.empty() && value.front() == '+') value.erase(0, 1);
  if (value.empty()) return NOT_A_NUMBER;
  double result = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
  if (ec != std::errc() || end != value.data() + value.size() || std::isnan(result))
    return NOT_A_NUMBER;
  return result;
}

}  // namespace

SortKey sort_key(const std::string& text, bool numeric, const SortKeyFunc& custom) {
  if (custom) return custom(text);
  if (numeric) return numeric_key(text);
  static const std::regex clock(R"(^\s*(\d{1,2}):(\d{2})\s*$)");
  static const std::regex date(R"((\d{2})\.(\d{2})\.(\d{4})$)");
  std::smatch match;
  if (std::regex_match(text, match, clock))
    return static_cast<double>(std::stoi(match[1].str()) * 60 + std::stoi(match[2].str()));
  if (std::regex_search(text, match, date))
    return match[3].str() + "-" + match[2].str() + "-" + match[1].str();
  return casefold(text);
}

}  // namespace faehre::ui
