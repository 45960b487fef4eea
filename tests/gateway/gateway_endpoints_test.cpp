/*
 * Checks which addresses GATEWAY, ORIGIN and SOURCE_URL return by default and under environment
 * overrides, and which overrides they refuse. The variables change between calls within one
 * process, so the functions have to read them at each call.
 */
#include "core/gateway_endpoints.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/errors.h"

namespace faehre {
namespace {

// The environment belongs to the whole process, so both variables are removed after each test to
// keep an override from reaching the next one.
class EndpointOverrides : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("KOJENWACHT_GATEWAY_URL");
    ::unsetenv("KOJENWACHT_PORTAL_ORIGIN");
  }
};

TEST_F(EndpointOverrides, DefaultsAreHttpsAndTheBookingPageLiesOnTheOrigin) {
  ::unsetenv("KOJENWACHT_GATEWAY_URL");
  ::unsetenv("KOJENWACHT_PORTAL_ORIGIN");
  EXPECT_EQ(GATEWAY(), DEFAULT_GATEWAY);
  EXPECT_EQ(ORIGIN(), DEFAULT_ORIGIN);
  EXPECT_EQ(GATEWAY().rfind("https://", 0), 0u);
  EXPECT_EQ(url_host(GATEWAY()), url_host(ORIGIN()));
  EXPECT_EQ(SOURCE_URL(), std::string(DEFAULT_ORIGIN) + "/buchen");
}

TEST_F(EndpointOverrides, PlainHttpOnlyForLoopback) {
  struct Case {
    const char* value;
    const char* effective;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.1.2.3:9/api/", "http://127.1.2.3:9/api"},
      {"http://localhost:4000", "http://localhost:4000"},
      {"HTTP://LOCALHOST:4000", "HTTP://LOCALHOST:4000"},
      {"http://[::1]:4000", "http://[::1]:4000"},
      {"https://gateway.example.org/x", "https://gateway.example.org/x"},
      {"http://gateway.example.org", nullptr},
      {"http://127.0.0.1.example.org", nullptr},
      {"http://localhost.example.org", nullptr},
      {"http://127.0.0.1@example.org", nullptr},
      {"http://128.0.0.1", nullptr},
      {"http://[::2]:4000", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"127.0.0.1:8080", nullptr},
  };
  for (const auto& c : cases) {
    ::setenv("KOJENWACHT_GATEWAY_URL", c.value, 1);
    if (c.effective != nullptr) {
      EXPECT_EQ(GATEWAY(), c.effective) << c.value;
    } else {
      // Caught by hand because the message is checked too; it must name the variable.
      try {
        GATEWAY();
        ADD_FAILURE() << "accepted " << c.value;
      } catch (const InvalidInput& e) {
        EXPECT_NE(std::string(e.what()).find("KOJENWACHT_GATEWAY_URL"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("nur https://"), std::string::npos);
      }
    }
  }
}

TEST_F(EndpointOverrides, OriginFollowsItsOwnVariable) {
  ::setenv("KOJENWACHT_PORTAL_ORIGIN", "http://localhost:5000/", 1);
  EXPECT_EQ(ORIGIN(), "http://localhost:5000");
  EXPECT_EQ(SOURCE_URL(), "http://localhost:5000/buchen");
  ::setenv("KOJENWACHT_PORTAL_ORIGIN", "http://portal.example.org", 1);
  EXPECT_THROW(ORIGIN(), InvalidInput);
  // The booking page is built on the origin, so a refused origin makes it fail as well.
  EXPECT_THROW(SOURCE_URL(), InvalidInput);
}

}  // namespace
}  // namespace faehre
