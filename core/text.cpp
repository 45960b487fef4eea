#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <climits>
#include <functional>

#include "base/errors.h"
#include "platform/lazy_library.h"

namespace faehre {
namespace {

// ICU's C functions carry its version in their exported names; its own
// renaming macros spell them, so these follow the headers we build with, and
// so does the library's name.
#define FAEHRE_ICU_MAJOR(number) FAEHRE_LAZY_NAME(number)

struct IcuFunctions {
  platform::LazyLibrary library{"libicuuc.so." FAEHRE_ICU_MAJOR(U_ICU_VERSION_MAJOR_NUM)};
  FAEHRE_LAZY_FUNCTION(from_utf8, u_strFromUTF8WithSub);
  FAEHRE_LAZY_FUNCTION(to_utf8, u_strToUTF8WithSub);
  FAEHRE_LAZY_FUNCTION(fold_case, u_strFoldCase);
  FAEHRE_LAZY_FUNCTION(to_lower, u_strToLower);
};

#undef FAEHRE_ICU_MAJOR

// Loaded with the first text that needs Unicode rules.
IcuFunctions& icu() {
  static IcuFunctions functions;
  return functions;
}

constexpr UChar32 REPLACEMENT = 0xFFFD;

// Runs an ICU writer that reports the length it needs: once into the
// buffer's capacity, and again when that was too small.
template <typename Text>
Text fill(const std::function<int32_t(typename Text::value_type*, int32_t, UErrorCode*)>& write) {
  Text out(64, typename Text::value_type{});
  for (int round = 0; round < 2; ++round) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = write(out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && round == 0) {
      out.assign(static_cast<std::size_t>(length), typename Text::value_type{});
      continue;
    }
    if (U_FAILURE(status)) throw Error("Der Text lässt sich nicht umwandeln.");
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  throw Error("Der Text lässt sich nicht umwandeln.");
}

std::u16string from_utf8(std::string_view text) {
  if (text.size() > INT32_MAX) throw InvalidInput("Der Text ist zu lang.");
  return fill<std::u16string>([&](UChar* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    icu().from_utf8(out, capacity, &length, text.data(), static_cast<int32_t>(text.size()),
                    REPLACEMENT, nullptr, status);
    return length;
  });
}

std::string to_utf8(const std::u16string& text) {
  return fill<std::string>([&](char* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    icu().to_utf8(out, capacity, &length, text.data(), static_cast<int32_t>(text.size()),
                  REPLACEMENT, nullptr, status);
    return length;
  });
}

}  // namespace

std::string casefold(std::string_view text) {
  const std::u16string u = from_utf8(text);
  return to_utf8(fill<std::u16string>([&](UChar* out, int32_t capacity, UErrorCode* status) {
    return icu().fold_case(out, capacity, u.data(), static_cast<int32_t>(u.size()),
                           U_FOLD_CASE_DEFAULT, status);
  }));
}

std::string lower_case(std::string_view text) {
  const std::u16string u = from_utf8(text);
  return to_utf8(fill<std::u16string>([&](UChar* out, int32_t capacity, UErrorCode* status) {
    // The root locale: no Turkish or Lithuanian rules.
    return icu().to_lower(out, capacity, u.data(), static_cast<int32_t>(u.size()), "", status);
  }));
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
  std::u16string u;
  u.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    u.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  // Unpaired surrogates come out as U+FFFD.
  return to_utf8(u);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes (10xxxxxx) are skipped: "ä" is C3 A4 and counts once.
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

}  // namespace faehre
