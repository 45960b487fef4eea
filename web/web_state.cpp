#include "web/web_state.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "support/signature.h"

namespace faehre::web {

std::string new_csrf_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("Der Zufallsgenerator des Systems ist nicht verfügbar.");
  }
  std::string text =
      base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string token;
  for (char c : text) {
    if (c == '+') {
      token.push_back('-');
    } else if (c == '/') {
      token.push_back('_');
    } else if (c != '=') {
      token.push_back(c);
    }
  }
  return token;
}

WebState::WebState(std::string token, std::string id)
    : csrf_token(std::move(token)), installation_id(std::move(id)) {}

std::string WebState::last_error() const {
  std::lock_guard lock(last_error_mutex_);
  return last_error_;
}

void WebState::set_last_error(std::string_view message) {
  std::lock_guard lock(last_error_mutex_);
  last_error_ = std::string(message);
}

}  // namespace faehre::web
