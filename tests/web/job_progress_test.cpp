/*
 * Pins down how a long-running job reports its progress and how its thread ends. The progress
 * cases pass both clocks in as arguments, so percentages, remaining seconds and the expected end
 * can be compared exactly, without sleeping. The other tests drive a WebState directly: its job
 * entries are read as copies and changed by id, and its threads run until a stop request reaches
 * their token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stop_token>

#include "base/errors.h"
#include "base/timestamps.h"
#include "core/harbors.h"
#include "web/api_routes.h"
#include "web/web_state.h"

namespace faehre::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

TEST(JobProgress, PercentAndEstimateFollowTheRouteDaysDone) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::int64_t processed, total;
    double elapsed;
    double percent;
    ordered_json eta;
  };
  // The estimate is elapsed time per finished item times the items left: 2 of 8 in 30 s is 15 s
  // each, so 6 more take 90 s. With nothing done there is no rate, and with everything done
  // nothing is left, so both give null. A total of 0 must yield 0 percent instead of a division by
  // zero.
  const Case cases[] = {
      {2, 8, 30.0, 25.0, 90.0},  {0, 8, 30.0, 0.0, nullptr},   {8, 8, 30.0, 100.0, nullptr},
      {0, 0, 5.0, 0.0, nullptr}, {1, 3, -4.0, 100.0 / 3, 0.0},  // a clock step back counts as 0
      {3, 4, 6.0, 75.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.processed) + "/" + std::to_string(c.total));
    BookedCheckProgress progress{c.processed, c.total, std::nullopt, 1000.0};
    const ordered_json values = job_progress_values(progress, 1000.0 + c.elapsed, now);
    EXPECT_EQ(values["processed"], c.processed);
    EXPECT_EQ(values["total"], c.total);
    EXPECT_DOUBLE_EQ(values["percent"].get<double>(), c.percent);
    if (c.eta.is_null()) {
      EXPECT_TRUE(values["eta_seconds"].is_null());
      EXPECT_EQ(values["expected_end"], "");
    } else {
      EXPECT_DOUBLE_EQ(values["eta_seconds"].get<double>(), c.eta.get<double>());
      // The end is wall time plus the estimate in whole milliseconds, 90.0 becoming 90000.
      EXPECT_EQ(values["expected_end"],
                format_local_iso(now + std::chrono::milliseconds(
                                           static_cast<long long>(c.eta.get<double>() * 1000))));
    }
    EXPECT_FALSE(values.contains("started_monotonic"));
  }
  BookedCheckProgress day{1, 2, BookedRouteDay{"2030-06-03", "DEDAG", "DEWYK"}, 0.0};
  const ordered_json values = job_progress_values(day, 1.0, now);
  EXPECT_EQ(values["current_date"], "2030-06-03");
  EXPECT_EQ(values["current_route"], route_label("DEDAG", "DEWYK"));
  BookedCheckProgress first{0, 2, std::nullopt, 0.0};
  EXPECT_EQ(job_progress_values(first, 1.0, now)["current_route"], "");
}

TEST(JobTable, CopiesAreTakenUnderTheLockAndUnknownIdsIgnored) {
  WebState state(new_csrf_token(), "id");
  const std::string id = state.create_job("Prüfung");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_NE(state.create_job("Prüfung"), id);
  auto copy = state.job(id);
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["status"], "running");
  EXPECT_TRUE((*copy)["started_monotonic"].is_number());
  state.update_job(id, {{"processed", 3}, {"current_date", "2030-06-03"}});
  EXPECT_EQ((*copy)["processed"], 0);  // the copy stays as it was
  EXPECT_EQ((*state.job(id))["processed"], 3);
  // Reads the entry's last value, so this holds only while current_date is its last key.
  EXPECT_EQ(state.job(id)->back(), "2030-06-03");
  state.update_job("unbekannt", {{"status", "failed"}});
  EXPECT_FALSE(state.job("unbekannt"));
}

// Job threads wait for the stop alone; whichever way the state ends them, each
// body has returned by then.
TEST(JobThreads, EndingTheStateStopsAndJoinsEveryJobThread) {
  for (const bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destructor" : "stop_jobs");
    // Declared outside the block because the job threads still increment it while the state is
    // being destroyed.
    std::atomic<int> ended{0};
    {
      WebState state(new_csrf_token(), "id");
      std::latch started(2);
      for (int i = 0; i < 2; ++i) {
        state.start_job_thread([&](std::stop_token stop) {
          started.count_down();
          std::mutex mutex;
          std::condition_variable_any woken;
          std::unique_lock lock(mutex);
          // The predicate is never true, so only the stop request can end this wait.
          woken.wait(lock, stop, [] { return false; });
          ++ended;
        });
      }
      // Both bodies must be running before the counts are checked.
      started.wait();
      EXPECT_EQ(state.running_job_threads(), 2u);
      EXPECT_EQ(ended, 0);
      if (!by_destructor) {
        state.stop_jobs();
        EXPECT_EQ(ended, 2);
        EXPECT_EQ(state.running_job_threads(), 0u);
        // An ending state starts nothing new.
        EXPECT_THROW(state.start_job_thread([&](std::stop_token) { ++ended; }), Error);
      }
    }
    // On the destructor pass this proves the join; after stop_jobs it also shows that the rejected
    // body never ran.
    EXPECT_EQ(ended, 2);
  }
}

}  // namespace
}  // namespace faehre::web
