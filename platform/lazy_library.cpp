/*
 * Opens a shared library on first use and looks up its functions, turning loader failures into an
 * Error with the loader's own text nested inside.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

#include <exception>
#include <stdexcept>

#include "base/errors.h"

namespace faehre::platform {
namespace {

// throw_with_nested attaches the exception being handled, hence the throw and catch around it.
[[noreturn]] void fail(const std::string& message) {
  const char* detail = dlerror();
  try {
    throw std::runtime_error(detail != nullptr ? detail : "ohne Angabe");
  } catch (...) {
    std::throw_with_nested(Error(message));
  }
}

}  // namespace

void* LazyLibrary::handle() {
  const std::lock_guard lock(mutex_);
  if (handle_ == nullptr) {
    // Never closed: handed-out function addresses stay valid until the end.
    handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      fail("Die Programmbibliothek " + soname_ +
           " konnte nicht geladen werden. Bitte die Installation prüfen.");
    }
  }
  return handle_;
}

void* LazyLibrary::address(const char* name) {
  // handle() takes the same non-recursive mutex, so it must return before the lock below.
  void* library = handle();
  const std::lock_guard lock(mutex_);
  // Clears any older message, so that fail reports this lookup.
  dlerror();
  void* found = dlsym(library, name);
  if (found == nullptr) {
    fail("In der Programmbibliothek " + soname_ + " fehlt die Funktion " + name +
         ". Bitte die Installation prüfen.");
  }
  return found;
}

}  // namespace faehre::platform
