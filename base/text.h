#pragma once
// ASCII text helpers that every layer, the platform included, may use.

#include <string>
#include <string_view>

namespace faehre {

// Strips Unicode-agnostic ASCII white space (blank, tab, line ends, form feed, vertical tab).
std::string trim(std::string_view text);

// Lower-cases ASCII letters only; for names of folders and codes.
std::string casefold_ascii(std::string_view text);

}  // namespace faehre
