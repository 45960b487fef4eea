/*
 * Decides from the values of the Origin and Host headers whether a request may be served. Both
 * public functions let an empty value through and otherwise compare lower-cased text. An origin is
 * first taken apart by parse_origin and refused if it does not parse; a host is compared with the
 * loopback names and our two ports, then tested as a name under TRUSTED_ORIGIN_SUFFIX.
 */
#include "web/origin.h"

#include <charconv>
#include <optional>
#include <string>

#include "core/text.h"

namespace faehre::web {
namespace {

// An absent port stays nullopt; no default for the scheme is filled in.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<int> port;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A browser's Origin is scheme "://" host [":" port] and nothing else. We
// read exactly that form ourselves: a URL parser is lenient where an origin
// must not be (user info, paths, backslashes, percent escapes).
std::optional<Origin> parse_origin(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, separator);
  if (!is_alpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(separator + 3);
  std::string_view host;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    // At least two characters must stand between the brackets: "[::]" has close at 3 and passes,
    // "[]" has it at 1 and is refused.
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    for (char c : rest.substr(1, close - 1)) {
      if (!is_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' &&
          c != '.') {
        return std::nullopt;
      }
    }
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return std::nullopt;
    }
    rest.remove_prefix(host.size());
  }
  Origin origin{casefold_ascii(scheme), casefold_ascii(host), std::nullopt};
  if (rest.empty()) return origin;
  // Only text after a bracketed host can fail here, as in "[::1]x"; an unbracketed host runs to
  // the colon or to the end.
  if (rest.front() != ':') return std::nullopt;
  const std::string_view port = rest.substr(1);
  int value = 0;
  // from_chars alone would read "080" as 80 and stop at the "x" of "80x"; the comparison with
  // to_string and the check of end refuse both.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Digits only, as a browser writes them: no sign, no leading zero.
  if (port.empty() || !is_digit(port.front()) || error != std::errc{} ||
      end != port.data() + port.size() || value < 1 || value > 65535 ||
      std::to_string(value) != port) {
    return std::nullopt;
  }
  origin.port = value;
  return origin;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_loopback_name(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

}  // namespace

bool origin_is_allowed(std::string_view origin, int server_port, std::string_view client_host,
                       bool legacy_port_ours) {
  if (origin.empty()) return true;
  const std::optional<Origin> parsed = parse_origin(origin);
  if (!parsed) return false;
  const std::string& host = parsed->host;
  // Loopback pages are settled here and never reach the proxy rule; one that names no port is
  // refused.
  if (parsed->scheme == "http" && is_loopback_name(host)) {
    // A page on the old port is ours only while our redirect listener holds
    // it; otherwise any program there (a development server) would be trusted.
    return parsed->port &&
           (*parsed->port == server_port || (legacy_port_ours && *parsed->port == LEGACY_PORT));
  }
  // A proxy on this machine connects from loopback. The suffix starts with a dot, so
  // "app.home.arpa" fits and "apphome.arpa" does not.
  const bool local_client = client_host == "127.0.0.1" || client_host == "::1";
  return local_client && parsed->scheme == "https" && ends_with(host, TRUSTED_ORIGIN_SUFFIX);
}

bool host_is_allowed(std::string_view host, int server_port) {
  if (host.empty()) return true;
  const std::string lower = casefold_ascii(host);
  for (const int port : {server_port, LEGACY_PORT}) {
    const std::string suffix = ":" + std::to_string(port);
    if (lower == "127.0.0.1" + suffix || lower == "localhost" + suffix) return true;
  }
  // The port of a proxy name is not compared with ours: "app.home.arpa:8443" is cut at its last
  // colon to "app.home.arpa". "localhost:9999" also gets this far and fails the suffix test.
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
