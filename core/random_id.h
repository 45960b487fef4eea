#pragma once
// Identifiers from the cryptographic random source.

#include <cstddef>
#include <string>

namespace faehre {

// A random UUID version 4 in its canonical 36-character lower-case form.
std::string random_uuid4();

// n random bytes as 2n lower-case hex digits.
std::string random_hex(std::size_t bytes);

}  // namespace faehre
