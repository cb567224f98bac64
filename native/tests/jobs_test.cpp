#include <gtest/gtest.h>

#include <atomic>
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

// A request ends while a cancel is running its callback on another thread:
// removing the callback waits for it, so its captures (a stack frame's sockets)
// are still alive while it runs.
TEST(Jobs, RemovingACallbackThatIsRunningWaitsForIt) {
  CancelSignal signal;
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  auto remove = signal.on_cancel([&] {
    started = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  std::thread canceller([&] { signal.cancel(); });
  while (!started) std::this_thread::yield();
  std::atomic<bool> removed{false};
  bool finished_when_removed = false;
  std::thread remover([&] {
    remove();
    finished_when_removed = finished;
    removed = true;
  });
  // The remover must still be waiting: the callback has not ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(removed);
  release = true;
  remover.join();
  canceller.join();
  EXPECT_TRUE(finished_when_removed);
}

// A callback removed before its turn never runs, and one that removes itself
// while it runs does not wait for itself.
TEST(Jobs, CallbacksRemovedBeforeTheirTurnOrByThemselves) {
  CancelSignal signal;
  int runs = 0;
  std::function<void()> remove_other;
  std::function<void()> remove_self;
  // Whichever runs first removes the other, then itself.
  remove_self = signal.on_cancel([&] {
    ++runs;
    remove_other();
    remove_self();
  });
  remove_other = signal.on_cancel([&] {
    ++runs;
    remove_self();
    remove_other();
  });
  signal.cancel();
  EXPECT_EQ(runs, 1);
}
