#pragma once
// Identifiers from the cryptographic random source.

#include <cstddef>
#include <string>

namespace faehre {

// n bytes straight from the kernel's random source.
std::string random_bytes(std::size_t n);

// A random UUID version 4 in its canonical 36-character lower-case form.
std::string random_uuid4();

// n random bytes as 2n lower-case hex digits.
std::string random_hex(std::size_t bytes);

}  // namespace faehre
