/*
 * Checks that a named lock admits one holder at a time, both across processes and inside one.
 * Helper processes print whether they got the name, and reading that line is what orders the steps
 * between parent and children. The process-wide guard keeps its name even after its result is
 * discarded, while the mutex object gives it up on destruction.
 */
#include "support/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/named_mutex.h"
#include "tests/support/child_process.h"

namespace faehre {
namespace {
using testing::Child;

// The process id keeps parallel runs of this binary apart. Children receive the finished name as
// an argument, so they contend for the parent's lock.
std::string unique_name(const std::string& what) {
  return "Local\\Morvent.KojenwachtTest." + what + "." + std::to_string(::getpid());
}

TEST(SingleInstanceTest, SecondHolderFailsWhileTheFirstLivesAlsoAfterKill9) {
  const std::string name = unique_name("Guard");
  auto first = std::make_unique<Child>(std::vector<std::string>{PROCESS_HELPER, "mutex", name});
  ASSERT_EQ(first->read_line(), "held");

  Child second({PROCESS_HELPER, "mutex", name});
  EXPECT_EQ(second.read_line(), "taken");
  EXPECT_FALSE(acquire_single_instance(name).has_value());
  // Another name is independent.
  EXPECT_TRUE(acquire_single_instance(unique_name("Other")).has_value());

  first->kill_hard();
  // Reap before acquiring again: only then is the killed holder surely gone.
  EXPECT_EQ(first->reap(), 128 + SIGKILL);
  EXPECT_TRUE(acquire_single_instance(name).has_value());
  // Held by this process now: a second acquire here fails as well.
  EXPECT_FALSE(acquire_single_instance(name).has_value());
  Child third({PROCESS_HELPER, "mutex", name});
  EXPECT_EQ(third.read_line(), "taken");
}

TEST(NamedMutexTest, ReleasedWhenTheHolderCloses) {
  const std::string name = unique_name("Scoped");
  auto held = platform::NamedMutex::try_acquire(name);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(platform::NamedMutex::try_acquire(name), nullptr);
  held.reset();
  EXPECT_NE(platform::NamedMutex::try_acquire(name), nullptr);
}

TEST(NamedMutexTest, NamesBecomeSafeFileNames) {
  EXPECT_EQ(platform::lock_file_name("Local\\Morvent.Kojenwacht.RuntimeCleanup"),
            "kojenwacht-Morvent.Kojenwacht.RuntimeCleanup.lock");
  // Slashes become underscores, so the result stays a single path component.
  EXPECT_EQ(platform::lock_file_name("Local\\../../etc/passwd"),
            "kojenwacht-.._.._etc_passwd.lock");
}

}  // namespace
}  // namespace faehre
