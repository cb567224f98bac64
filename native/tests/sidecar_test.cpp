#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/output_watch.h"
#include "core/path_scope.h"
#include "core/sidecar.h"
#include "platform/processor_wait.h"
#include "tests/harness.h"
#include "tests/host_process.h"
#include "tests/logged_sidecars.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::process_is_dead;
using fennlow::test::read_pid;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;

namespace fs = std::filesystem;

TEST(Sidecar, FailureReasonIsTheLastNonEmptyLine) {
  const struct {
    std::string output;
    std::string reason;
  } cases[] = {
      {"word\n\n  the real reason  \r\n   \n", "the real reason"},
      {"first\nlast without a line break", "last without a line break"},
      {"\n\n  \r\n\t\n", "it gave no reason"},
      {"", "it gave no reason"},
      {std::string(300, 'a') + "\n", std::string(200, 'a')},
      // Characters, not bytes; bytes that are not UTF-8 become U+FFFD.
      {std::string(250, 'x').insert(0, "\xc3\xa9") + "\n", "\xc3\xa9" + std::string(199, 'x')},
      {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(sidecar_failure_reason(c.output), c.reason) << c.output;
}

TEST(Sidecar, ProgressLinesFoldIntoSamples) {
  FfmpegProgress p;
  const auto feed = [&](const char* line) { return parse_progress(p, line); };

  EXPECT_FALSE(feed("out_time_ms=1500000"));
  EXPECT_DOUBLE_EQ(p.out_time, 1.5);  // microseconds, whatever the name says
  feed("out_time_us=2500000");
  EXPECT_DOUBLE_EQ(p.out_time, 2.5);
  feed("out_time_us=-5");
  EXPECT_DOUBLE_EQ(p.out_time, 0);
  for (const char* unreadable : {"out_time_us=N/A", "out_time_us=+", "out_time_us=99999999999999999999",
                                 "out_time=-01:00:00.000000", "out_time=12:30", "out_time=00:xx:01"}) {
    p.out_time = 7;
    feed(unreadable);
    EXPECT_DOUBLE_EQ(p.out_time, 7) << unreadable;
  }
  feed("out_time=00:01:02.500000");
  EXPECT_DOUBLE_EQ(p.out_time, 62.5);
  feed("out_time=01:00:00:99");  // parts after the third are not looked at
  EXPECT_DOUBLE_EQ(p.out_time, 3600);

  feed("speed=1.25x");
  EXPECT_DOUBLE_EQ(p.speed, 1.25);
  feed("speed= 2xx");
  EXPECT_DOUBLE_EQ(p.speed, 2);
  feed("speed=N/A");
  EXPECT_DOUBLE_EQ(p.speed, 2);

  // Other keys, other letter case and lines without "=" change nothing and yield nothing.
  const FfmpegProgress before = p;
  for (const char* ignored : {"frame=12", "Out_Time_Us=5", "no equals sign", "bitrate=1.0kbits/s"}) {
    EXPECT_FALSE(feed(ignored));
  }
  EXPECT_DOUBLE_EQ(p.out_time, before.out_time);

  auto sample = feed("  progress=continue  ");
  ASSERT_TRUE(sample);
  EXPECT_FALSE(sample->end);
  EXPECT_DOUBLE_EQ(sample->out_time, 3600);
  EXPECT_TRUE(feed("progress=end")->end);
  EXPECT_FALSE(feed("progress=continue")->end);
}

TEST(Sidecar, LineReaderJoinsPiecesAndStopsAtText) {
  ProgressLineReader reader;
  std::vector<std::string> lines;
  const auto take = [&](std::string_view l) { lines.emplace_back(l); };
  EXPECT_TRUE(reader.feed("out_ti", take));
  EXPECT_TRUE(reader.feed("me_us=1\r\nprogress=con", take));
  EXPECT_TRUE(reader.feed("tinue\nlast", take));
  EXPECT_TRUE(reader.finish(take));
  EXPECT_EQ(lines, (std::vector<std::string>{"out_time_us=1\r", "progress=continue", "last"}));

  ProgressLineReader bad;
  lines.clear();
  EXPECT_FALSE(bad.feed("ok\nnot \xff text\nnever read\n", take));
  EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
}

TEST(Sidecar, MissingSidecarStartsNothing) {
  TempDir empty;
  UseSidecars use(empty.path());
  EXPECT_EQ(sidecar_command("ffmpeg").error().kind, ErrorKind::FfmpegMissing);
  EXPECT_EQ(run_sidecar("ffprobe", {"-version"}).error().kind, ErrorKind::FfmpegMissing);
  JobRegistry jobs;
  auto guard = jobs.register_job("proxy:a");
  SpawnOptions elsewhere;
  elsewhere.program = empty / "ffmpeg";
  auto r = run_with_progress(elsewhere, {}, false, *guard.signal(), [](const FfmpegProgress&) {});
  EXPECT_EQ(r.error(), AppError::not_found());
}

TEST(Sidecar, FailedRunCarriesTheReason) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "fail");
  ScopedEnv err("FAKE_FFMPEG_STDERR", "Input #0\\n\\nInvalid data found when processing input   \\r\\n  \\n");
  auto r = run_sidecar("ffmpeg", {"-i", "x"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(user_message(r.error()), "The video engine stopped: Invalid data found when processing input");
}

TEST(Sidecar, BothPipesAreDrainedAtOnce) {
  // A megabyte of error output comes before the standard output: a reader
  // that waited for standard output first would stall the child for ever.
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "bytes");
  ScopedEnv noise("FAKE_FFMPEG_NOISE", "1048576");
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", "3000000");
  auto r = run_sidecar("ffmpeg", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().size(), 3000000u);
}

TEST(Sidecar, TimeLimitKillsTheRun) {
  TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "hang");
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (dir / "pid").string());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_sidecar("ffmpeg", {}, std::chrono::milliseconds(300));
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(process_is_dead(read_pid(dir / "pid")));
}

namespace {

bool pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

int first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

// Threads that keep one processor busy until stopped: a child on it gets a
// small share, as on a computer with far more work than processors.
class Hogs {
 public:
  Hogs(int cpu, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, cpu] {
        pin_to(cpu);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~Hogs() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

// A run whose child is kept waiting for a processor gets that time on top of
// its limit; one that never gets a processor is still stopped, at ten times
// its limit.
TEST(Sidecar, TimeWaitingForAProcessorIsNotCountedAgainstTheLimit) {
  if (!processor_wait(::getpid())) GTEST_SKIP() << "the system keeps no scheduler statistics";
  TempDir dir;
  // An ffmpeg that writes its number, works until it has had FAKE_CPU_TICKS of
  // processor time of its own, and says so.
  const auto ffmpeg = dir / "ffmpeg";
  fennlow::test::write_text(ffmpeg,
                            "#!/bin/bash\necho $$ > \"$FAKE_FFMPEG_PIDFILE\"\n"
                            "while read -r -a s < /proc/$$/stat; [ $((s[13] + s[14])) -lt $FAKE_CPU_TICKS ]; "
                            "do :; done\necho done\n");
  ::chmod(ffmpeg.c_str(), 0755);
  UseSidecars use(dir.path());
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (dir / "pid").string());
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const int cpu = first_allowed_cpu();
  const auto run_on_cpu = [cpu](std::chrono::milliseconds limit) {
    return std::async(std::launch::async, [cpu, limit] {
      pin_to(cpu);
      return run_sidecar("ffmpeg", {}, limit);
    });
  };

  // A fifth of a second of work, a second allowed; beside twenty busy threads
  // the child gets a twentieth of the processor until they stop, after it has
  // waited half as long again as its limit.
  {
    ScopedEnv work("FAKE_CPU_TICKS", std::to_string(ticks / 5));
    Hogs hogs(cpu, 20);
    auto run = run_on_cpu(std::chrono::milliseconds(1000));
    const auto ended = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(fennlow::test::wait_until(
        [&] {
          const pid_t pid = read_pid(dir / "pid");
          const auto waited = pid != 0 ? processor_wait(pid) : std::nullopt;
          return ended() || (waited && *waited >= std::chrono::milliseconds(1500));
        },
        std::chrono::seconds(60)));
    hogs.stop();
    auto r = run.get();
    ASSERT_TRUE(r.ok()) << user_message(r.error());
    EXPECT_EQ(r.value(), "done\n");
  }

  // Twenty seconds of work, 300 ms allowed, and the processor never free.
  fs::remove(dir / "pid");
  ScopedEnv work("FAKE_CPU_TICKS", std::to_string(ticks * 20));
  Hogs hogs(cpu, 20);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_on_cpu(std::chrono::milliseconds(300)).get();
  const auto took = std::chrono::steady_clock::now() - t0;
  hogs.stop();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(user_message(r.error()), "The video engine stopped: it took longer than 1 second");
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_TRUE(process_is_dead(read_pid(dir / "pid")));
}

namespace {

struct ProgressRun {
  Status status = ok_status();
  std::vector<FfmpegProgress> samples;
};

ProgressRun run_fake_progress(CancelSignal& cancel, const std::function<void(const FfmpegProgress&)>& also = {}) {
  ProgressRun out;
  auto command = sidecar_command("ffmpeg");
  EXPECT_TRUE(command.ok());
  out.status = run_with_progress(command.value(), {"-progress", "pipe:1"}, true, cancel, [&](const FfmpegProgress& p) {
    out.samples.push_back(p);
    if (also) also(p);
  });
  return out;
}

}  // namespace

TEST(Sidecar, ProgressRunHandsOutEverySample) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "progress");
  JobRegistry jobs;
  auto guard = jobs.register_job("proxy:a");
  auto run = run_fake_progress(*guard.signal());
  ASSERT_TRUE(run.status.ok());
  ASSERT_EQ(run.samples.size(), 3u);
  EXPECT_DOUBLE_EQ(run.samples[0].out_time, 0.5);
  EXPECT_DOUBLE_EQ(run.samples[0].speed, 2);
  EXPECT_FALSE(run.samples[1].end);
  EXPECT_DOUBLE_EQ(run.samples[2].out_time, 1.5);
  EXPECT_TRUE(run.samples[2].end);
}

TEST(Sidecar, ProgressRunFailsWithTheTailsLastLine) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "fail");
  // Far more than the kept tail, then the line that matters.
  ScopedEnv err("FAKE_FFMPEG_STDERR", "early line\\n" + std::string(10000, 'x') + "\\nConversion failed!\\n");
  JobRegistry jobs;
  auto guard = jobs.register_job("proxy:a");
  auto run = run_fake_progress(*guard.signal());
  EXPECT_EQ(run.status.error(), AppError::ffmpeg("Conversion failed!"));
}

TEST(Sidecar, CancelEndsAnEndlessRunWithinASecondAndLeavesNoChild) {
  TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (dir / "pid").string());
  for (const char* behaviour : {"endless", "hang"}) {  // with progress lines, and before the first one
    ScopedEnv mode("FAKE_FFMPEG_MODE", behaviour);
    JobRegistry jobs;
    auto guard = jobs.register_job("proxy:a");
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      while (read_pid(dir / "pid") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancelled_at = std::chrono::steady_clock::now();
      jobs.cancel_job("proxy:a");
    });
    auto run = run_fake_progress(*guard.signal());
    const auto answered_at = std::chrono::steady_clock::now();
    canceller.join();
    const auto took = answered_at - cancelled_at;
    EXPECT_EQ(run.status.error(), AppError::cancelled()) << behaviour;
    EXPECT_EQ(user_message(run.status.error()), "Cancelled.");
    EXPECT_LT(took, std::chrono::seconds(1)) << behaviour;
    const pid_t pid = read_pid(dir / "pid");
    EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
    std::filesystem::remove(dir / "pid");
  }
}

// A run that shows no sign of work for the quiet limit (no progress written,
// next to no processor time used) waits for something that never comes: it is
// killed and fails with a sentence. Progress, or work without a word (an
// encoder draining its last frames), keeps it going.
TEST(Sidecar, ARunWithoutSignOfWorkIsStopped) {
  using namespace std::chrono_literals;
  TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (dir / "pid").string());
  ScopedEnv pause("FAKE_FFMPEG_SLEEP", "0.2");
  ScopedEnv busy("FAKE_FFMPEG_BUSY_MS", "1500");
  struct Case {
    const char* mode;
    std::chrono::milliseconds quiet;
    bool stopped;
  };
  for (const Case& c : {Case{"hang", 300ms, true}, Case{"encode", 1000ms, false}, Case{"busy", 600ms, false}}) {
    ScopedEnv mode("FAKE_FFMPEG_MODE", c.mode);
    CancelSignal cancel;
    auto command = sidecar_command("ffmpeg");
    ASSERT_TRUE(command.ok());
    const auto started = std::chrono::steady_clock::now();
    const Status ran = run_with_progress(
        command.value(), {"-progress", "pipe:1", (dir / "out.mp4").string()}, false, cancel,
        [](const FfmpegProgress&) {}, 120s, nullptr, kErrorTailBytes, c.quiet);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.stopped) {
      ASSERT_FALSE(ran.ok()) << c.mode;
      EXPECT_EQ(ran.error(), no_progress_error(c.quiet));
      EXPECT_EQ(user_message(ran.error()), "The video engine stopped: it made no progress for 1 second");
      EXPECT_GE(took, c.quiet) << c.mode;
      EXPECT_TRUE(process_is_dead(read_pid(dir / "pid"))) << c.mode;
    } else {
      EXPECT_TRUE(ran.ok()) << c.mode << ": " << (ran.ok() ? "" : user_message(ran.error()));
    }
  }
  EXPECT_EQ(no_progress_limit(), 60s);
  EXPECT_EQ(user_message(no_progress_error(no_progress_limit())),
            "The video engine stopped: it made no progress for 60 seconds");
}

// A watched run is stopped once its output grows past its cap, looked at
// every few hundredths of a second rather than with progress samples alone
// (they come every five seconds here), so it stops within a small margin of
// the cap; and once ffmpeg reports an output time past the longest the
// output may last. The cap holds the pictures of a sequence summed over its
// folder, and what a run to the null muxer writes beside it in its job's
// folder; what lay there before the run is not counted. The files are left
// to their caller.
TEST(Sidecar, AWatchedRunStopsNearItsCapAndItsLongestTime) {
  TempDir dir;
  UseSidecars use(fennlow::test::real_sidecars());
  const fs::path out = dir / "out.mkv";
  constexpr uint64_t kCap = 4u << 20;
  const fs::path frames = dir / "frames", job = dir / "job", listed = dir / "listed";
  for (const auto& folder : {frames, job, listed}) fs::create_directories(folder);
  // A job's own file from before its run, larger than the cap.
  fennlow::test::write_text(listed / "pictures.bin", std::string(kCap + (1u << 20), 'p'));
  const auto bytes_in = [](const fs::path& folder) {
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(folder)) total += e.file_size();
    return total;
  };
  const std::vector<std::string> lead = {"-hide_banner", "-nostdin",  "-y",     "-loglevel",
                                         "error",        "-progress", "pipe:1", "-nostats"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    OutputWatch watch;
    std::optional<std::string> error;
  };
  Case cases[] = {
      // Raw pictures at their own pace, 8.6 MB a second: far past the cap before the first sample.
      {"size",
       {"-stats_period", "5", "-re", "-f", "lavfi", "-i", "color=c=gray:s=640x360:r=25", "-t", "60", "-c:v", "rawvideo",
        "-f", "matroska", out.string()},
       OutputWatch(out, false, kCap),
       "the file grew far beyond its expected size"},
      {"time",
       {"-f", "lavfi", "-i", "color=c=black:s=64x64:r=25", "-t", "36000", "-f", "null", "-"},
       OutputWatch(dir.path(), true, std::nullopt, 5.0),
       "the output ran far longer than its files allow"},
      {"within",
       {"-f", "lavfi", "-i", "color=c=black:s=64x64:r=25", "-t", "2", "-c:v", "rawvideo", "-f", "matroska",
        out.string()},
       OutputWatch(out, false, kCap, 5.0),
       std::nullopt},
      // 0.7 MB a picture: no one picture reaches the cap, their sum does.
      {"pictures",
       {"-re", "-f", "lavfi", "-i", "color=c=gray:s=640x360:r=25", "-t", "60", "-c:v", "bmp", "-f", "image2",
        (frames / "f-%05d.bmp").string()},
       OutputWatch(frames, true, kCap),
       "the file grew far beyond its expected size"},
      {"beside",
       {"-re", "-f", "lavfi", "-t", "60", "-i", "color=c=gray:s=640x360:r=25", "-map", "0", "-c:v", "rawvideo", "-f",
        "matroska", (job / "pass.log").string(), "-map", "0", "-f", "null", "-"},
       OutputWatch(dir / "none", false, kCap, std::nullopt, {job}),
       "the file grew far beyond its expected size"},
      {"before",
       {"-f", "lavfi", "-t", "2", "-i", "color=c=black:s=64x64:r=25", "-map", "0", "-c:v", "rawvideo", "-f", "matroska",
        (listed / "pass.log").string(), "-map", "0", "-f", "null", "-"},
       OutputWatch(dir / "none", false, kCap, std::nullopt, {listed}),
       std::nullopt},
  };
  for (auto& c : cases) {
    fs::remove(out);
    auto command = sidecar_command("ffmpeg");
    ASSERT_TRUE(command.ok());
    std::vector<std::string> args = lead;
    args.insert(args.end(), c.args.begin(), c.args.end());
    CancelSignal cancel;
    const Status ran = run_with_progress(
        command.value(), args, false, cancel, [](const FfmpegProgress&) {}, std::chrono::minutes(5), nullptr,
        kErrorTailBytes, std::nullopt, &c.watch);
    if (!c.error) {
      EXPECT_TRUE(ran.ok()) << c.name << ": " << (ran.ok() ? "" : user_message(ran.error()));
      continue;
    }
    ASSERT_FALSE(ran.ok()) << c.name;
    EXPECT_EQ(ran.error(), AppError::ffmpeg(*c.error)) << c.name;
    const std::string name = c.name;
    if (name == "size" || name == "pictures" || name == "beside") {
      const uint64_t size = name == "size" ? fs::file_size(out) : bytes_in(name == "pictures" ? frames : job);
      EXPECT_GT(size, kCap) << c.name;
      EXPECT_LT(size, kCap + (4u << 20)) << c.name;
      std::cout << c.name << ": stopped at " << size << " bytes for a cap of " << kCap << "\n";
    }
  }
}

// A user's file is admitted again as its run starts and held open: a file,
// or a folder on its way, swapped for a link out of the granted folder is
// refused, and the name ffmpeg gets reads the file as checked whatever
// happens to the user's name afterwards.
TEST(Sidecar, AHeldInputIsTheFileAsChecked) {
  TempDir dir;
  const fs::path granted = dir / "granted", secret = dir / "secret";
  fs::create_directories(granted / "sub");
  fs::create_directories(secret);
  fennlow::test::write_text(granted / "clip.mp4", "granted bytes");
  fennlow::test::write_text(granted / "sub" / "clip.mp4", "granted bytes");
  fennlow::test::write_text(secret / "clip.mp4", "secret bytes");
  const fs::path root = fs::canonical(granted);
  // The scope: files under the granted folder, by where their name leads.
  const ScopeCheck check = [&root](std::string_view text) -> Result<fs::path> {
    std::error_code ec;
    const fs::path real = fs::canonical(fs::path(text), ec);
    if (ec) return AppError::not_found();
    if (!path_is_under(real, root)) return AppError::path_not_allowed();
    return real;
  };
  const fs::path links = dir / "links";
  fs::create_directories(links);
  struct Case {
    const char* name;
    std::function<void()> swap;
    fs::path file;
    bool held;
  };
  const Case cases[] = {
      {"kept", [] {}, granted / "clip.mp4", true},
      {"file",
       [&] {
         fs::remove(granted / "clip.mp4");
         fs::create_symlink(secret / "clip.mp4", granted / "clip.mp4");
       },
       granted / "clip.mp4", false},
      {"folder",
       [&] {
         fs::rename(granted / "sub", granted / "away");
         fs::create_directory_symlink(secret, granted / "sub");
       },
       granted / "sub" / "clip.mp4", false},
  };
  for (const auto& c : cases) {
    c.swap();
    auto input = pinned_file_input(c.file, check, links);
    if (!c.held) {
      ASSERT_FALSE(input.ok()) << c.name;
      EXPECT_EQ(user_message(input.error()), "Fennlow can't open that file.") << c.name;
      continue;
    }
    ASSERT_TRUE(input.ok()) << c.name;
    EXPECT_EQ(input.value().name.parent_path(), links);
    EXPECT_EQ(input.value().name.extension(), ".mp4");
    // The user's name now leads elsewhere; the held name still reads the file as checked.
    fs::rename(c.file, dir / "moved.mp4");
    fennlow::test::write_text(c.file, "replaced bytes");
    EXPECT_EQ(fennlow::test::read_text(input.value().name), "granted bytes") << c.name;
    fs::remove(c.file);
    fs::rename(dir / "moved.mp4", c.file);
  }
}

TEST(Sidecar, CancelAsTheRunEndsStillCancels) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "progress");
  JobRegistry jobs;
  auto guard = jobs.register_job("proxy:a");
  // The cancel comes with the last sample; ffmpeg then exits with 0.
  auto run = run_fake_progress(*guard.signal(), [&](const FfmpegProgress& p) {
    if (p.end) jobs.cancel_job("proxy:a");
  });
  EXPECT_EQ(run.samples.size(), 3u);
  EXPECT_EQ(run.status.error(), AppError::cancelled());
}

// Every run works in a new folder of its own in the cache folder's "tmp" (the
// program's start-up names it), which goes with whatever the run left in it.
TEST(Sidecar, EachRunWorksInAScratchFolderOfItsOwn) {
  UseSidecars use(fake_sidecars());
  TempDir dir;
  ScopedEnv cwd("FAKE_FFMPEG_CWD", (dir / "cwd").string());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "bytes");
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", "8");
  fennlow::test::Harness h;
  const fs::path area = fs::canonical(h.state->cache_dir) / "tmp";

  ASSERT_TRUE(run_sidecar("ffmpeg", {}).ok());
  ASSERT_EQ(h.call("decode_pcm", Json{{"path", (h.state->cache_dir / "a.wav").string()}, {"sampleRate", 8000}}).kind,
            Reply::Kind::Error);  // the file is missing: nothing runs
  fennlow::test::write_text(h.state->cache_dir / "a.wav", "sound");
  EXPECT_EQ(h.call("decode_pcm", Json{{"path", (h.state->cache_dir / "a.wav").string()}, {"sampleRate", 8000}}).kind,
            Reply::Kind::Bytes);
  {
    JobRegistry jobs;
    auto guard = jobs.register_job("proxy:a");
    ScopedEnv progress("FAKE_FFMPEG_MODE", "progress");
    auto command = sidecar_command("ffmpeg");
    ASSERT_TRUE(command.ok());
    EXPECT_TRUE(run_with_progress(command.value(), {}, true, *guard.signal(), [](const FfmpegProgress&) {}).ok());
  }

  std::vector<std::string> folders;
  std::istringstream lines(fennlow::test::read_text(dir / "cwd"));
  for (std::string line; std::getline(lines, line);) folders.push_back(line);
  ASSERT_EQ(folders.size(), 3u);
  for (const auto& f : folders) {
    EXPECT_EQ(fs::path(f).parent_path(), area) << f;
    EXPECT_TRUE(fs::path(f).filename().string().starts_with("run-")) << f;
  }
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_NE(folders[1], folders[2]);
  EXPECT_TRUE(fs::is_empty(area)) << "each folder went when its run ended";

  // Without a folder from the start-up, the system's temporary folder serves.
  set_sidecar_scratch_area(std::nullopt);
  ASSERT_TRUE(run_sidecar("ffmpeg", {}).ok());
  const std::string last =
      fennlow::test::read_text(dir / "cwd").substr(fennlow::test::read_text(dir / "cwd").rfind('/') + 1);
  EXPECT_TRUE(last.starts_with("fennlow-run-")) << last;
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / last.substr(0, last.size() - 1)));
}

// A crash or a kill leaves its runs' scratch folders: the next start removes
// those of processes that are gone, and nothing else.
TEST(Sidecar, ScratchFoldersOfDeadRunsAreSwept) {
  TempDir dir;
  const fs::path area = dir / "tmp";
  fs::create_directories(area);
  // A process that has ended and been reaped.
  SpawnOptions quick;
  quick.program = "/bin/true";
  auto child = ChildProcess::spawn(quick);
  ASSERT_TRUE(child.ok());
  const pid_t gone = child.value().pid();
  child.value().wait();
  const std::string dead = "run-" + std::to_string(gone) + "-Ab3xYz";
  const std::string alive = "run-" + std::to_string(::getpid()) + "-Ab3xYz";
  fs::create_directories(area / dead / "sub");
  fennlow::test::write_text(area / dead / "sub" / "frame.png", "x");
  fs::create_directories(area / alive);
  fs::create_directories(dir / "elsewhere");
  fennlow::test::write_text(dir / "elsewhere" / "keep.txt", "x");
  const std::string linked = "run-" + std::to_string(gone) + "-Linked";
  fs::create_directory_symlink(dir / "elsewhere", area / linked);
  for (const char* other : {"run-Ab3xYz", "run-x-Ab3xYz", "notes", "run-1-short"}) fs::create_directories(area / other);

  sweep_dead_scratch_runs(area);
  EXPECT_FALSE(fs::exists(area / dead));
  EXPECT_TRUE(fs::exists(area / alive));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep.txt"));
  for (const char* other : {"run-Ab3xYz", "run-x-Ab3xYz", "notes", "run-1-short"}) {
    EXPECT_TRUE(fs::exists(area / other)) << other;
  }
  sweep_dead_scratch_runs(dir / "missing");  // no area: nothing to do
}

TEST(Sidecar, RunFoldersCarryTheirProcess) {
  TempDir dir;
  UseSidecars use(fake_sidecars());
  set_sidecar_scratch_area(dir / "tmp");
  auto command = sidecar_command("ffmpeg");
  set_sidecar_scratch_area(std::nullopt);
  ASSERT_TRUE(command.ok());
  const std::string name = command.value().working_dir.filename().string();
  EXPECT_TRUE(name.starts_with("run-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_EQ(name.size(), ("run-" + std::to_string(::getpid()) + "-").size() + 6) << name;
}

// The program's start sweeps what a killed run of an earlier start left.
TEST(Sidecar, StartSweepsTheRunsOfAKilledProgram) {
  TempDir home;
  const fs::path area = home / "cache" / "com.tolvdevelopers.fennlow" / "tmp";
  {
    fennlow::test::HostProcess first(home.path(),
                                     {{"FENNLOW_SIDECAR_DIR", fake_sidecars().string()}, {"FAKE_FFMPEG_MODE", "hang"}});
    ASSERT_TRUE(first.ready());
    const fs::path sound = area.parent_path() / "a.wav";
    fennlow::test::write_text(sound, "RIFF");
    // A decode that never ends holds its scratch folder; then the program is killed.
    std::thread call([&] {
      (void)first.call("waveform", Json{{"path", sound.string()}, {"peaksPerSecond", 1}}.dump());
    });
    const bool made = fennlow::test::wait_until([&] { return fs::exists(area) && !fs::is_empty(area); });
    first.stop(SIGKILL);
    call.join();
    ASSERT_TRUE(made);
  }
  ASSERT_FALSE(fs::is_empty(area));
  fennlow::test::HostProcess second(home.path());
  ASSERT_TRUE(second.ready());
  EXPECT_TRUE(fs::is_empty(area));
}
