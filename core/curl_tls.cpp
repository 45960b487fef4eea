/*
 * Routes libcurl calls through function tables that are resolved at run time, and builds the
 * shared transfer rules on top of them. The curl_api wrappers reach the table through curl(); the
 * option, list and error helpers use those wrappers in turn. An extra CA file takes a longer path:
 * trust_extra_ca_file() registers a callback, and libcurl runs it later, during the transfer, with
 * a pointer to the caller's path string. That string must therefore outlive the transfer.
 */
#include "core/curl_tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/errors.h"
#include "platform/lazy_library.h"

namespace faehre {
namespace {

// A further libcurl function needs an entry here, a wrapper in curl_api and its declaration in the
// header.
struct CurlFunctions {
  platform::LazyLibrary library{"libcurl.so.4"};
  FAEHRE_LAZY_FUNCTION(global_init, curl_global_init);
  FAEHRE_LAZY_FUNCTION(easy_init, curl_easy_init);
  FAEHRE_LAZY_FUNCTION(easy_cleanup, curl_easy_cleanup);
  FAEHRE_LAZY_FUNCTION(easy_perform, curl_easy_perform);
  FAEHRE_LAZY_FUNCTION(easy_setopt, curl_easy_setopt);
  FAEHRE_LAZY_FUNCTION(easy_getinfo, curl_easy_getinfo);
  FAEHRE_LAZY_FUNCTION(easy_strerror, curl_easy_strerror);
  FAEHRE_LAZY_FUNCTION(easy_escape, curl_easy_escape);
  FAEHRE_LAZY_FUNCTION(free, curl_free);
  FAEHRE_LAZY_FUNCTION(slist_append, curl_slist_append);
  FAEHRE_LAZY_FUNCTION(slist_free_all, curl_slist_free_all);
  FAEHRE_LAZY_FUNCTION(mime_init, curl_mime_init);
  FAEHRE_LAZY_FUNCTION(mime_free, curl_mime_free);
  FAEHRE_LAZY_FUNCTION(mime_addpart, curl_mime_addpart);
  FAEHRE_LAZY_FUNCTION(mime_name, curl_mime_name);
  FAEHRE_LAZY_FUNCTION(mime_data_cb, curl_mime_data_cb);
};

// Loaded on first use; a failed load is tried again by the next caller.
CurlFunctions& curl() {
  static CurlFunctions functions;
  return functions;
}

// Called by libcurl inside a handshake, so its TLS library is loaded already.
struct TlsFunctions {
  platform::LazyLibrary library{"libssl.so.3"};
  FAEHRE_LAZY_FUNCTION(get_cert_store, SSL_CTX_get_cert_store);
  FAEHRE_LAZY_FUNCTION(load_file, X509_STORE_load_file);
};

// Adds the certificates to the store libcurl has already prepared, so the system's CAs stay valid
// beside them. Any failure is returned as a code that makes the transfer fail, instead of going on
// without the requested CAs. Error is caught here because an exception must not travel through
// libcurl's C frames.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* arg) {
  const auto* path = static_cast<const std::string*>(arg);
  try {
    static TlsFunctions tls;
    // The store still belongs to the SSL_CTX, so it is not freed here.
    X509_STORE* store = tls.get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store == nullptr || tls.load_file(store, path->c_str()) != 1) {
      return CURLE_SSL_CACERT_BADFILE;
    }
  } catch (const Error&) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

namespace curl_api {

CURLcode global_init(long flags) { return curl().global_init(flags); }
CURL* easy_init() { return curl().easy_init(); }
void easy_cleanup(CURL* handle) { curl().easy_cleanup(handle); }
CURLcode easy_perform(CURL* handle) { return curl().easy_perform(handle); }
const char* easy_strerror(CURLcode rc) { return curl().easy_strerror(rc); }
char* easy_escape(CURL* handle, const char* text, int length) {
  return curl().easy_escape(handle, text, length);
}
// Releases what easy_escape() returned; that memory comes from libcurl's allocator.
void free(void* memory) { curl().free(memory); }
// curl_easy_getinfo is variadic and cannot check its last argument; the fixed pointer types here
// and in getinfo_list() let the compiler do it.
CURLcode getinfo_long(CURL* handle, CURLINFO info, long* out) {
  return curl().easy_getinfo(handle, info, out);
}
CURLcode getinfo_list(CURL* handle, CURLINFO info, curl_slist** out) {
  return curl().easy_getinfo(handle, info, out);
}
curl_slist* slist_append(curl_slist* list, const char* line) {
  return curl().slist_append(list, line);
}
void slist_free_all(curl_slist* list) { curl().slist_free_all(list); }
curl_mime* mime_init(CURL* handle) { return curl().mime_init(handle); }
void mime_free(curl_mime* mime) { curl().mime_free(mime); }
curl_mimepart* mime_addpart(curl_mime* mime) { return curl().mime_addpart(mime); }
CURLcode mime_name(curl_mimepart* part, const char* name) { return curl().mime_name(part, name); }
CURLcode mime_data_cb(curl_mimepart* part, curl_off_t size, curl_read_callback read,
                      curl_seek_callback seek, curl_free_callback free_data, void* arg) {
  return curl().mime_data_cb(part, size, read, seek, free_data, arg);
}

// Variadic arguments cannot be passed on by a wrapper, so the pointer itself is handed to the
// easy_setopt template, which calls it with the value's exact type.
detail::Setopt detail::setopt() { return curl().easy_setopt; }

}  // namespace curl_api

bool curl_library_ready() {
  // The static keeps the first result, failure included. If loading the library throws, nothing is
  // stored and the next call tries again.
  static const bool ready = curl_api::global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

CURLcode trust_extra_ca_file(CURL* handle, std::string& ca_file) {
  const char* ca = std::getenv("KOJENWACHT_CA_FILE");
  ca_file = ca != nullptr ? ca : "";
  // An unset and an empty variable are treated alike. The callback is cleared explicitly because a
  // reused handle would otherwise keep the one from an earlier transfer.
  if (ca_file.empty()) return curl_api::easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, nullptr);
  CURLcode rc = curl_api::easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
  // Passes the address of the caller's string, not a copy of the path.
  if (rc == CURLE_OK) rc = curl_api::easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &ca_file);
  return rc;
}

// VERIFYHOST needs 2 for the certificate's name to be compared with the host. The L suffixes
// matter, since easy_setopt rejects an int at compile time. NOSIGNAL keeps libcurl from using
// signals for timeouts, which would disturb other threads.
void CurlOptions::verified_transfer(std::string& ca_file) const {
  (*this)(CURLOPT_SSL_VERIFYPEER, 1L);
  (*this)(CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust_extra_ca_file(handle_, ca_file) != CURLE_OK) fail();
  (*this)(CURLOPT_NOSIGNAL, 1L);
  (*this)(CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
}

void CurlOptions::fail() const { throw TransportError(failure_); }

CurlList::~CurlList() {
  // Nothing to free means libcurl may never have been loaded.
  if (list_ == nullptr) return;
  // The lines must be wiped while the nodes still exist, hence before slist_free_all().
  for (curl_slist* it = list_; it != nullptr; it = it->next) {
    std::memset(it->data, 0, std::strlen(it->data));
  }
  curl_api::slist_free_all(list_);
}

void CurlList::add(const std::string& line) {
  // On failure slist_append() returns null and leaves the old list intact. Assigning straight to
  // list_ would lose the earlier lines, neither wiped nor freed.
  curl_slist* next = curl_api::slist_append(list_, line.c_str());
  if (next == nullptr) throw TransportError(no_memory_);
  list_ = next;
}

size_t read_curl_source(char* buffer, size_t size, size_t items, void* source) {
  auto* src = static_cast<CurlSource*>(source);
  // With 10 bytes of data, pos at 8 and room for 16, this gives 2; the next call gives 0, which
  // libcurl takes as the end. pos must never exceed the size, or the unsigned subtraction wraps.
  const std::size_t n = std::min(size * items, src->data.size() - src->pos);
  std::memcpy(buffer, src->data.data() + src->pos, n);
  src->pos += n;
  return n;
}

std::string curl_failure_text(CURLcode rc, const char* error_buffer) {
  // The first byte decides, so the caller has to set it to zero before the transfer.
  return error_buffer[0] != '\0' ? error_buffer : curl_api::easy_strerror(rc);
}

void throw_transport_failure(const std::string& message, const std::string& cause) {
  try {
    // Thrown only to be caught at once: throw_with_nested attaches the exception currently being
    // handled, and outside a handler there would be no cause to attach.
    throw std::runtime_error(cause);
  } catch (...) {
    std::throw_with_nested(TransportError(message));
  }
}

}  // namespace faehre
