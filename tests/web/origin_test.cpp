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
    bool legacy_port_ours;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"", 8765, "127.0.0.1", false, true},
      {"http://localhost:8765", 8765, "127.0.0.1", false, true},
      {"http://127.0.0.1:3000", 8765, "127.0.0.1", true, true},
      {"http://LOCALHOST:8765", 8765, "127.0.0.1", false, true},
      {"HTTP://localhost:8765", 8765, "127.0.0.1", false, true},
      {"http://127.0.0.1:9000", 9000, "127.0.0.1", false, true},
      {"http://localhost", 8765, "127.0.0.1", false, false},
      {"http://localhost:8080", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:8765", 9000, "127.0.0.1", false, false},
      {"https://127.0.0.1:8765", 8765, "127.0.0.1", false, false},
      {"https://localhost:8765", 8765, "127.0.0.1", false, false},
      {"https://kojen.home.arpa", 8765, "127.0.0.1", false, true},
      {"https://Kojen.HOME.Arpa:8443", 8765, "::1", false, true},
      {"http://kojen.home.arpa", 8765, "127.0.0.1", false, false},
      {"https://kojen.home.arpa", 8765, "192.168.1.20", false, false},
      {"https://home.arpa", 8765, "127.0.0.1", false, false},
      {"https://evilhome.arpa", 8765, "127.0.0.1", false, false},
      {"https://home.arpa.evil.example", 8765, "127.0.0.1", false, false},
      {"https://evil.example", 8765, "127.0.0.1", false, false},
      {"null", 8765, "127.0.0.1", false, false},
      {"file://", 8765, "127.0.0.1", false, false},
      {"http://localhost:notaport", 8765, "127.0.0.1", false, false},
      // The old port only while our own redirect listener holds it.
      {"http://127.0.0.1:3000", 8765, "127.0.0.1", false, false},
      {"http://localhost:3000", 9000, "127.0.0.1", false, false},
      // Scheme, host and port, and nothing else.
      {"http://evil.example\\@127.0.0.1:8765", 8765, "127.0.0.1", false, false},
      {"http://user@127.0.0.1:8765", 8765, "127.0.0.1", false, false},
      {"http://user:pass@localhost:8765", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:8765/", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:8765/api", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:8765?x=1", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:8765#top", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:08765", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:+8765", 8765, "127.0.0.1", false, false},
      {"http://127.0.0.1:", 8765, "127.0.0.1", false, false},
      {"http://%6cocalhost:8765", 8765, "127.0.0.1", false, false},
      {"http://localhost:8765 ", 8765, "127.0.0.1", false, false},
      {"https://kojen.home.arpa/", 8765, "127.0.0.1", false, false},
      {"https://evil.example#.home.arpa", 8765, "127.0.0.1", false, false},
      {"http://[::1]:8765", 8765, "127.0.0.1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_is_allowed(c.origin, c.port, c.client, c.legacy_port_ours), c.allowed)
        << c.origin << " on " << c.port << " from " << c.client << " legacy " << c.legacy_port_ours;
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
