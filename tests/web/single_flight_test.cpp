#include "web/single_flight.h"
#include "web/web_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace faehre::web {
namespace {

using Cache = SingleFlight<int, std::string>;

// Runs callers that all ask for key while the first make() is held until
// the rest are waiting on it; returns what each caller got.
std::vector<std::shared_ptr<const std::string>> ask_together(Cache& cache, int key, int callers,
                                                             std::atomic<int>& makes,
                                                             bool keep = true,
                                                             bool first_throws = false) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto make = [&] {
    const int n = ++makes;
    if (n == 1) {
      released.wait();
      if (first_throws) throw std::runtime_error("kaputt");
    }
    return "value " + std::to_string(key) + " #" + std::to_string(n);
  };
  std::vector<std::future<std::shared_ptr<const std::string>>> answers;
  answers.push_back(std::async(std::launch::async, [&] {
    try {
      return cache.get(key, make, [&](const std::string&) { return keep; });
    } catch (const std::runtime_error&) {
      return std::shared_ptr<const std::string>();
    }
  }));
  // The others start once the first one is making the value.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (makes.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  for (int i = 1; i < callers; ++i) {
    answers.push_back(std::async(std::launch::async, [&] {
      return cache.get(key, make, [&](const std::string&) { return keep; });
    }));
  }
  while (cache.waiting() < static_cast<std::size_t>(callers - 1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(cache.waiting(), static_cast<std::size_t>(callers - 1));
  release.set_value();
  std::vector<std::shared_ptr<const std::string>> got;
  for (auto& answer : answers) got.push_back(answer.get());
  return got;
}

TEST(SingleFlight, ConcurrentCallersShareOneMakingAndLaterCallersTheKeptValue) {
  Cache cache;
  std::atomic<int> makes{0};
  const auto got = ask_together(cache, 1, 8, makes);
  EXPECT_EQ(makes.load(), 1);
  for (const auto& value : got) EXPECT_EQ(value, got.front());
  EXPECT_EQ(*got.front(), "value 1 #1");

  const auto again = cache.get(1, [&] { return std::string("neu"); });
  EXPECT_EQ(again, got.front());
  const auto other = cache.get(2, [&] { return std::string("zwei"); });
  EXPECT_EQ(*other, "zwei");
  EXPECT_EQ(*cache.get(1, [&] { return std::string("eins"); }), "eins");
}

TEST(SingleFlight, AValueNotToKeepGoesToTheWaitingCallersOnly) {
  Cache cache;
  std::atomic<int> makes{0};
  const auto got = ask_together(cache, 3, 4, makes, false);
  EXPECT_EQ(makes.load(), 1);
  for (const auto& value : got) EXPECT_EQ(value, got.front());
  EXPECT_EQ(*cache.get(3, [&] { return std::string("wieder"); }), "wieder");
}

TEST(SingleFlight, AFailedMakingLeavesTheNextWaitingCallerToMakeItAnew) {
  Cache cache;
  std::atomic<int> makes{0};
  const auto got = ask_together(cache, 5, 4, makes, true, true);
  EXPECT_EQ(got.front(), nullptr);
  EXPECT_EQ(makes.load(), 2);
  for (std::size_t i = 1; i < got.size(); ++i) {
    ASSERT_NE(got[i], nullptr);
    EXPECT_EQ(*got[i], "value 5 #2");
  }
}

}  // namespace
}  // namespace faehre::web

namespace faehre::web {
namespace {

// The scheduler is asked once while it is being asked, then not again while
// the answer is recent; a failed asking is not kept.
TEST(TaskList, RequestsDuringAnAskingShareItAndARecentAnswerIsTakenAsItIs) {
  WebState state("token", "id");
  std::atomic<int> asked{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto ask = [&] {
    const int n = ++asked;
    released.wait();
    nlohmann::ordered_json list = nlohmann::ordered_json::array({"Liste " + std::to_string(n)});
    state.keep_task_list(std::chrono::steady_clock::now(), list);
    return list;
  };
  std::vector<std::shared_future<nlohmann::ordered_json>> answers;
  for (int i = 0; i < 8; ++i) answers.push_back(state.task_list(std::chrono::minutes(1), ask));
  release.set_value();
  for (const auto& answer : answers) EXPECT_EQ(answer.get(), nlohmann::ordered_json({"Liste 1"}));
  EXPECT_EQ(state.task_list(std::chrono::minutes(1), ask).get(),
            nlohmann::ordered_json({"Liste 1"}));
  EXPECT_EQ(asked.load(), 1);

  // Too old: asked anew; an asking that fails leaves the next one to ask again.
  int failing = 0;
  const auto fail = [&]() -> nlohmann::ordered_json {
    ++failing;
    throw std::runtime_error("systemctl fehlt");
  };
  EXPECT_THROW(state.task_list(std::chrono::seconds(0), fail).get(), std::runtime_error);
  EXPECT_THROW(state.task_list(std::chrono::seconds(0), fail).get(), std::runtime_error);
  EXPECT_EQ(failing, 2);
}

}  // namespace
}  // namespace faehre::web
