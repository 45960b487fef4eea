#pragma once
// The one failure hierarchy of the system. Every user-facing failure carries a
// German message that front ends show unchanged. Header-only and free of
// dependencies, so the platform layer below the core can raise these too.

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

// A refusal of the operating system, with a Windows-style error code so that
// callers can tell "not found" (1168) from real failures.
class PlatformError : public Error {
 public:
  static constexpr int NOT_FOUND = 1168;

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
