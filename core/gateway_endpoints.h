#pragma once
// The outside addresses of the ferry operator's portal and booking gateway, in
// one place. Tests and the demo point them at a loopback simulator through
// KOJENWACHT_GATEWAY_URL and KOJENWACHT_PORTAL_ORIGIN.

#include <string>
#include <string_view>

namespace faehre {

inline constexpr const char* DEFAULT_GATEWAY = "https://www.meinefaehre.example/api/h2wdrbooking";
inline constexpr const char* DEFAULT_ORIGIN = "https://www.meinefaehre.example";

// Effective base address of the gateway, without a trailing slash. An override
// that is neither https:// nor http:// on a loopback host throws InvalidInput.
std::string GATEWAY();
// Effective web origin of the portal (scheme, host and port only).
std::string ORIGIN();
// The portal's booking page, ORIGIN() + "/buchen"; provenance of timetables.
std::string SOURCE_URL();

// Host part of an http(s) address (brackets of an IPv6 literal removed), or
// empty when the text is no such address.
std::string url_host(std::string_view url);

bool is_loopback_host(std::string_view host);

// The one rule for every outgoing address: https:// anywhere, plain http://
// only to 127.0.0.0/8, localhost or ::1. Letter case of the scheme is ignored.
bool is_https_or_loopback_http(std::string_view url);

}  // namespace faehre
