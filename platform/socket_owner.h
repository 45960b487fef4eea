#pragma once
// Which local account owns the other end of a loopback TCP connection, asked
// of the kernel's socket diagnostics. On a machine with several accounts a
// loopback connection is not "the same user"; this tells who it is.

#include <sys/types.h>

#include <optional>
#include <string>

namespace faehre::platform {

struct SocketOwner {
  std::optional<uid_t> uid;  // unknown when the kernel could not tell
  std::string problem;       // why not, in German, for the log
};

// The owner of the socket at the other end of the connected TCP socket fd
// (IPv4 or IPv6). A peer that has already closed its socket has no owner.
SocketOwner tcp_peer_owner(int fd);

}  // namespace faehre::platform
