/*
 * Fills buffers from getrandom and returns them raw, as a UUID or as hex digits. The three public
 * functions share one fill loop, which throws rather than hand back a partly filled buffer.
 */
#include "core/random_id.h"

#include <sys/random.h>

#include <cerrno>

#include <array>
#include <vector>

#include "base/errors.h"

namespace faehre {
namespace {

void fill_random(unsigned char* data, std::size_t size) {
  // A large request may come back short, and a signal may interrupt it.
  while (size > 0) {
    const ssize_t got = getrandom(data, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error("Der Zufallsgenerator des Systems ist nicht verfügbar.");
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
}

void append_hex(std::string& out, unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  // High nibble first, so 0x4f becomes "4f".
  out.push_back(DIGITS[byte >> 4]);
  out.push_back(DIGITS[byte & 0x0f]);
}

}  // namespace

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  fill_random(reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

std::string random_uuid4() {
  std::array<unsigned char, 16> b{};
  fill_random(b.data(), b.size());
  // Keeps the low four random bits: 0xa7 becomes 0x47, so the third group starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // Keeps six random bits: 0xff becomes 0xbf, so the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex(out, b[i]);
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  fill_random(b.data(), b.size());
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : b) append_hex(out, c);
  return out;
}

}  // namespace faehre
