/*
 * Writes a JSON value as one fixed text without spaces, so documents that differ only in member
 * order give identical bytes. canonical_json starts with an empty string, and append extends it
 * recursively, passing text to append_string and floating-point numbers to append_double. Any
 * change to escaping, number layout or key order changes the bytes of existing documents. Values
 * JSON cannot express raise InvalidInput, and the partial text is discarded.
 */
#include "core/canonical_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace faehre {
namespace {

void append_string(std::string& out, const std::string& text) {
  static const char* const hex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and would fall into the
    // control character branch. As it is, non-ASCII text is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Shortest digits that read back to the same double, laid out like the common
// JSON writers of signing services do: plain notation for exponents -4..15
// ("0.0001", "1.5", "1e+16" past that), a whole value keeps ".0".
void append_double(std::string& out, double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) throw InvalidInput("Nicht darstellbare Zahl im Statusdokument.");
  char buffer[64];
  // Without a precision argument to_chars picks the shortest form that reads back exactly,
  // independent of the locale.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, end);  // e.g. "-1.2345e+17"
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  // Splits the example above into digits "12345" and exponent 17; the sign was set aside before.
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(sci.substr(e + 1));
  out += sign;
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // 0.00012 arrives as digits "12" with exponent -4: three zeros follow the point.
      out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
      const auto whole = static_cast<std::size_t>(exponent + 1);
      // 1500 has digits "15" and four whole places, so it is padded to "1500.0"; 12.5 has "125"
      // and two, so the point goes inside.
      if (digits.size() <= whole) {
        out += digits + std::string(whole - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, whole) + "." + digits.substr(whole);
      }
    }
    return;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  char exp_text[16];
  // At least two exponent digits: 1.5e-7 is written "1.5e-07", 1e100 as "1e+100".
  std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+',
                exponent < 0 ? -exponent : exponent);
  out += exp_text;
}

void append(std::string& out, const nlohmann::ordered_json& value) {
  using V = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case V::null:
      out += "null";
      break;
    case V::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case V::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    // Kept apart from signed integers so that values above the signed 64-bit range survive.
    case V::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case V::number_float:
      append_double(out, value.get<double>());
      break;
    case V::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    case V::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        append(out, item);
      }
      out.push_back(']');
      break;
    }
    case V::object: {
      // UTF-8 byte order is code point order.
      std::vector<const std::string*> keys;
      for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
      // Sorts pointers to the keys, leaving the document itself untouched; std::string compares
      // its bytes as unsigned.
      std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
      out.push_back('{');
      bool first = true;
      for (const std::string* key : keys) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, *key);
        out.push_back(':');
        append(out, value.at(*key));
      }
      out.push_back('}');
      break;
    }
    default:
      // Reached by binary and discarded values.
      throw InvalidInput("Nicht darstellbarer Wert im Statusdokument.");
  }
}

}  // namespace

std::string canonical_json(const nlohmann::ordered_json& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace faehre
