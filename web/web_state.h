#pragma once
// The state one run of the web-app server shares between its request threads.

#include <mutex>
#include <string>
#include <string_view>

namespace faehre::web {

// 32 bytes of the cryptographic random source, URL-safe Base64 without
// padding: 43 characters.
std::string new_csrf_token();

class WebState {
 public:
  WebState(std::string csrf_token, std::string installation_id);

  // Made once before serving, only read afterwards.
  const std::string csrf_token;
  const std::string installation_id;

  // Any request or job thread may overwrite it; readers get one whole value.
  std::string last_error() const;
  void set_last_error(std::string_view message);

 private:
  mutable std::mutex last_error_mutex_;
  std::string last_error_;
};

}  // namespace faehre::web
