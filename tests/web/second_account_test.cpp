// Another account on the same machine against the running program: loopback
// is shared by every account, the program serves only its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/web/api_fixture.h"
#include "web/routes.h"

namespace faehre::testing {
namespace {

constexpr uid_t OTHER_ACCOUNT = 65534;  // nobody

// A tiny client: the request's bytes out, everything the server sends back in.
const char* const RAW_CLIENT = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(sys.argv[2].encode("latin-1"))
s.shutdown(socket.SHUT_WR)
while True:
    piece = s.recv(65536)
    if not piece:
        break
    sys.stdout.buffer.write(piece)
)";

class SecondAccount : public WebApi {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to act as a second account (setpriv --reuid); CI runs as root";
    }
    for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/python3"}) {
      if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is missing";
    }
    WebApi::SetUp();
  }

  std::string request(const std::string& method, const std::string& target) const {
    return method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nX-Faehre-Token: " + token_ +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  }

  HttpReply as_other_account(const std::string& bytes) const {
    const std::string id = std::to_string(OTHER_ACCOUNT);
    const ProgramResult result =
        run_program({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                     "/usr/bin/python3", "-c", RAW_CLIENT, std::to_string(port_), bytes});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return parse_http_reply(result.out);
  }
};

TEST_F(SecondAccount, IsRefusedOnEveryRouteWhileTheOwnerIsServed) {
  start();  // the owner's state document, token included, as the fixture reads it
  struct Target {
    std::string method;
    std::string path;
  };
  std::vector<Target> targets = {{"GET", "/"}, {"GET", "/index.html"}, {"OPTIONS", "/api/state"}};
  for (const web::Route& route : web::api_routes()) {
    std::string path(route.pattern);
    for (const std::string name : {"{id}"}) {
      if (const auto at = path.find(name); at != std::string::npos)
        path.replace(at, name.size(), "1");
    }
    targets.push_back({std::string(route.method), path});
  }
  for (const Target& t : targets) {
    const HttpReply reply = as_other_account(request(t.method, t.path));
    EXPECT_EQ(reply.status, 403) << t.method << " " << t.path;
    EXPECT_EQ(reply.body, "Fehler 403: Der Zugriff ist nicht erlaubt.\n")
        << t.method << " " << t.path;
    EXPECT_EQ(reply.body.find(TEST_PASSWORD), std::string::npos);
    EXPECT_EQ(reply.body.find(token_), std::string::npos);
  }
  EXPECT_NE(log_text().find("abgewiesen: gehört einem anderen Benutzer (UID 65534)."),
            std::string::npos);

  // The owner, with the same requests, is unaffected.
  EXPECT_EQ(get("/api/state").body.at("csrf_token"), token_);
  const ApiReply shown = post("/api/credentials/reveal");
  EXPECT_EQ(shown.status, 200) << shown.raw;
  EXPECT_EQ(shown.body.value("password", ""), TEST_PASSWORD);
}

}  // namespace
}  // namespace faehre::testing
