#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/origin.h"

namespace faehre::web {
namespace {

TEST(OriginRule, AllowsLoopbackPagesOnOurPortsAndTheTrustedSuffixOverHttps) {
  struct Case {
    std::string origin;
    int port;
    std::string client;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"", 8765, "127.0.0.1", true},
      {"http://localhost:8765", 8765, "127.0.0.1", true},
      {"http://127.0.0.1:3000", 8765, "127.0.0.1", true},
      {"http://LOCALHOST:8765", 8765, "127.0.0.1", true},
      {"http://localhost:3000", 9000, "127.0.0.1", true},
      {"http://127.0.0.1:9000", 9000, "127.0.0.1", true},
      {"http://localhost", 8765, "127.0.0.1", false},
      {"http://localhost:8080", 8765, "127.0.0.1", false},
      {"http://127.0.0.1:8765", 9000, "127.0.0.1", false},
      {"https://127.0.0.1:8765", 8765, "127.0.0.1", false},
      {"https://localhost:8765", 8765, "127.0.0.1", false},
      {"https://kojen.home.arpa", 8765, "127.0.0.1", true},
      {"https://Kojen.HOME.Arpa:8443", 8765, "::1", true},
      {"http://kojen.home.arpa", 8765, "127.0.0.1", false},
      {"https://kojen.home.arpa", 8765, "192.168.1.20", false},
      {"https://home.arpa", 8765, "127.0.0.1", false},
      {"https://evilhome.arpa", 8765, "127.0.0.1", false},
      {"https://home.arpa.evil.example", 8765, "127.0.0.1", false},
      {"https://evil.example", 8765, "127.0.0.1", false},
      {"null", 8765, "127.0.0.1", false},
      {"file://", 8765, "127.0.0.1", false},
      {"http://localhost:notaport", 8765, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_is_allowed(c.origin, c.port, c.client), c.allowed)
        << c.origin << " on " << c.port << " from " << c.client;
  }
}

TEST(OriginRule, ClientDefaultsToLoopback) {
  EXPECT_TRUE(origin_is_allowed("https://kojen.home.arpa", 8765));
}

TEST(HostCheck, AcceptsOnlyLoopbackNamesWithOurPortsAndTheTrustedSuffix) {
  struct Case {
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"127.0.0.1:9000", true},
      {"localhost:9000", true},
      {"LocalHost:9000", true},
      {"127.0.0.1:3000", true},
      {"kojen.home.arpa", true},
      {"kojen.home.arpa:8443", true},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:9001", false},
      {"localhost:90000", false},
      {"evil.example:9000", false},
      {"attacker.example", false},
      {"home.arpa", false},
      {"kojen.home.arpa:x", false},
      {"evil.example/.home.arpa", false},
      {"127.0.0.1:9000.evil.example", false},
      {"[::1]:9000", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_is_allowed(c.host, 9000), c.allowed) << c.host;
  }
}

}  // namespace
}  // namespace faehre::web
