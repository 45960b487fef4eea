#pragma once
// What every libcurl transfer of ours shares: the library started once per
// process, the extra CA bundle of KOJENWACHT_CA_FILE trusted on top of the
// system's (for TLS-inspecting proxies, and the throwaway CAs of the tests),
// the owners of handles and lists, and the way a failure is told. libcurl
// and its TLS stack are loaded on the first transfer, not at program start.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace faehre {

// The libcurl functions we call, under names of our own (a function named
// curl_* in our programs would interpose the library's own calls). A missing
// library or function is an Error naming it.
namespace curl_api {

CURLcode global_init(long flags);
CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
const char* easy_strerror(CURLcode rc);
char* easy_escape(CURL* handle, const char* text, int length);
void free(void* memory);
CURLcode getinfo_long(CURL* handle, CURLINFO info, long* out);
CURLcode getinfo_list(CURL* handle, CURLINFO info, curl_slist** out);
curl_slist* slist_append(curl_slist* list, const char* line);
void slist_free_all(curl_slist* list);
curl_mime* mime_init(CURL* handle);
void mime_free(curl_mime* mime);
curl_mimepart* mime_addpart(curl_mime* mime);
CURLcode mime_name(curl_mimepart* part, const char* name);
CURLcode mime_data_cb(curl_mimepart* part, curl_off_t size, curl_read_callback read,
                      curl_seek_callback seek, curl_free_callback free_data, void* arg);

namespace detail {
using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
Setopt setopt();
}  // namespace detail

// libcurl reads an option's argument as a long, a curl_off_t, a data pointer
// or a function pointer; anything else (an int, a bool) would be read wrongly.
template <typename T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
  static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> ||
                    std::is_null_pointer_v<T>,
                "a long, a curl_off_t or a pointer");
  if constexpr (std::is_null_pointer_v<T>) {
    return detail::setopt()(handle, option, static_cast<void*>(nullptr));
  } else {
    return detail::setopt()(handle, option, value);
  }
}

}  // namespace curl_api

// curl_global_init once per process; false when it failed (then and later).
bool curl_library_ready();

// For the next transfer of handle, trust KOJENWACHT_CA_FILE when it is set, or
// only the system's CAs when it is not. ca_file holds the path and must stay
// alive until that transfer has finished. Verification itself is never touched.
CURLcode trust_extra_ca_file(CURL* handle, std::string& ca_file);

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_api::easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// Sets options on one handle; an option libcurl refuses becomes a
// TransportError with the caller's sentence.
class CurlOptions {
 public:
  CurlOptions(CURL* handle, const char* failure) : handle_(handle), failure_(failure) {}

  template <typename T>
  void operator()(CURLoption option, T value) const {
    if (curl_api::easy_setopt(handle_, option, value) != CURLE_OK) fail();
  }

  // Certificate and host name verified (with the extra CA bundle, see
  // trust_extra_ca_file), no signals, and no proxy for loopback traffic.
  void verified_transfer(std::string& ca_file) const;

 private:
  [[noreturn]] void fail() const;

  CURL* handle_;
  const char* failure_;
};

// A curl_slist owned for one transfer. Its lines are wiped before they are
// freed, since one may hold a token.
class CurlList {
 public:
  explicit CurlList(const char* no_memory) : no_memory_(no_memory) {}
  ~CurlList();
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;

  void add(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
  const char* no_memory_;
};

// Bytes handed to libcurl straight from the caller's string, so that no copy
// of a secret stays in the library's buffers.
struct CurlSource {
  std::string_view data;
  std::size_t pos = 0;
};

// A CURLOPT_READFUNCTION over a CurlSource.
size_t read_curl_source(char* buffer, size_t size, size_t items, void* source);

// The library's words for a failed transfer: the error buffer when it was
// filled, the code's text otherwise.
std::string curl_failure_text(CURLcode rc, const char* error_buffer);

// The German sentence for the user as a TransportError, the library's text as
// its nested cause.
[[noreturn]] void throw_transport_failure(const std::string& message, const std::string& cause);

}  // namespace faehre
