#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/loopback_http.h"
#include "web/http_server.h"

namespace faehre::web {
namespace {

// Text whose every position differs from its neighbours, so a lost, doubled
// or shifted slice shows.
std::string patterned(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

// A listener answering every request with head, a part lent from a sealed
// memory file and a tail.
class LentParts : public ::testing::Test {
 protected:
  void start(std::size_t lent_size) {
    lent_ = std::make_shared<const std::string>(patterned(lent_size));
    file_ = std::make_shared<const platform::Fd>(sealed_memory_file(*lent_));
    ASSERT_TRUE(file_->valid());
    ListenerOptions options;
    options.log = [](std::string_view) {};
    listener_ = std::make_unique<HttpListener>(
        0,
        [this](const Request&, BodySource&) {
          Response response;
          response.body = "head:";
          response.body_after = {BodyPart(lent_, file_),
                                 std::make_shared<const std::string>(":tail")};
          response.headers = {
              {"Content-Length", std::to_string(lent_->size() + 10)},
          };
          return response;
        },
        options);
    thread_ = std::thread([this] { listener_->serve(); });
  }
  void TearDown() override {
    if (listener_) listener_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<const std::string> lent_;
  std::shared_ptr<const platform::Fd> file_;
  std::unique_ptr<HttpListener> listener_;
  std::thread thread_;
};

TEST_F(LentParts, ArriveByteForByteBetweenTheirNeighbours) {
  start(3'000'000);
  const std::string expected = "head:" + *lent_ + ":tail";
  for (int i = 0; i < 3; ++i) {
    const testing::HttpReply reply = testing::http_get(listener_->port(), "/");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), expected.size());
    EXPECT_TRUE(reply.body == expected) << "answer " << i << " differs";
  }
  const std::string port = std::to_string(listener_->port());
  const testing::HttpReply head = testing::http_exchange(
      listener_->port(), "HEAD / HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// More than the socket takes at once: a client that leaves early makes the
// sending fail, never a signal that ends the process.
TEST_F(LentParts, ClientLeavingHalfwayEndsOnlyItsOwnAnswer) {
  start(24'000'000);
  for (int i = 0; i < 5; ++i) {
    // Takes the first slice, then closes with the rest unread: the kernel
    // resets the connection under the server's feet.
    platform::Fd quitter(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(listener_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(quitter.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(quitter.get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    char slice[65536];
    ASSERT_GT(::recv(quitter.get(), slice, sizeof slice, 0), 0);
  }
  const testing::HttpReply after = testing::http_get(listener_->port(), "/");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body.size(), lent_->size() + 10);
}

TEST(SealedMemoryFile, HoldsTheTextAndRefusesChanges) {
  const platform::Fd file = sealed_memory_file("Fahrplan");
  ASSERT_TRUE(file.valid());
  char read_back[16] = {};
  EXPECT_EQ(::pread(file.get(), read_back, sizeof read_back, 0), 8);
  EXPECT_EQ(std::string(read_back), "Fahrplan");
  EXPECT_LT(::pwrite(file.get(), "X", 1, 0), 0);
  EXPECT_NE(::ftruncate(file.get(), 1), 0);
}

}  // namespace
}  // namespace faehre::web
