/*
 * Checks tcp_peer_owner, which is given one end of a TCP connection and reports the account owning
 * the socket at the other end. The connections are real ones over loopback with both ends in this
 * process, so the expected owner is its own effective uid. Where no owner can be found, uid stays
 * empty.
 */
#include "platform/socket_owner.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace faehre::platform {
namespace {

// A listener, a client connected to it and the accepted end, on one family.
struct Connected {
  int listener = -1;
  int client = -1;
  int accepted = -1;

  // A failing step returns early and leaves later descriptors at -1, so accepted >= 0 tells that
  // the whole set-up worked.
  explicit Connected(int family) {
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
    // The port in the zeroed address is 0, so the kernel picks a free one; getsockname reads it
    // back for the connect.
    listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 1) != 0) {
      return;
    }
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the handshake from the listen backlog, so this returns before accept4
    // and one thread is enough.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) return;
    accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~Connected() {
    for (int fd : {listener, client, accepted}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;
};

TEST(SocketOwner, IsTheAccountOfThePeersSocketOnBothFamilies) {
  for (const int family : {AF_INET, AF_INET6}) {
    const Connected connection(family);
    if (family == AF_INET6 && connection.accepted < 0) {
      // IPv4 comes first in the loop and has been checked by now.
      GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    ASSERT_GE(connection.accepted, 0) << family;
    const SocketOwner owner = tcp_peer_owner(connection.accepted);
    EXPECT_EQ(owner.uid, ::geteuid()) << family << ": " << owner.problem;
  }
}

TEST(SocketOwner, IsUnknownOnceThePeerClosedItsSocket) {
  Connected connection(AF_INET);
  ASSERT_GE(connection.accepted, 0);
  ::close(connection.client);
  // Keeps the destructor from closing the same number again, which could by then belong to another
  // descriptor.
  connection.client = -1;
  const SocketOwner owner = tcp_peer_owner(connection.accepted);
  EXPECT_EQ(owner.uid, std::nullopt);
  EXPECT_EQ(owner.problem, "Gegenstelle hat ihren Socket bereits geschlossen");
}

TEST(SocketOwner, IsUnknownForWhatIsNoTcpConnection) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(tcp_peer_owner(pair[0]).uid, std::nullopt);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace faehre::platform
