/*
 * Starts real /bin/sh children through ChildProcess and checks what they inherit, how a failed
 * start is reported and when they die. The descriptor, input and priority cases let the child
 * print facts about itself from /proc, drain that through output_of and compare the text. The two
 * cases about killing watch process ids or the exit record instead.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "core/sidecar.h"
#include "platform/process.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::process_is_dead;

namespace {

SpawnOptions shell(const std::string& script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.err = ChildOutput::Null;
  return options;
}

// Runs a child to its end and answers its standard output.
std::string output_of(ChildProcess& child) {
  std::string out;
  ChildRun run;
  run.on_out = [&](std::string_view piece) {
    out.append(piece);
    return true;
  };
  auto outcome = serve_child(child, run);
  // EXPECT, because gtest's ASSERT macros return without a value and so cannot stand in a function
  // that answers a string.
  EXPECT_TRUE(outcome.ok());
  return out;
}

}  // namespace

TEST(Process, ChildGetsOnlyItsThreeStandardDescriptors) {
  // A descriptor of ours that would be inherited by an ordinary fork and exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // With a standard descriptor closed in the test runner, open would answer 0, 1 or 2 and the test
  // would prove nothing.
  ASSERT_GE(leaked, 3);
  auto child = ChildProcess::spawn(shell("exec ls /proc/self/fd"));
  ASSERT_TRUE(child.ok());
  std::istringstream listing(output_of(child.value()));
  std::vector<std::string> fds;
  // ls sorts its names, so the order is fixed. Had descriptor 3 come through, ls would read its
  // folder on 4 and a fifth entry would show.
  for (std::string fd; listing >> fd;) fds.push_back(fd);
  // 3 is the folder that ls itself reads.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));
  ::close(leaked);
}

TEST(Process, StandardInputIsTheNullDevice) {
  auto child = ChildProcess::spawn(shell("exec readlink /proc/self/fd/0"));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(output_of(child.value()), "/dev/null\n");
}

TEST(Process, BelowNormalRunsTenNicer) {
  const int ours = ::getpriority(PRIO_PROCESS, 0);
  for (bool below : {false, true}) {
    auto options = shell("exec cut -d' ' -f19 /proc/self/stat");
    options.below_normal = below;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child.ok());
    // Field 19 of the stat line is the nice value, which stops at 19: started from 12, the child
    // runs at 19, not 22.
    EXPECT_EQ(std::stoi(output_of(child.value())), below ? std::min(ours + 10, 19) : ours);
  }
}

TEST(Process, StartFailuresAreSystemErrors) {
  fennlow::test::TempDir dir;
  SpawnOptions missing;
  missing.program = dir / "nothing-here";
  auto r = ChildProcess::spawn(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::not_found());

  fennlow::test::write_text(dir / "not-executable", "#!/bin/sh\n");
  SpawnOptions denied;
  denied.program = dir / "not-executable";
  auto d = ChildProcess::spawn(denied);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), AppError::io("permission denied"));
}

TEST(Process, DroppingARunningChildKillsItsGroupAndReapsIt) {
  // The shell starts a child of its own and reports its pid.
  auto child = ChildProcess::spawn(shell("sleep 100 & echo $!; wait"));
  ASSERT_TRUE(child.ok());
  const pid_t shell_pid = child.value().pid();
  std::string line;
  // Reads only up to the line end: the sleeper holds the same pipe open, so waiting for its end
  // would take 100 seconds.
  while (line.find('\n') == std::string::npos) {
    char buf[64];
    const ssize_t n = ::read(child.value().out_fd(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    line.append(buf, static_cast<size_t>(n));
  }
  const pid_t sleeper = std::stoi(line);
  { auto dropped = std::move(child).value(); }
  // Reaped by us: no zombie is left under our name.
  EXPECT_NE(::kill(shell_pid, 0), 0);
  // The sleeper is a grandchild that we cannot reap, so its end is polled for, 100 times 10 ms at
  // most.
  for (int i = 0; i < 100 && !process_is_dead(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_is_dead(sleeper));
}

TEST(Process, ChildDiesWithTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto started = ChildProcess::spawn(shell("exec sleep 100"));
    if (started.ok()) child.emplace(std::move(started).value());
  }).join();
  ASSERT_TRUE(child.has_value());
  // The parent-death signal: the kernel killed it when its parent thread ended.
  const ChildExit exit = child->wait();
  // A child ended by a signal has no exit code; a sleep that ran its full time would have one.
  EXPECT_FALSE(exit.code.has_value());
}
