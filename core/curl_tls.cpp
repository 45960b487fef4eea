/*
 * Starts libcurl and sets up, per transfer, an OpenSSL hook that loads one more CA file.
 */
#include "core/curl_tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace faehre {
namespace {

CURLcode add_ca_file(CURL*, void* ssl_ctx, void* arg) {
  const auto* path = static_cast<const std::string*>(arg);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // Adds to the context's existing store, so the CAs already in it stay trusted. An unreadable
  // file aborts the transfer.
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
  // Clears the hook that an earlier transfer on a reused handle may have left behind.
  if (ca_file.empty()) return curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, nullptr);
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &ca_file);
  return rc;
}

}  // namespace faehre
