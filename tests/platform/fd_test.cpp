#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/fd.h"

namespace faehre::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(Fd, ClosesWhatItHoldsExactlyOnceAndOnlyThat) {
  int held = -1;
  {
    Fd fd(open_null());
    held = fd.get();
    ASSERT_TRUE(is_open(held));
    Fd moved = std::move(fd);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), held);
    EXPECT_TRUE(is_open(held));
  }
  EXPECT_FALSE(is_open(held));

  Fd replaced(open_null());
  const int first = replaced.get();
  const int second = open_null();
  replaced.reset(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(second));

  const int given_up = replaced.release();
  EXPECT_FALSE(replaced.valid());
  replaced.reset();
  EXPECT_TRUE(is_open(given_up));
  ::close(given_up);
}

}  // namespace
}  // namespace faehre::platform
