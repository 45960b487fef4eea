#include "web/origin.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

#include "core/text.h"

namespace faehre::web {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::optional<int> port;
};

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<Origin> parse_origin(std::string_view text) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  Origin origin;
  origin.scheme = casefold_ascii(url_part(url.get(), CURLUPART_SCHEME));
  origin.host = url_part(url.get(), CURLUPART_HOST);
  const std::string port = url_part(url.get(), CURLUPART_PORT);
  if (!port.empty()) {
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc{} || end != port.data() + port.size()) return std::nullopt;
    origin.port = value;
  }
  return origin;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_loopback_name(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

}  // namespace

bool origin_is_allowed(std::string_view origin, int server_port, std::string_view client_host) {
  if (origin.empty()) return true;
  const std::optional<Origin> parsed = parse_origin(origin);
  if (!parsed) return false;
  const std::string host = casefold_ascii(parsed->host);
  if (parsed->scheme == "http" && is_loopback_name(host)) {
    return parsed->port && (*parsed->port == LEGACY_PORT || *parsed->port == server_port);
  }
  const bool local_client = client_host == "127.0.0.1" || client_host == "::1";
  return local_client && parsed->scheme == "https" && !host.empty() &&
         ends_with(casefold(host), TRUSTED_ORIGIN_SUFFIX);
}

bool host_is_allowed(std::string_view host, int server_port) {
  if (host.empty()) return true;
  const std::string lower = casefold_ascii(host);
  for (const int port : {server_port, LEGACY_PORT}) {
    const std::string suffix = ":" + std::to_string(port);
    if (lower == "127.0.0.1" + suffix || lower == "localhost" + suffix) return true;
  }
  std::string_view name = lower;
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = name.substr(colon + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size()) return false;
    name = name.substr(0, colon);
  }
  for (char c : name) {
    const bool label_char =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!label_char) return false;
  }
  return name.size() > TRUSTED_ORIGIN_SUFFIX.size() && ends_with(name, TRUSTED_ORIGIN_SUFFIX);
}

}  // namespace faehre::web
