/*
 * Checks that wipe zeroes a string in its own buffer, and that Secret wipes the string it takes
 * over, copies independently and leaves a moved-from value empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/secret.h"

namespace faehre {
namespace {

bool all_zero(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

TEST(Secret, WipeClearsTheWholeBufferOfShortAndLongTexts) {
  // libstdc++ keeps up to 15 characters inside the string object, so 15 and 16 lie on either side
  // of the move to the heap.
  for (const std::size_t length : {5u, 15u, 16u, 200u}) {
    std::string text(length, 'g');
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer) << "wiping must not reallocate";
    EXPECT_TRUE(all_zero(buffer, capacity)) << length;
  }
}

TEST(Secret, TakingAStringWipesTheSourceAndValuesStayIndependent) {
  std::string source = "kurz";
  // Four characters fit inside source itself, so the buffer outlives the move and can still be
  // inspected.
  const char* inline_buffer = source.data();
  const Secret taken(std::move(source));
  EXPECT_EQ(taken.view(), "kurz");
  EXPECT_TRUE(all_zero(inline_buffer, 4));

  Secret copy = taken;
  Secret moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moving from wipes
  EXPECT_EQ(moved.view(), "kurz");
  moved = Secret(std::string(300, 'x'));
  EXPECT_EQ(moved.size(), 300u);
  EXPECT_EQ(taken.view(), "kurz");
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_STREQ(Secret().c_str(), "");
}

}  // namespace
}  // namespace faehre
