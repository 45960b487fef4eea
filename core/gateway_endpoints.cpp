#include "core/gateway_endpoints.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "base/errors.h"
#include "core/text.h"

namespace faehre {
namespace {

// The prefix must be given in lower case, since only the text is folded before the comparison.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && casefold_ascii(text.substr(0, prefix.size())) == prefix;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Reads an override; unset or blank means the built-in address.
std::string effective_address(const char* variable, const char* fallback) {
  const char* raw = std::getenv(variable);
  if (raw == nullptr || trim(raw).empty()) return fallback;
  std::string value = without_trailing_slashes(trim(raw));
  if (url_host(value).empty() || !is_https_or_loopback_http(value)) {
    throw InvalidInput(std::string("Die Adresse in ") + variable +
                       " ist nicht zulässig: erlaubt sind nur https://-Adressen, http:// nur für "
                       "127.0.0.1, localhost oder [::1].");
  }
  return value;
}

}  // namespace

std::string url_host(std::string_view url) {
  std::size_t start;
  if (starts_with_nocase(url, "https://")) {
    start = 8;
  } else if (starts_with_nocase(url, "http://")) {
    start = 7;
  } else {
    return {};
  }
  std::string_view rest = url.substr(start);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {};
    // An IPv6 literal is cut at its bracket because it contains colons itself: "[::1]:8443" gives
    // "::1".
    return std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(std::string_view host) {
  const std::string h(host);
  if (casefold_ascii(h) == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool is_https_or_loopback_http(std::string_view url) {
  const std::string host = url_host(url);
  if (host.empty()) return false;
  if (starts_with_nocase(url, "https://")) return true;
  // url_host returns a host only for the two schemes, so plain http is all that is left here.
  return is_loopback_host(host);
}

std::string GATEWAY() { return effective_address("KOJENWACHT_GATEWAY_URL", DEFAULT_GATEWAY); }

std::string ORIGIN() { return effective_address("KOJENWACHT_PORTAL_ORIGIN", DEFAULT_ORIGIN); }

std::string SOURCE_URL() { return ORIGIN() + "/buchen"; }

}  // namespace faehre
