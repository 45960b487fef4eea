#include "core/installation_id.h"

#include <algorithm>
#include <vector>

#include <system_error>

#include "base/errors.h"
#include "core/random_id.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/user_folders.h"
#include "platform/user_values.h"

namespace faehre {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ParsedUuid> parse_uuid(std::string_view input) {
  std::string text = trim(input);
  std::string_view view = text;
  if (casefold_ascii(view.substr(0, 9)) == "urn:uuid:") view.remove_prefix(9);
  if (view.size() >= 2 && view.front() == '{' && view.back() == '}') {
    view = view.substr(1, view.size() - 2);
  }
  std::string digits;
  if (view.size() == 36) {
    for (std::size_t i = 0; i < view.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place) {
        if (view[i] != '-') return std::nullopt;
      } else {
        digits.push_back(view[i]);
      }
    }
  } else if (view.size() == 32) {
    digits = std::string(view);
  } else {
    return std::nullopt;
  }
  for (char& c : digits) {
    if (hex_value(c) < 0) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  ParsedUuid out;
  out.canonical = digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) +
                  "-" + digits.substr(16, 4) + "-" + digits.substr(20);
  out.version = hex_value(digits[12]);
  out.rfc4122_variant = (hex_value(digits[16]) & 0xC) == 0x8;
  return out;
}

std::optional<std::string> valid_installation_id(std::string_view text) {
  auto parsed = parse_uuid(text);
  if (!parsed || parsed->version != 4 || !parsed->rfc4122_variant) return std::nullopt;
  return parsed->canonical;
}

std::filesystem::path installation_product_folder() {
  return platform::product_folder(INSTALLATION_PRODUCT);
}

std::filesystem::path default_installation_id_file() {
  return installation_product_folder() / INSTALLATION_ID_FILE_NAME;
}

std::string get_installation_id(std::optional<std::filesystem::path> file,
                                std::string_view registry_key, std::string_view value_name) {
  const std::filesystem::path path = file.value_or(default_installation_id_file());
  std::optional<std::string> from_registry;
  if (auto value = platform::read_user_value(registry_key, value_name)) {
    from_registry = valid_installation_id(*value);
  }
  std::optional<std::string> from_file;
  try {
    const std::string content = platform::read_file(path);
    const bool ascii = std::all_of(content.begin(), content.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) from_file = valid_installation_id(content);
  } catch (const std::exception&) {
    // A missing or unreadable file holds no identifier.
  }
  const std::string chosen = from_registry ? *from_registry
                             : from_file   ? *from_file
                                           : random_uuid4();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    throw PlatformError(win_error_from_errno(ec.value()),
                        "Der Ordner " + path.parent_path().string() +
                            " kann nicht angelegt werden: " + ec.message());
  }
  if (from_file != chosen) platform::write_file_atomically(path, chosen + "\n");
  if (from_registry != chosen) platform::write_user_value(registry_key, value_name, chosen);
  return chosen;
}

std::string ensure_installation_id() { return get_installation_id(); }

std::string form_encode(std::string_view text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string url_with_installation_id(std::string_view address, std::string_view installation_id) {
  auto id = valid_installation_id(installation_id);
  if (!id) throw InvalidInput("Die Installations-ID ist keine UUID4.");
  std::string_view rest = address;
  std::string fragment;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  std::string base(rest);
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    base = std::string(rest.substr(0, q));
    query = rest.substr(q + 1);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      std::string key = form_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : form_decode(piece.substr(eq + 1));
      if (key != "installation_id") pairs.emplace_back(std::move(key), std::move(value));
    }
    if (end >= query.size()) break;
    start = end + 1;
  }
  pairs.emplace_back("installation_id", *id);
  std::string encoded;
  for (const auto& [key, value] : pairs) {
    if (!encoded.empty()) encoded.push_back('&');
    encoded += form_encode(key) + "=" + form_encode(value);
  }
  return base + "?" + encoded + fragment;
}

}  // namespace faehre
