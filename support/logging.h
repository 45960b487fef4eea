#pragma once
// The one log file all programs share. It stays small and short-lived: at most
// MAX_BYTES, begun anew once its last write is MAX_AGE old. Callers never hand
// it passwords or request bodies.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace faehre {

inline constexpr std::size_t MAX_BYTES = 1'000'000;
inline constexpr std::chrono::hours MAX_AGE{24};
inline constexpr const char* DEFAULT_LOG_COMPONENT = "Kojenwacht";

// Appends one line "stamp | LEVEL   | component | message". I/O failures throw.
void log(std::string_view message, std::string_view level = "INFO",
         std::string_view component = DEFAULT_LOG_COMPONENT);

// Any other value is logged in its text form.
template <typename T>
requires(!std::convertible_to<const T&, std::string_view>) &&
    requires(std::ostream& out, const T& value) {
  out << value;
}
void log(const T& value, std::string_view level = "INFO",
         std::string_view component = DEFAULT_LOG_COMPONENT) {
  std::ostringstream text;
  text << value;
  log(std::string_view(text.str()), level, component);
}

// One ERROR line with the failure's kind, message and call chain, chained
// causes (std::nested_exception) included.
void log_exception(const std::exception& error, std::string_view component = DEFAULT_LOG_COMPONENT);
void log_exception(std::exception_ptr error, std::string_view component = DEFAULT_LOG_COMPONENT);

// The multi-line failure report log_exception writes (before joining).
std::string describe_exception(const std::exception& error);

// Writes the start line and returns the active log file's path.
std::filesystem::path ensure_log();

// The message as it goes into the line: NULs removed, line boundaries joined
// by one space, white space stripped, invalid UTF-8 replaced by '?'.
std::string clean_log_message(std::string_view message);

}  // namespace faehre
