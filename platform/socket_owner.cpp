#include "platform/socket_owner.h"
#include "platform/fd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace faehre::platform {
namespace {

// One end of a connection in the form the diagnostics use. Address and port stay in network byte
// order throughout, so they can be copied and compared without conversion. An IPv4 address fills
// only the first word and leaves the other three zero.
struct Endpoint {
  int family = AF_UNSPEC;
  std::array<__be32, 4> address{};
  __be16 port = 0;
};

// Gives nullopt for a family other than IPv4 and IPv6, for example a Unix domain socket.
std::optional<Endpoint> endpoint_of(const sockaddr_storage& storage) {
  Endpoint out;
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    out.family = AF_INET;
    out.address[0] = v4.sin_addr.s_addr;
    out.port = v4.sin_port;
    return out;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    out.port = v6.sin6_port;
    // A v4 client of a dual-stack listener owns a v4 socket.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      out.family = AF_INET;
      std::memcpy(out.address.data(), v6.sin6_addr.s6_addr + 12, 4);
    } else {
      out.family = AF_INET6;
      std::memcpy(out.address.data(), v6.sin6_addr.s6_addr, 16);
    }
    return out;
  }
  return std::nullopt;
}

// One diagnostics socket per thread, kept between questions: a server asks
// for every connection. A question that went wrong drops it, so no late
// answer can be read as the next one's.
class NetlinkSocket {
 public:
  int fd() {
    if (!fd_.valid()) {
      fd_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
      if (!fd_.valid()) return -1;
      const timeval limit{1, 0};  // the kernel answers at once; never hang a connection on it
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return fd_.get();
  }
  void drop() { fd_.reset(); }
  std::uint32_t next_sequence() { return ++sequence_; }

 private:
  Fd fd_;
  std::uint32_t sequence_ = 0;
};

thread_local NetlinkSocket diag;

SocketOwner unknown(std::string problem) { return {std::nullopt, std::move(problem)}; }

std::string system_problem(const std::string& what, int err) {
  return what + " (Systemfehler " + std::to_string(err) + ")";
}

}  // namespace

SocketOwner tcp_peer_owner(int fd) {
  sockaddr_storage local_storage{};
  sockaddr_storage peer_storage{};
  socklen_t local_size = sizeof local_storage;
  socklen_t peer_size = sizeof peer_storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local_storage), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_storage), &peer_size) != 0) {
    return unknown(system_problem("Adressen der Verbindung nicht lesbar", errno));
  }
  const auto local = endpoint_of(local_storage);
  const auto peer = endpoint_of(peer_storage);
  if (!local || !peer || local->family != peer->family) {
    return unknown("keine TCP-Verbindung über IPv4 oder IPv6");
  }

  if (diag.fd() < 0) return unknown(system_problem("Socket-Diagnose nicht verfügbar", errno));

  // The peer's own socket: its source is the peer's address, its destination ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = diag.next_sequence();
  query.request.sdiag_family = static_cast<__u8>(peer->family);
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = peer->port;
  query.request.id.idiag_dport = local->port;
  std::memcpy(query.request.id.idiag_src, peer->address.data(), sizeof query.request.id.idiag_src);
  std::memcpy(query.request.id.idiag_dst, local->address.data(), sizeof query.request.id.idiag_dst);
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.fd(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    const int err = errno;
    diag.drop();
    return unknown(system_problem("Socket-Diagnose nicht erreichbar", err));
  }

  std::array<char, 8192> answer{};
  ssize_t got = -1;
  do {
    got = ::recv(diag.fd(), answer.data(), answer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int err = errno;
    diag.drop();
    return unknown(system_problem("Socket-Diagnose antwortet nicht", err));
  }

  // Netlink messages lie one after the other, each padded to four bytes.
  const auto size = static_cast<std::size_t>(got);
  const auto aligned = [](std::size_t n) {
    return (n + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
  };
  const std::size_t header_size = aligned(sizeof(nlmsghdr));
  for (std::size_t offset = 0; offset + header_size <= size;) {
    nlmsghdr message{};
    std::memcpy(&message, answer.data() + offset, sizeof message);
    if (message.nlmsg_len < header_size || offset + message.nlmsg_len > size) break;
    const char* payload = answer.data() + offset + header_size;
    const std::size_t payload_size = message.nlmsg_len - header_size;
    offset += aligned(message.nlmsg_len);
    if (message.nlmsg_seq != query.header.nlmsg_seq) continue;
    if (message.nlmsg_type == NLMSG_ERROR && payload_size >= sizeof(nlmsgerr)) {
      nlmsgerr error{};
      std::memcpy(&error, payload, sizeof error);
      if (error.error == -ENOENT)
        return unknown("Gegenstelle hat ihren Socket bereits geschlossen");
      return unknown(system_problem("Socket-Diagnose meldet einen Fehler", -error.error));
    }
    if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || payload_size < sizeof(inet_diag_msg)) continue;
    inet_diag_msg found{};
    std::memcpy(&found, payload, sizeof found);
    if (found.id.idiag_sport != peer->port || found.id.idiag_dport != local->port ||
        std::memcmp(found.id.idiag_src, peer->address.data(), sizeof found.id.idiag_src) != 0) {
      continue;
    }
    // A socket whose file is gone (closed, only the kernel still finishes
    // it) is reported as root's; it has no owner we could trust.
    if (found.idiag_inode == 0) return unknown("Gegenstelle hat ihren Socket bereits geschlossen");
    return {static_cast<uid_t>(found.idiag_uid), ""};
  }
  diag.drop();
  return unknown("Socket der Gegenstelle nicht gefunden");
}

}  // namespace faehre::platform
