#pragma once
// A shared library opened on first use rather than at program start, so that
// a program which never needs it neither maps nor relocates it. Callers reach
// its functions through thin wrappers of their own names: the programs export
// symbols to the dynamic table (cmake/program_symbols.list, and whatever a
// linked library refers to), and a function named like the library's own
// would interpose the library's internal calls.

#include <mutex>
#include <string>

namespace faehre::platform {

class LazyLibrary {
 public:
  // soname as the dynamic loader looks it up, e.g. "libcurl.so.4".
  explicit LazyLibrary(std::string soname) : soname_(std::move(soname)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library once (later calls reuse it; a failed open is tried
  // again next time). Throws Error naming the library when it is missing.
  void* handle();

  // The address of an exported function, typed by the caller's declaration:
  // lib.function<decltype(&curl_easy_init)>("curl_easy_init").
  template <typename FunctionPointer>
  FunctionPointer function(const char* name) {
    return reinterpret_cast<FunctionPointer>(address(name));
  }

  const std::string& soname() const { return soname_; }

 private:
  void* address(const char* name);

  std::string soname_;
  std::mutex mutex_;
  void* handle_ = nullptr;
};

}  // namespace faehre::platform

// A member of a function table beside a LazyLibrary member named library: the
// function looked up under its exported name, which is macro-expanded first
// (ICU's renaming macros add the version to the names).
#define FAEHRE_LAZY_NAME(symbol) #symbol
// A declarator name cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FAEHRE_LAZY_FUNCTION(member, symbol) \
  decltype(&(symbol)) member = library.function<decltype(&(symbol))>(FAEHRE_LAZY_NAME(symbol))
// NOLINTEND(bugprone-macro-parentheses)
