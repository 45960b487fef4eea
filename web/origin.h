#pragma once
// Which browser pages and which host names may talk to the loopback API.

#include <string>
#include <string_view>

namespace faehre::web {

inline constexpr int DEFAULT_PORT = 8765;
inline constexpr int LEGACY_PORT = 3000;

// Private-network names (RFC 8375) that a local HTTPS proxy may publish the
// front-end under.
inline constexpr std::string_view TRUSTED_ORIGIN_SUFFIX = ".home.arpa";

// Only scheme, host and port make an origin; anything more (user info, a
// path) is refused. legacy_port_ours: our redirect listener holds LEGACY_PORT.
bool origin_is_allowed(std::string_view origin, int server_port,
                       std::string_view client_host = "127.0.0.1", bool legacy_port_ours = false);

// Guards against DNS rebinding: after it, a foreign page is same-origin with
// us and sends no Origin, but its Host still names the foreign domain. An
// empty Host (no header) comes from no browser and passes.
bool host_is_allowed(std::string_view host, int server_port);

}  // namespace faehre::web
