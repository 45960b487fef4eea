/*
 * Checks that tcp_peer_owner names the account behind the far end of a loopback TCP connection. A
 * helper opens the listener, the client and the accepted end inside the test process, so the owner
 * to expect is the process's own effective user. The other tests close that peer first or pass a
 * socket that is not TCP, and expect a result without a uid.
 */
#include "platform/socket_owner.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fd.h"

namespace faehre::platform {
namespace {

// A listener, a client connected to it and the accepted end, on one family.
struct Connected {
  Fd listener;
  Fd client;
  Fd accepted;

  // A failed socket, bind, listen or connect returns early and leaves accepted invalid, so a test
  // has to check accepted.valid() before it uses the connection.
  explicit Connected(int family) {
    // Zeroed, so the port stays 0 and bind picks a free one; getsockname later writes the chosen
    // port into the same storage for connect.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      size = sizeof v6;
    }
    listener.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.get(), 1) != 0) {
      return;
    }
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
    client.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) return;
    accepted.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
};

TEST(SocketOwner, IsTheAccountOfThePeersSocketOnBothFamilies) {
  for (const int family : {AF_INET, AF_INET6}) {
    const Connected connection(family);
    // Only IPv6 may be absent. AF_INET comes first in the loop, so its expectations have already
    // run when the test is skipped.
    if (family == AF_INET6 && !connection.accepted.valid()) {
      GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    ASSERT_TRUE(connection.accepted.valid()) << family;
    const SocketOwner owner = tcp_peer_owner(connection.accepted.get());
    EXPECT_EQ(owner.uid, ::geteuid()) << family << ": " << owner.problem;
  }
}

TEST(SocketOwner, IsUnknownOnceThePeerClosedItsSocket) {
  Connected connection(AF_INET);
  ASSERT_TRUE(connection.accepted.valid());
  connection.client.reset();
  const SocketOwner owner = tcp_peer_owner(connection.accepted.get());
  EXPECT_EQ(owner.uid, std::nullopt);
  EXPECT_EQ(owner.problem, "Gegenstelle hat ihren Socket bereits geschlossen");
}

TEST(SocketOwner, IsUnknownForWhatIsNoTcpConnection) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const Fd one(pair[0]);
  const Fd other(pair[1]);
  EXPECT_EQ(tcp_peer_owner(one.get()).uid, std::nullopt);
}

}  // namespace
}  // namespace faehre::platform
