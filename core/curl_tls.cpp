#include "core/curl_tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/errors.h"

namespace faehre {
namespace {

CURLcode add_ca_file(CURL*, void* ssl_ctx, void* arg) {
  const auto* path = static_cast<const std::string*>(arg);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

bool curl_library_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

CURLcode trust_extra_ca_file(CURL* handle, std::string& ca_file) {
  const char* ca = std::getenv("KOJENWACHT_CA_FILE");
  ca_file = ca != nullptr ? ca : "";
  if (ca_file.empty()) return curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, nullptr);
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &ca_file);
  return rc;
}

void CurlOptions::verified_transfer(std::string& ca_file) const {
  (*this)(CURLOPT_SSL_VERIFYPEER, 1L);
  (*this)(CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust_extra_ca_file(handle_, ca_file) != CURLE_OK) fail();
  (*this)(CURLOPT_NOSIGNAL, 1L);
  (*this)(CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
}

void CurlOptions::fail() const { throw TransportError(failure_); }

CurlList::~CurlList() {
  for (curl_slist* it = list_; it != nullptr; it = it->next) {
    std::memset(it->data, 0, std::strlen(it->data));
  }
  curl_slist_free_all(list_);
}

void CurlList::add(const std::string& line) {
  curl_slist* next = curl_slist_append(list_, line.c_str());
  if (next == nullptr) throw TransportError(no_memory_);
  list_ = next;
}

size_t read_curl_source(char* buffer, size_t size, size_t items, void* source) {
  auto* src = static_cast<CurlSource*>(source);
  const std::size_t n = std::min(size * items, src->data.size() - src->pos);
  std::memcpy(buffer, src->data.data() + src->pos, n);
  src->pos += n;
  return n;
}

std::string curl_failure_text(CURLcode rc, const char* error_buffer) {
  return error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
}

void throw_transport_failure(const std::string& message, const std::string& cause) {
  try {
    throw std::runtime_error(cause);
  } catch (...) {
    std::throw_with_nested(TransportError(message));
  }
}

}  // namespace faehre
