#include "platform/secret.h"

#include <string.h>

#include <utility>

namespace faehre {

void wipe(std::string& text) noexcept {
  // capacity() + 1 bytes are ours, the short-string buffer included.
  explicit_bzero(text.data(), text.capacity() + 1);
  text.clear();
}

Secret::Secret(Secret&& other) noexcept : value_(std::move(other.value_)) {
  // A short value was copied, not handed over: its bytes are still there.
  wipe(other.value_);
}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    // Assigning into a smaller buffer would free the old one unwiped.
    wipe(value_);
    value_.reserve(other.value_.size());
    value_.assign(other.value_);
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(value_);
    value_ = std::move(other.value_);
    wipe(other.value_);
  }
  return *this;
}

}  // namespace faehre
