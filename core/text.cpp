#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace faehre {

std::string casefold(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// What a lead byte promises: how many continuation bytes, and the range the
// first of them must lie in (excluding overlong forms, surrogates, > U+10FFFF).
bool lead_info(unsigned char c, std::size_t& extra, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  return true;
}

// Bytes of the sequence at i: positive when valid, negative (the count to
// replace as one) when not.
long sequence_at(std::string_view bytes, std::size_t i, Surrogates surrogates) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  if (surrogates == Surrogates::AS_ONE && c == 0xED && i + 2 < bytes.size() && at(1) >= 0xA0 &&
      at(1) <= 0xBF && at(2) >= 0x80 && at(2) <= 0xBF) {
    return -3;
  }
  std::size_t extra = 0;
  unsigned char low = 0;
  unsigned char high = 0;
  if (!lead_info(c, extra, low, high)) return -1;
  std::size_t k = 1;
  while (k <= extra && i + k < bytes.size()) {
    const unsigned char cc = at(k);
    if (cc < (k == 1 ? low : 0x80) || cc > (k == 1 ? high : 0xBF)) break;
    ++k;
  }
  return k == extra + 1 ? static_cast<long>(k) : -static_cast<long>(k);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const long n = sequence_at(text, i, Surrogates::BY_BYTE);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string repair_utf8(std::string_view bytes, std::string_view replacement,
                        Surrogates surrogates) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long n = sequence_at(bytes, i, surrogates);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
    } else {
      out += replacement;
    }
    i += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  return repair_utf8(bytes, "\xEF\xBF\xBD", Surrogates::BY_BYTE);
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  icu::UnicodeString u;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    u.append(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  // toUTF8String writes U+FFFD for unpaired surrogates.
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

}  // namespace faehre
