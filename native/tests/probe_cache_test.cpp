// One ffprobe per file: callers that ask together share one run, a record is
// kept until the file changes, and failures are tried again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "media/probe_cache.h"
#include "tests/logged_sidecars.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::UseSidecars;
using test::write_text;

constexpr const char* kVideoJson =
    R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1280,"height":720,"avg_frame_rate":"30/1"}],)"
    R"("format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"3.0"}})";

// The fake ffprobe behind every probe, counting its runs; `hold(file)` keeps a
// run of that file waiting until `release(file)`.
class SharedProbeTest : public ::testing::Test {
 protected:
  size_t runs() const {
    if (!fs::exists(dir / "runs")) return 0;
    std::istringstream in(test::read_text(dir / "runs"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == "start";
    return n;
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = fs::canonical(dir.path()) / name;
    write_text(p, bytes);
    return p;
  }
  static void hold(const fs::path& p) { write_text(p.string() + ".hold", ""); }
  static void release(const fs::path& p) { fs::remove(p.string() + ".hold"); }
  std::future<Result<ProbeRecord>> probe_later(const fs::path& p, CancelSignal* cancel = nullptr) {
    return std::async(std::launch::async, [this, p, cancel] { return shared_probe(p, runtime, cancel); });
  }

  TempDir dir;
  UseSidecars use{test::fake_sidecars()};
  ScopedEnv answer{"FAKE_FFPROBE_JSON", kVideoJson};
  ScopedEnv count{"FAKE_FFPROBE_RUNS", (dir / "runs").string()};
  Runtime runtime{2};
};

TEST_F(SharedProbeTest, CallersAskingTogetherShareOneRunAndLaterOnesTheRecord) {
  const fs::path clip = file("clip.mp4", "a video");
  hold(clip);
  auto first = probe_later(clip);
  ASSERT_TRUE(test::wait_until([&] { return runs() == 1; }));
  auto second = probe_later(clip);
  ASSERT_TRUE(test::wait_until([&] { return shared_probe_callers(clip) == 2; }));
  release(clip);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.ok()) << user_message(a.error());
  ASSERT_TRUE(b.ok()) << user_message(b.error());
  EXPECT_EQ(a->to_json(), b->to_json());
  EXPECT_EQ(a->hash, file_fingerprint(clip)->hash);
  EXPECT_EQ(a->width, 1280u);
  // Asked again with the file unchanged: the record kept.
  EXPECT_EQ(shared_probe(clip, runtime)->to_json(), a->to_json());
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(shared_probe_callers(clip), 0u);
}

// An import's probe measures the file as it is now whatever is kept, and keeps what it measured
// for the callers after it; a caller asking meanwhile waits for it. A failed one keeps nothing.
TEST_F(SharedProbeTest, AFreshProbeAlwaysRunsAndKeepsItsRecord) {
  const fs::path clip = file("clip.mp4", "a video");
  {
    ScopedEnv broken("FAKE_FFPROBE_JSON", "not JSON");
    EXPECT_EQ(fresh_probe(clip, runtime).error(), AppError::of(ErrorKind::NotMedia));
  }
  EXPECT_FALSE(kept_probe(clip));

  hold(clip);
  auto fresh = std::async(std::launch::async, [&] { return fresh_probe(clip, runtime); });
  ASSERT_TRUE(test::wait_until([&] { return runs() == 2; }));
  auto joined = probe_later(clip);
  ASSERT_TRUE(test::wait_until([&] { return shared_probe_callers(clip) == 2; }));
  release(clip);
  const auto a = fresh.get();
  const auto b = joined.get();
  ASSERT_TRUE(a.ok()) << user_message(a.error());
  ASSERT_TRUE(b.ok()) << user_message(b.error());
  EXPECT_EQ(b->to_json(), a->to_json());
  ASSERT_TRUE(kept_probe(clip));
  EXPECT_EQ(kept_probe(clip)->to_json(), a->to_json());
  EXPECT_EQ(shared_probe(clip, runtime)->to_json(), a->to_json());
  EXPECT_EQ(runs(), 2u);

  // Measured again with a record kept: the new record answers from then on.
  std::string wider_json = kVideoJson;
  wider_json.replace(wider_json.find("1280"), 4, "1920");
  ScopedEnv wider("FAKE_FFPROBE_JSON", wider_json);
  const auto again = fresh_probe(clip, runtime);
  ASSERT_TRUE(again.ok()) << user_message(again.error());
  EXPECT_EQ(again->width, 1920u);
  EXPECT_EQ(runs(), 3u);
  EXPECT_EQ(kept_probe(clip)->width, 1920u);
  EXPECT_EQ(shared_probe(clip, runtime)->width, 1920u);
  EXPECT_EQ(runs(), 3u);
}

TEST_F(SharedProbeTest, AChangedFileIsProbedAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"rewritten longer", [](const fs::path& p) { write_text(p, "a longer video than before"); }},
      {"rewritten at the same size and modification time",
       [](const fs::path& p) {
         struct stat before {};
         ASSERT_EQ(::stat(p.c_str(), &before), 0);
         const std::string old = test::read_text(p);
         // Only the change time tells this one apart: rewritten until the clock has moved on.
         struct stat after {};
         ASSERT_TRUE(test::wait_until([&] {
           write_text(p, std::string(old.size(), 'z'));
           const timespec times[2] = {before.st_atim, before.st_mtim};
           ::utimensat(AT_FDCWD, p.c_str(), times, 0);
           ::stat(p.c_str(), &after);
           return after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
         }));
         EXPECT_EQ(after.st_size, before.st_size);
         EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
       }},
      {"replaced by another file of the same size and time",
       [](const fs::path& p) {
         struct stat before {};
         ASSERT_EQ(::stat(p.c_str(), &before), 0);
         const fs::path other = p.string() + ".new";
         write_text(other, std::string(static_cast<size_t>(before.st_size), 'y'));
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
         fs::rename(other, p);
       }},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = file("clip" + std::to_string(++serial) + ".mp4", "a video");
    const size_t before = runs();
    const auto first = shared_probe(clip, runtime);
    ASSERT_TRUE(first.ok());
    c.change(clip);
    const auto again = shared_probe(clip, runtime);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(runs() - before, 2u);
    EXPECT_EQ(again->hash, file_fingerprint(clip)->hash);
    EXPECT_NE(again->hash, first->hash);
    EXPECT_EQ(again->size, fs::file_size(clip));
  }
}

// ffprobe's description, the fingerprint and the file's end are read from one open file: one that
// is replaced while it is read is measured again as it is then, one written to all along is
// refused, and neither is kept.
TEST_F(SharedProbeTest, TheReadsOfOneProbeAreOfOneFile) {
  const std::string changed = "That file changed while Fennlow was reading it. Add it again once it is finished.";
  const auto replace = [](const fs::path& p, const std::string& bytes) {
    write_text(p.string() + ".new", bytes);
    fs::rename(p.string() + ".new", p);
  };
  {
    SCOPED_TRACE("replaced by another file while ffprobe read it");
    const fs::path clip = file("replaced.mp4", "the first video");
    hold(clip);
    auto probe = probe_later(clip);
    ASSERT_TRUE(test::wait_until([&] { return runs() == 1; }));
    replace(clip, "the second video, a longer one");
    release(clip);
    const auto r = probe.get();
    ASSERT_TRUE(r.ok()) << user_message(r.error());
    EXPECT_EQ(runs(), 2u);
    EXPECT_EQ(r->hash, file_fingerprint(clip)->hash);
    EXPECT_EQ(r->size, fs::file_size(clip));
  }
  {
    SCOPED_TRACE("replaced by a named pipe: refused at once, not waited on");
    const fs::path clip = file("piped.mp4", "a video");
    hold(clip);
    auto probe = probe_later(clip);
    ASSERT_TRUE(test::wait_until([&] { return runs() == 3; }));
    fs::remove(clip);
    ASSERT_EQ(::mkfifo(clip.c_str(), 0600), 0);
    release(clip);
    ASSERT_EQ(probe.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto r = probe.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), not_a_file_error(S_IFIFO));
    EXPECT_EQ(runs(), 3u);
  }
  {
    SCOPED_TRACE("written to through both reads");
    const fs::path clip = file("growing.mp4", "a recording");
    std::atomic<bool> done{false};
    std::thread writer([&] {
      while (!done) {
        std::ofstream(clip, std::ios::app) << "more";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto r = shared_probe(clip, runtime);
    done = true;
    writer.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_message(r.error()), changed);
    // Nothing was kept: once the file rests, it is measured.
    const size_t before = runs();
    const auto again = shared_probe(clip, runtime);
    ASSERT_TRUE(again.ok()) << user_message(again.error());
    EXPECT_EQ(again->size, fs::file_size(clip));
    EXPECT_EQ(runs(), before + 1);
  }
}

// A length that could not be measured is refused, never answered as 0, and not kept: asked
// again, the file is measured afresh.
TEST_F(SharedProbeTest, AnUnmeasuredLengthIsRefusedAndNotKept) {
  const fs::path clip = file("recording.webm", "a recording");
  {
    ScopedEnv no_length("FAKE_FFPROBE_JSON",
                        R"({"streams":[{"index":0,"codec_type":"video","codec_name":"vp8","start_time":"0"}],)"
                        R"("format":{"format_name":"matroska,webm","start_time":"0"}})");
    const auto r = shared_probe(clip, runtime);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_message(r.error()),
              "Fennlow couldn't tell how long that file lasts. If it is still being recorded, add it again once it "
              "is finished.");
  }
  const auto again = shared_probe(clip, runtime);
  ASSERT_TRUE(again.ok()) << user_message(again.error());
  EXPECT_EQ(again->duration, 3.0);
  EXPECT_EQ(runs(), 2u);
}

TEST_F(SharedProbeTest, AFailedProbeIsTriedAgain) {
  const fs::path clip = file("clip.mp4", "a video");
  {
    ScopedEnv broken("FAKE_FFPROBE_JSON", "not JSON");
    EXPECT_EQ(shared_probe(clip, runtime).error(), AppError::of(ErrorKind::NotMedia));
  }
  const auto record = shared_probe(clip, runtime);
  ASSERT_TRUE(record.ok()) << user_message(record.error());
  EXPECT_EQ(record->kind, "video");
  EXPECT_EQ(runs(), 2u);
  // What is not a file is refused as itself, and nothing is kept of it.
  EXPECT_EQ(shared_probe(dir.path(), runtime).error(), AppError::invalid("That is a folder, not a media file."));
  EXPECT_EQ(shared_probe(dir / "gone.mp4", runtime).error(), AppError::not_found());
}

TEST_F(SharedProbeTest, TheRunGoesOnWhileSomeCallerStillWantsIt) {
  const fs::path clip = file("clip.mp4", "a video");
  hold(clip);
  CancelSignal first_gone, second_gone;
  auto first = probe_later(clip, &first_gone);
  ASSERT_TRUE(test::wait_until([&] { return runs() == 1; }));
  auto second = probe_later(clip, &second_gone);
  ASSERT_TRUE(test::wait_until([&] { return shared_probe_callers(clip) == 2; }));
  // The caller whose task runs ffprobe goes away: the other still gets the record.
  first_gone.cancel();
  ASSERT_TRUE(test::wait_until([&] { return shared_probe_callers(clip) == 1; }));
  release(clip);
  const auto kept = second.get();
  ASSERT_TRUE(kept.ok()) << user_message(kept.error());
  EXPECT_EQ(kept->kind, "video");
  (void)first.get();
  EXPECT_EQ(runs(), 1u);
}

TEST_F(SharedProbeTest, TheRunStopsWhenEveryCallerWentAway) {
  const fs::path clip = file("clip.mp4", "a video");
  hold(clip);
  CancelSignal first_gone, second_gone;
  auto first = probe_later(clip, &first_gone);
  ASSERT_TRUE(test::wait_until([&] { return runs() == 1; }));
  auto second = probe_later(clip, &second_gone);
  ASSERT_TRUE(test::wait_until([&] { return shared_probe_callers(clip) == 2; }));
  second_gone.cancel();
  EXPECT_EQ(second.get().error().kind, ErrorKind::Cancelled);
  // The run is still held for the first caller; its going stops ffprobe.
  first_gone.cancel();
  EXPECT_EQ(first.get().error().kind, ErrorKind::Cancelled);
  // Nothing was kept: the next caller probes.
  release(clip);
  ASSERT_TRUE(shared_probe(clip, runtime).ok());
  EXPECT_EQ(runs(), 2u);
}

TEST_F(SharedProbeTest, OnlyTheLastRecordsAreKept) {
  const fs::path first = file("first.mp4", "first");
  ASSERT_TRUE(shared_probe(first, runtime).ok());
  for (size_t i = 0; i < kSharedProbeRecords - 1; ++i) {
    ASSERT_TRUE(shared_probe(file("f" + std::to_string(i) + ".mp4", std::to_string(i)), runtime).ok());
  }
  // 64 records: the first is still kept, and asked for, it becomes the most recent.
  ASSERT_TRUE(shared_probe(first, runtime).ok());
  EXPECT_EQ(runs(), kSharedProbeRecords);
  ASSERT_TRUE(shared_probe(file("one-more.mp4", "more"), runtime).ok());
  ASSERT_TRUE(shared_probe(first, runtime).ok());
  EXPECT_EQ(runs(), kSharedProbeRecords + 1);
  // The least recently used went instead.
  ASSERT_TRUE(shared_probe(fs::canonical(dir.path()) / "f0.mp4", runtime).ok());
  EXPECT_EQ(runs(), kSharedProbeRecords + 2);
}

}  // namespace
}  // namespace fennlow
