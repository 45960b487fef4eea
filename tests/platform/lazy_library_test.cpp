#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "base/errors.h"
#include "platform/lazy_library.h"

namespace faehre::platform {
namespace {

std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    // The loader's own words travel nested for the log.
    try {
      std::rethrow_if_nested(error);
      ADD_FAILURE() << "no nested cause";
    } catch (const std::runtime_error& cause) {
      EXPECT_NE(std::string(cause.what()), "");
    }
    return error.what();
  }
  ADD_FAILURE() << "no Error thrown";
  return {};
}

TEST(LazyLibrary, CallsAFunctionOfAPresentLibraryThroughItsOwnType) {
  LazyLibrary libm("libm.so.6");
  const auto cube_root = libm.function<double (*)(double)>("cbrt");
  EXPECT_DOUBLE_EQ(cube_root(27.0), 3.0);
  EXPECT_EQ(libm.handle(), libm.handle());
}

TEST(LazyLibrary, MissingLibraryOrFunctionIsAnErrorNamingTheLibrary) {
  struct Case {
    const char* soname;
    const char* function;
    const char* expected;
  };
  const Case cases[] = {
      {"libkojenwacht-nicht-da.so.0", "cbrt",
       "Die Programmbibliothek libkojenwacht-nicht-da.so.0 konnte nicht geladen werden. Bitte die "
       "Installation prüfen."},
      {"libm.so.6", "kojenwacht_nicht_da",
       "In der Programmbibliothek libm.so.6 fehlt die Funktion kojenwacht_nicht_da. Bitte die "
       "Installation prüfen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    LazyLibrary library(c.soname);
    EXPECT_EQ(message_of([&] { library.function<void (*)()>(c.function); }), c.expected);
    // A failure is no lasting state: the same call fails the same way again.
    EXPECT_EQ(message_of([&] { library.function<void (*)()>(c.function); }), c.expected);
  }
}

}  // namespace
}  // namespace faehre::platform
