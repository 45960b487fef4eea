#pragma once
// The one failure hierarchy of the system. Every user-facing failure carries a
// German message that front ends show unchanged. Free of dependencies, so the
// platform layer below the core can raise these too.

#include <stdexcept>
#include <string>

namespace faehre {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Bad input of a caller or user.
class InvalidInput : public Error {
 public:
  using Error::Error;
};

// The family of access refusals; the web API answers these with 403.
class PermissionDenied : public Error {
 public:
  using Error::Error;
};

class RoleViolation : public PermissionDenied {
 public:
  using PermissionDenied::PermissionDenied;
};

class ServicePaused : public PermissionDenied {
 public:
  using PermissionDenied::PermissionDenied;
};

class ServiceDisabled : public PermissionDenied {
 public:
  using PermissionDenied::PermissionDenied;
};

// The Windows-style codes a PlatformError carries; the messages the
// credential tool shows beside them are the system's own.
namespace win_error {
inline constexpr int FILE_NOT_FOUND = 2;
inline constexpr int TOO_MANY_OPEN_FILES = 4;
inline constexpr int ACCESS_DENIED = 5;
inline constexpr int NOT_ENOUGH_MEMORY = 8;
inline constexpr int INVALID_DATA = 13;
inline constexpr int WRITE_FAULT = 29;
inline constexpr int GEN_FAILURE = 31;
inline constexpr int INVALID_PARAMETER = 87;
inline constexpr int DISK_FULL = 112;
inline constexpr int ALREADY_EXISTS = 183;
inline constexpr int FILENAME_EXCED_RANGE = 206;
inline constexpr int DIRECTORY = 267;
inline constexpr int NOT_FOUND = 1168;
inline constexpr int CANCELLED = 1223;
inline constexpr int NO_SUCH_LOGON_SESSION = 1312;
inline constexpr int CANT_RESOLVE_FILENAME = 1921;  // a link where none may be
}  // namespace win_error

// The one translation of an errno value into the code above that means the same.
int win_error_from_errno(int err) noexcept;

// A refusal of the operating system, with a Windows-style error code so that
// callers can tell "not found" (1168) from real failures.
class PlatformError : public Error {
 public:
  static constexpr int NOT_FOUND = win_error::NOT_FOUND;

  PlatformError(int code, const std::string& message) : Error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// An HTTP answer with status 400 or above.
class HttpError : public Error {
 public:
  HttpError(long status, const std::string& message) : Error(message), status_(status) {}
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// Time-outs, refused connections, TLS failures.
class TransportError : public Error {
 public:
  using Error::Error;
};

// An answer that should be JSON but is not.
class JsonError : public Error {
 public:
  using Error::Error;
};

// The installed version is too old to go on working.
class UpdateRequired : public Error {
 public:
  using Error::Error;
};

}  // namespace faehre
