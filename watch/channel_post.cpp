/*
 * Sends one notification as an HTTP POST through libcurl and returns the answer or throws with a
 * German message. The address is checked before the library is touched; during the transfer two
 * callbacks fill a shared Answer, which afterwards becomes the response. Any text that could quote
 * the address passes through masking first, because its path or query may be secret.
 */
#include "watch/channel_post.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/errors.h"
#include "core/curl_tls.h"
#include "core/gateway_endpoints.h"
#include "core/text.h"

namespace faehre {
namespace {

constexpr const char* PREPARE_FAILURE = "Die Benachrichtigung konnte nicht vorbereitet werden.";

struct Answer {
  std::string body;
  HeaderList headers;
  // Counts across all header blocks of the transfer; it is not reset when a new status line clears
  // the list.
  std::size_t header_bytes = 0;
  bool too_large = false;
};

// The size is tested before appending, so the body never grows beyond MAX_ANSWER_BYTES. Returning
// fewer bytes than were offered makes libcurl abort the transfer; too_large tells post_to_channel
// that the limit was the cause.
size_t write_body(char* data, size_t size, size_t items, void* arg) {
  auto* answer = static_cast<Answer*>(arg);
  if (answer->body.size() + size * items > MAX_ANSWER_BYTES) {
    answer->too_large = true;
    return 0;
  }
  answer->body.append(data, size * items);
  return size * items;
}

size_t write_header(char* data, size_t size, size_t items, void* arg) {
  auto* answer = static_cast<Answer*>(arg);
  const std::string_view line(data, size * items);
  answer->header_bytes += line.size();
  if (answer->header_bytes > MAX_HEADER_BYTES) {
    answer->too_large = true;
    return 0;
  }
  // Each status line starts a new block, for instance after an interim 100 answer, so only the
  // headers of the last block remain.
  if (line.rfind("HTTP/", 0) == 0) {
    answer->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Further headers are dropped without failing the transfer; only the byte limit above ends it.
    if (answer->headers.size() < 200) {
      answer->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
  }
  return size * items;
}

// The library's text may quote the address; only its masked form may show.
std::string scrubbed(std::string text, const std::string& url, const std::string& shown) {
  // The full address must come first. If the part before the query were replaced first, the full
  // address would no longer match and its query would stay readable.
  for (const std::string& part : {url, url.substr(0, url.find('?'))}) {
    if (part.empty()) continue;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos)) {
      text.replace(pos, part.size(), shown);
      // Continues behind the replacement. An address without a path can mask to itself, and
      // searching from the same position would then find it forever.
      pos += shown.size();
    }
  }
  return text;
}

}  // namespace

std::string masked_url(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "…";
  const std::size_t start = scheme + 3;
  if (url_host(url).empty()) return url.substr(0, start) + "…";
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  std::string authority = url.substr(start, end - start);
  // A user name or password before the host is hidden as well.
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    // The last @ is the one that counts, so a password that itself contains an @ is hidden whole.
    authority = "…@" + authority.substr(at + 1);
  }
  const bool more = end + 1 < url.size();  // anything beyond a lone "/"
  return url.substr(0, start) + authority + (more ? "/…" : "");
}

HttpResponse post_to_channel(const ChannelPost& post, std::chrono::milliseconds timeout) {
  const std::string shown = masked_url(post.url);
  if (url_host(post.url).empty() || !is_https_or_loopback_http(post.url)) {
    throw InvalidInput("Die Adresse " + shown +
                       " ist nicht zulässig: erlaubt sind nur https://-Adressen, http:// nur für "
                       "127.0.0.1, localhost oder [::1].");
  }
  if (!curl_library_ready()) {
    throw TransportError("Die HTTP-Bibliothek konnte nicht gestartet werden.");
  }
  const CurlHandle handle(curl_api::easy_init());
  if (!handle) throw TransportError(PREPARE_FAILURE);
  const CurlOptions set{handle.get(), PREPARE_FAILURE};

  // libcurl keeps plain pointers to the answer, the error buffer, the header list and the body, so
  // these must stay alive until easy_perform has returned.
  Answer answer;
  // One of the lines holds the token; CurlList wipes them before they are freed.
  CurlList lines{"Kein Speicher für die Benachrichtigung."};
  lines.add("Content-Type: " + post.content_type);
  // An empty value removes the header that libcurl would otherwise add for larger bodies, along
  // with the wait for an interim answer.
  lines.add("Expect:");
  if (!post.bearer_token.empty()) {
    std::string line = "Authorization: Bearer " + std::string(post.bearer_token.view());
    lines.add(line);
    // This temporary string holds the token in plain text as well, so it is wiped as soon as the
    // list has taken the line.
    wipe(line);
  }
  std::string ca_file;
  char error[CURL_ERROR_SIZE] = {};

  set(CURLOPT_URL, post.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set.verified_transfer(ca_file);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout, MAX_CONNECT_TIME).count()));
  set(CURLOPT_ERRORBUFFER, error);
  set(CURLOPT_HTTPHEADER, lines.get());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, post.body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  set(CURLOPT_WRITEFUNCTION, write_body);
  set(CURLOPT_WRITEDATA, &answer);
  set(CURLOPT_HEADERFUNCTION, write_header);
  set(CURLOPT_HEADERDATA, &answer);

  const CURLcode rc = curl_api::easy_perform(handle.get());
  const std::string host = url_host(post.url);
  if (rc != CURLE_OK) {
    const std::string detail = scrubbed(curl_failure_text(rc, error), post.url, shown);
    // Tested before the general message, since libcurl reports an aborted callback merely as a
    // write error, which would hide the real cause.
    if (answer.too_large) {
      throw_transport_failure("Die Antwort von " + host + " ist zu groß und wurde verworfen.",
                              detail);
    }
    HttpPeer named;
    named.name = post.peer + " " + host;
    throw_transport_failure(transport_failure_message(rc, named, host, timeout), detail);
  }
  HttpResponse response;
  curl_api::getinfo_long(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(answer.headers);
  response.body = std::move(answer.body);
  const std::string status = std::to_string(response.status);
  // The special cases precede the general one, which would match them too: 302 reports a redirect,
  // 403 a refused access, 404 and 500 fall through to the last check, and 204 is returned as
  // success.
  if (response.status >= 300 && response.status < 400) {
    throw HttpError(response.status, post.peer + " " + host + " leitet mit HTTP-Status " + status +
                                         " um; Umleitungen werden nicht verfolgt.");
  }
  if (response.status == 401 || response.status == 403) {
    throw HttpError(response.status, post.peer + " " + host +
                                         " hat die Nachricht abgelehnt (HTTP-Status " + status +
                                         "): Zugang fehlt oder ist falsch.");
  }
  if (response.status < 200 || response.status >= 300) {
    throw HttpError(response.status, post.peer + " " + host +
                                         " hat die Nachricht nicht angenommen (HTTP-Status " +
                                         status + ").");
  }
  return response;
}

}  // namespace faehre
