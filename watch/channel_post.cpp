#include "watch/channel_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/errors.h"
#include "core/curl_tls.h"
#include "core/gateway_endpoints.h"
#include "core/text.h"

namespace faehre {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The header lines, wiped before they are freed: one of them holds the token.
struct HeaderLines {
  curl_slist* list = nullptr;
  ~HeaderLines() {
    for (curl_slist* it = list; it != nullptr; it = it->next) {
      std::memset(it->data, 0, std::strlen(it->data));
    }
    curl_slist_free_all(list);
  }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw TransportError("Kein Speicher für die Benachrichtigung.");
    list = next;
  }
};

struct Answer {
  std::string body;
  HeaderList headers;
  std::size_t header_bytes = 0;
  bool too_large = false;
};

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
  if (line.rfind("HTTP/", 0) == 0) {
    answer->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    if (answer->headers.size() < 200) {
      answer->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
  }
  return size * items;
}

template <typename T>
void set(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    throw TransportError("Die Benachrichtigung konnte nicht vorbereitet werden.");
  }
}

// The German sentence for the user; the library's text as the nested cause.
[[noreturn]] void fail_with_cause(const std::string& message, const std::string& raw) {
  try {
    throw std::runtime_error(raw);
  } catch (...) {
    std::throw_with_nested(TransportError(message));
  }
}

// The library's text may quote the address; only its masked form may show.
std::string scrubbed(std::string text, const std::string& url, const std::string& shown) {
  for (const std::string& part : {url, url.substr(0, url.find('?'))}) {
    if (part.empty()) continue;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos)) {
      text.replace(pos, part.size(), shown);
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
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw TransportError("Die Benachrichtigung konnte nicht vorbereitet werden.");
  CURL* h = handle.get();

  Answer answer;
  HeaderLines lines;
  lines.add("Content-Type: " + post.content_type);
  lines.add("Expect:");
  if (!post.bearer_token.empty()) {
    std::string line = "Authorization: Bearer " + std::string(post.bearer_token.view());
    lines.add(line);
    wipe(line);
  }
  std::string ca_file;
  char error[CURL_ERROR_SIZE] = {};

  set(h, CURLOPT_URL, post.url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust_extra_ca_file(h, ca_file) != CURLE_OK) {
    throw TransportError("Die Benachrichtigung konnte nicht vorbereitet werden.");
  }
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout, MAX_CONNECT_TIME).count()));
  set(h, CURLOPT_ERRORBUFFER, error);
  set(h, CURLOPT_HTTPHEADER, lines.list);
  set(h, CURLOPT_POST, 1L);
  set(h, CURLOPT_POSTFIELDS, post.body.data());
  set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  set(h, CURLOPT_WRITEFUNCTION, write_body);
  set(h, CURLOPT_WRITEDATA, &answer);
  set(h, CURLOPT_HEADERFUNCTION, write_header);
  set(h, CURLOPT_HEADERDATA, &answer);

  const CURLcode rc = curl_easy_perform(h);
  const std::string host = url_host(post.url);
  if (rc != CURLE_OK) {
    const std::string detail =
        scrubbed(error[0] != '\0' ? error : curl_easy_strerror(rc), post.url, shown);
    if (answer.too_large) {
      fail_with_cause("Die Antwort von " + host + " ist zu groß und wurde verworfen.", detail);
    }
    HttpPeer named;
    named.name = post.peer + " " + host;
    fail_with_cause(transport_failure_message(rc, named, host, timeout), detail);
  }
  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(answer.headers);
  response.body = std::move(answer.body);
  const std::string status = std::to_string(response.status);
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
