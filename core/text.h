#pragma once
// Unicode text helpers of the core and the layers above. All texts are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace faehre {

// Full Unicode case folding ("ß" becomes "ss"); invalid UTF-8 is folded as far as
// it reads, with replacement characters for the rest.
std::string casefold(std::string_view text);

// Lower case by the root locale's rules (no Turkish dotless i); invalid UTF-8
// as in casefold.
std::string lower_case(std::string_view text);

bool is_valid_utf8(std::string_view text);

// How an encoded lone surrogate (ED A0..BF 80..BF) is replaced: as the one
// character it stands for, or like any other broken sequence, part by part.
enum class Surrogates { AS_ONE, BY_BYTE };

// Valid UTF-8 with each invalid sequence (the longest start of a valid one,
// else one byte) replaced.
std::string repair_utf8(std::string_view bytes, std::string_view replacement,
                        Surrogates surrogates = Surrogates::AS_ONE);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD, part by part
// as decoders do.
std::string to_valid_utf8(std::string_view bytes);

// UTF-16 code units (little- or big-endian bytes) to UTF-8, unpaired
// surrogates replaced by U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

// Number of Unicode code points of valid UTF-8.
std::size_t code_point_count(std::string_view text);

}  // namespace faehre
