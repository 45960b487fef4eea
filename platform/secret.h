#pragma once
// A password or token that owns its bytes: they are overwritten whenever the
// value dies, is replaced or is moved from, so no freed buffer keeps a copy.
// There is no conversion back to std::string on purpose; view() is the only
// way out and every caller decides what happens to that view.

#include <cstddef>
#include <string>
#include <string_view>

namespace faehre {

// Overwrites the whole buffer of text (also the part past its length, where a
// moved or shortened value may have left bytes) and empties it.
void wipe(std::string& text) noexcept;

class Secret {
 public:
  Secret() = default;
  Secret(const char* text) : Secret(std::string_view(text ? text : "")) {}
  Secret(std::string_view text) : value_(text) {}
  Secret(const std::string& text) : value_(text) {}
  // Takes the bytes and wipes what the source buffer still holds.
  Secret(std::string&& text) : value_(text) { wipe(text); }

  Secret(const Secret& other) : value_(other.value_) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { wipe(value_); }

  std::string_view view() const noexcept { return value_; }
  const char* c_str() const noexcept { return value_.c_str(); }
  bool empty() const noexcept { return value_.empty(); }
  std::size_t size() const noexcept { return value_.size(); }
  void clear() noexcept { wipe(value_); }

  bool operator==(const Secret& other) const noexcept { return value_ == other.value_; }

 private:
  std::string value_;
};

}  // namespace faehre
