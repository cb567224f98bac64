#include <gtest/gtest.h>

#include <thread>

#include "core/jobs.h"

using namespace fennlow;

TEST(Jobs, CancelReachesARunningJob) {
  JobRegistry jobs;
  EXPECT_FALSE(jobs.cancel_job("export:1"));
  auto guard = jobs.register_job("export:1");
  EXPECT_FALSE(guard.cancelled());
  EXPECT_TRUE(jobs.cancel_job("export:1"));
  EXPECT_TRUE(jobs.cancel_job("export:1"));  // twice: true both times
  EXPECT_TRUE(guard.cancelled());
}

TEST(Jobs, EndedJobIsGone) {
  JobRegistry jobs;
  { auto guard = jobs.register_job("proxy:a"); }
  EXPECT_FALSE(jobs.contains("proxy:a"));
  EXPECT_FALSE(jobs.cancel_job("proxy:a"));
}

TEST(Jobs, SecondRegistrationCancelsTheFirstAndKeepsItsOwnEntry) {
  JobRegistry jobs;
  auto older = std::make_unique<JobGuard>(jobs.register_job("download:t"));
  auto newer = jobs.register_job("download:t");
  EXPECT_TRUE(older->cancelled());
  EXPECT_FALSE(newer.cancelled());
  // The older job ends after the newer one started: the newer entry stays.
  older.reset();
  EXPECT_TRUE(jobs.contains("download:t"));
  EXPECT_TRUE(jobs.cancel_job("download:t"));
  EXPECT_TRUE(newer.cancelled());
}

TEST(Jobs, WaitersAndCallbacksWakeOnCancel) {
  JobRegistry jobs;
  auto guard = jobs.register_job("use:1");
  int calls = 0;
  auto remove = guard.signal()->on_cancel([&] { ++calls; });
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jobs.cancel_job("use:1");
  });
  EXPECT_TRUE(guard.signal()->wait_for(std::chrono::seconds(5)));
  canceller.join();
  EXPECT_EQ(calls, 1);
  // A callback added after the cancel runs at once.
  guard.signal()->on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  remove();
}
