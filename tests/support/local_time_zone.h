#pragma once
// Sets TZ for the lifetime of the object and puts the earlier value (or its
// absence) back afterwards, so local-time tests see a fixed zone; and names
// wall-clock moments in whatever zone is set.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "base/timestamps.h"

namespace faehre::testing {

// A local wall-clock moment in whatever zone is set.
inline TimePoint local(int year, int month, int day, int hour, int minute, int second = 0) {
  return local_moment(year, month, day, hour, minute, second).value();
}

class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* zone) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  LocalTimeZone(const LocalTimeZone&) = delete;
  LocalTimeZone& operator=(const LocalTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace faehre::testing
