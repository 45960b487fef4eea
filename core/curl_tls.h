#pragma once
// What every libcurl transfer of ours shares: the library started once per
// process, and the extra CA bundle of KOJENWACHT_CA_FILE trusted on top of the
// system's (for TLS-inspecting proxies, and the throwaway CAs of the tests).

#include <curl/curl.h>

#include <string>

namespace faehre {

// curl_global_init once per process; false when it failed (then and later).
bool curl_library_ready();

// For the next transfer of handle, trust KOJENWACHT_CA_FILE when it is set, or
// only the system's CAs when it is not. ca_file holds the path and must stay
// alive until that transfer has finished. Verification itself is never touched.
CURLcode trust_extra_ca_file(CURL* handle, std::string& ca_file);

}  // namespace faehre
