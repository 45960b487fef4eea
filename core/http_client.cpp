#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/curl_tls.h"
#include "core/gateway_endpoints.h"
#include "core/json_input.h"
#include "core/text.h"

namespace faehre {
namespace {

constexpr const char* PREPARE_FAILURE = "Die HTTP-Anfrage konnte nicht vorbereitet werden.";
constexpr const char* NO_MEMORY = "Kein Speicher für die HTTP-Anfrage.";

void global_init() {
  if (!curl_library_ready()) {
    throw TransportError("Die HTTP-Bibliothek konnte nicht gestartet werden.");
  }
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && casefold_ascii(a) == casefold_ascii(b);
}

// Whole seconds are shown as seconds, anything else in milliseconds: 30000 gives "30 Sekunden",
// 1000 "1 Sekunde", 1500 "1500 Millisekunden".
std::string duration_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) {
    const auto s = ms / 1000;
    return std::to_string(s) + (s == 1 ? " Sekunde" : " Sekunden");
  }
  return std::to_string(ms) + " Millisekunden";
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* src = static_cast<CurlSource*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > src->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  src->pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Only exact multiples are shown in MiB; other sizes are rounded up to KiB. 16777216 gives "16
// MiB", 262144 "256 KiB" and 1500 "2 KiB".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = 1024 * 1024;
  if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

// The body as it arrives, refused (by returning less than given, which ends
// the transfer) once it passes the cap.
struct BodySink {
  std::string body;
  std::size_t limit = MAX_ANSWER_BYTES;
  bool exceeded = false;
};

size_t write_body(char* data, size_t size, size_t items, void* arg) {
  auto* sink = static_cast<BodySink*>(arg);
  const std::size_t n = size * items;
  // Compares with the room left, which cannot wrap because body never grows past limit. With a
  // limit of 10 and 8 bytes held, 2 more fit and 3 are refused whole.
  if (n > sink->limit - sink->body.size()) {
    sink->exceeded = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

struct HeaderSink {
  HeaderList headers;
  std::size_t bytes = 0;
  std::size_t body_limit = MAX_ANSWER_BYTES;
  std::size_t exceeded = 0;  // the cap that was passed, 0 while none
};

size_t write_header(char* data, size_t size, size_t items, void* arg) {
  auto* sink = static_cast<HeaderSink*>(arg);
  const std::size_t n = size * items;
  std::string_view line(data, n);
  // The count runs on across status lines, so the headers of interim answers use up the same
  // allowance even though they are cleared below.
  sink->bytes += n;
  if (sink->bytes > MAX_HEADER_BYTES) {
    sink->exceeded = MAX_HEADER_BYTES;
    return 0;
  }
  // A new status line starts a new answer (after 1xx or a redirect).
  if (line.rfind("HTTP/", 0) == 0) {
    sink->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splitting at the first colon keeps later colons in the value, such as those in a time of
    // day. The blank line that ends the headers has no colon and is accepted without being stored.
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    // An announced body beyond the cap is refused before it is sent.
    if (same_name(name, "Content-Length")) {
      std::size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // Refuses a fully numeric length above the cap, for example 16777217 against 16777216, and
      // also one too large for size_t, where from_chars leaves length unset. A malformed value
      // such as "12abc" passes here, and write_body still enforces the cap on the bytes that
      // arrive.
      if ((ec == std::errc() && end == value.data() + value.size() && length > sink->body_limit) ||
          ec == std::errc::result_out_of_range) {
        sink->exceeded = sink->body_limit;
        return 0;
      }
    }
    sink->headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

}  // namespace

std::string transport_failure_message(int curl_code, const HttpPeer& peer, const std::string& host,
                                      std::chrono::milliseconds timeout) {
  const std::string later = " Bitte später erneut versuchen.";
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_CONNECT:
      return peer.name + " antwortet nicht (Verbindung abgelehnt)." + later;
    case CURLE_OPERATION_TIMEDOUT:
      return peer.name + " antwortet nicht (Zeitüberschreitung nach " + duration_text(timeout) +
             ")." + later;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return peer.name + " ist nicht erreichbar (Name " + host +
             " nicht gefunden). Bitte die Internetverbindung prüfen.";
    case CURLE_PEER_FAILED_VERIFICATION:
      return peer.name + " ist nicht erreichbar (Zertifikat der sicheren Verbindung nicht " +
             "bestätigt). Hinter einem Proxy mit eigener Zertifizierungsstelle "
             "KOJENWACHT_CA_FILE " +
             "setzen, sonst später erneut versuchen.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return peer.name + " ist nicht erreichbar (sichere Verbindung fehlgeschlagen)." + later;
    default:
      return peer.name + " ist nicht erreichbar (Verbindung unterbrochen)." + later;
  }
}

namespace {

int stop_check(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(arg)->stop_requested() ? 1 : 0;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpResponse::content_type() const { return header("Content-Type").value_or(""); }

struct HttpSession::Impl {
  CURL* handle = nullptr;
  std::stop_token stop;
  std::string ca_file;
  HttpPeer peer;
  char error[CURL_ERROR_SIZE] = {};

  // Every request sets every option it relies on. No curl_easy_reset: it
  // would drop the cookie engine's pending list without freeing it.
  void prepare(const std::string& url, CurlList& header_lines, const HeaderList& headers,
               std::chrono::milliseconds timeout, BodySink& body, HeaderSink& received) {
    if (!is_https_or_loopback_http(url)) {
      throw InvalidInput("Die Adresse für " + url_host(url) +
                         " ist nicht zulässig: nur https:// oder http:// auf dem eigenen Rechner.");
    }
    error[0] = '\0';
    body.limit = peer.max_answer_bytes;
    received.body_limit = peer.max_answer_bytes;
    const CurlOptions set{handle, PREPARE_FAILURE};
    set(CURLOPT_URL, url.c_str());
    set.verified_transfer(ca_file);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // The whole request, connect included, ends within the timeout.
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout, MAX_CONNECT_TIME).count()));
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_WRITEFUNCTION, write_body);
    set(CURLOPT_WRITEDATA, &body);
    set(CURLOPT_HEADERFUNCTION, write_header);
    set(CURLOPT_HEADERDATA, &received);
    if (stop.stop_possible()) {
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, stop_check);
      set(CURLOPT_XFERINFODATA, &stop);
    }
    for (const auto& [name, value] : headers) header_lines.add(name + ": " + value);
    set(CURLOPT_HTTPHEADER, header_lines.get());
  }

  HttpResponse perform(const std::string& url, std::chrono::milliseconds timeout, BodySink& body,
                       HeaderSink& received) {
    received.exceeded = 0;
    const CURLcode rc = curl_api::easy_perform(handle);
    if (rc != CURLE_OK) {
      const std::string detail =
          "curl " + std::to_string(static_cast<int>(rc)) + ": " + curl_failure_text(rc, error);
      if (body.exceeded || received.exceeded != 0) {
        const std::size_t cap = body.exceeded ? body.limit : received.exceeded;
        throw_transport_failure(
            peer.answer + " ist zu groß (mehr als " + size_text(cap) + ") und wurde verworfen.",
            detail);
      }
      throw_transport_failure(transport_failure_message(rc, peer, url_host(url), timeout), detail);
    }
    HttpResponse response;
    curl_api::getinfo_long(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.peer = peer;
    response.headers = std::move(received.headers);
    response.body = std::move(body.body);
    return response;
  }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->handle = curl_api::easy_init();
  if (impl_->handle == nullptr) throw TransportError("Die HTTP-Sitzung konnte nicht starten.");
  // The in-memory cookie engine, kept for the life of the session.
  CurlOptions(impl_->handle, PREPARE_FAILURE)(CURLOPT_COOKIEFILE, "");
}

HttpSession::~HttpSession() { curl_api::easy_cleanup(impl_->handle); }

void HttpSession::set_stop(std::stop_token stop) { impl_->stop = std::move(stop); }

void HttpSession::set_peer(HttpPeer peer) { impl_->peer = std::move(peer); }

const HttpPeer& HttpSession::peer() const { return impl_->peer; }

HttpResponse HttpSession::post_form(const std::string& url, const FieldList& fields,
                                    const HeaderList& headers, std::chrono::milliseconds timeout) {
  BodySink body;
  HeaderSink received;
  CurlList lines{NO_MEMORY};
  impl_->prepare(url, lines, headers, timeout, body, received);
  // Small bodies need no 100-continue round trip.
  lines.add("Expect:");
  const CurlOptions set{impl_->handle, PREPARE_FAILURE};
  set(CURLOPT_HTTPHEADER, lines.get());

  std::vector<CurlSource> sources(fields.size());
  curl_mime* mime = curl_api::mime_init(impl_->handle);
  if (mime == nullptr) throw TransportError(NO_MEMORY);
  struct MimeGuard {
    CURL* handle;
    curl_mime* mime;
    ~MimeGuard() {
      curl_api::easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
      curl_api::mime_free(mime);
    }
  } guard{impl_->handle, mime};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    sources[i].data = fields[i].second;
    curl_mimepart* part = curl_api::mime_addpart(mime);
    if (part == nullptr || curl_api::mime_name(part, fields[i].first.c_str()) != CURLE_OK ||
        curl_api::mime_data_cb(part, static_cast<curl_off_t>(fields[i].second.size()),
                               read_curl_source, seek_part, nullptr, &sources[i]) != CURLE_OK) {
      throw TransportError("Das Formular konnte nicht aufgebaut werden.");
    }
  }
  set(CURLOPT_MIMEPOST, mime);
  return impl_->perform(url, timeout, body, received);
}

HttpResponse HttpSession::get(const std::string& url, const FieldList& query,
                              const HeaderList& headers, std::chrono::milliseconds timeout) {
  std::string full = url;
  for (const auto& [name, value] : query) {
    full += full.find('?') == std::string::npos ? '?' : '&';
    char* n = curl_api::easy_escape(impl_->handle, name.c_str(), static_cast<int>(name.size()));
    char* v = curl_api::easy_escape(impl_->handle, value.c_str(), static_cast<int>(value.size()));
    if (n == nullptr || v == nullptr) {
      curl_api::free(n);
      curl_api::free(v);
      throw TransportError("Die Abfrageparameter konnten nicht kodiert werden.");
    }
    full += std::string(n) + "=" + v;
    curl_api::free(n);
    curl_api::free(v);
  }
  BodySink body;
  HeaderSink received;
  CurlList lines{NO_MEMORY};
  impl_->prepare(full, lines, headers, timeout, body, received);
  CurlOptions(impl_->handle, PREPARE_FAILURE)(CURLOPT_HTTPGET, 1L);
  return impl_->perform(full, timeout, body, received);
}

std::vector<std::string> HttpSession::cookies() const {
  curl_slist* list = nullptr;
  std::vector<std::string> out;
  if (curl_api::getinfo_list(impl_->handle, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    for (curl_slist* it = list; it != nullptr; it = it->next) out.emplace_back(it->data);
  }
  curl_api::slist_free_all(list);
  return out;
}

HttpResponse http_get(HttpSession& session, const std::string& url, const FieldList& query,
                      const HeaderList& headers, std::chrono::milliseconds timeout) {
  return session.get(url, query, headers, timeout);
}

void raise_for_status(const HttpResponse& response) {
  const long status = response.status;
  const std::string code = std::to_string(status);
  if (status >= 200 && status < 300) return;
  // 503 is reported as a passing fault and 302 as a redirect. What is left, such as 404, gets the
  // plain status message without advice to retry.
  if (status >= 500) {
    throw HttpError(status, response.peer.name + " meldet einen Fehler (HTTP " + code +
                                "). Bitte später erneut versuchen.");
  }
  if (status >= 300 && status < 400) {
    // A moved gateway or a captive portal: its body is not the answer we asked for.
    throw HttpError(status, response.peer.name + " hat die Anfrage umgeleitet (HTTP " + code +
                                "); eine Umleitung wird nicht als Antwort genommen.");
  }
  throw HttpError(status, response.peer.name + " hat mit HTTP-Status " + code + " geantwortet.");
}

nlohmann::ordered_json parse_json_body(const HttpResponse& response) {
  // The content type is only handed on as descriptive text; no type is rejected here.
  const std::string type = response.content_type();
  return read_json(response.body, response.peer.answer, response.peer.max_answer_bytes,
                   type.empty() ? std::string() : "Inhaltstyp " + type);
}

}  // namespace faehre
