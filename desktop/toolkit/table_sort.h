#pragma once
// Sort keys of table cells. Numbers (also clock times) order before texts, so
// a column that mixes kinds still sorts without failing.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace faehre::ui {

using SortKey = std::variant<double, std::string>;
using SortKeyFunc = std::function<SortKey(const std::string&)>;

// The first rule that applies: the caller's key function, the numeric reading of
// a numeric column (comma as decimal mark, not a number = minus infinity), a
// clock time H:MM or HH:MM as minutes, a trailing DD.MM.YYYY as YYYY-MM-DD, the
// case-folded text.
SortKey sort_key(const std::string& text, bool numeric, const SortKeyFunc& custom = {});

}  // namespace faehre::ui
