#pragma once
// One POST of a notification channel to its receiver. The shared HTTP session
// offers only forms and GET; a push or a webhook needs a body of its own, so
// this small transfer follows the same rules as every outgoing request: https
// or loopback http only, TLS verified, no redirect followed, no proxy for
// loopback, the time and size limits of the HTTP client. The address is named in
// messages only up to its host, since its path may carry a secret.

#include <chrono>
#include <string>

#include "core/http_client.h"
#include "platform/secret.h"

namespace faehre {

inline constexpr std::chrono::milliseconds CHANNEL_TIMEOUT = std::chrono::seconds(30);

struct ChannelPost {
  std::string url;
  std::string content_type;
  std::string body;
  Secret bearer_token;  // sent as "Authorization: Bearer …" when not empty
  std::string peer;     // how messages name the receiver, e.g. "Der ntfy-Server"
};

// "https://host:port/…": scheme, host and port as given, a path, a query and
// any login before the host hidden; only "scheme://…" for no valid address.
std::string masked_url(const std::string& url);

// The answer of a 2xx status. InvalidInput for an address that is neither
// https nor http to a loopback host (before anything is contacted),
// TransportError for time-out, connection, TLS and oversized answers (the
// library's text as nested cause), HttpError for every other status; all in
// German, without the address's path or the token.
HttpResponse post_to_channel(const ChannelPost& post,
                             std::chrono::milliseconds timeout = CHANNEL_TIMEOUT);

}  // namespace faehre
