// The conversion queue end to end through its commands: jobs added with
// convert_add run through the real ffmpeg (or the fake one where a failure is
// needed), at most `concurrency` at once, paused, resumed, cancelled and held.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/output_watch.h"
#include "core/sidecar.h"
#include "tests/harness.h"
#include "tests/media_support.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ffmpeg children of this process, as the kernel lists them.
int ffmpeg_children() {
  int n = 0;
  const std::string me = std::to_string(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string pid, name, state, ppid;
    if (!(stat >> pid >> name >> state >> ppid)) continue;
    if (ppid == me && name == "(ffmpeg)" && state != "Z") ++n;
  }
  return n;
}

// Keeps a hard link to the first working file a run makes in `folder`, so
// that the size it had when its run was stopped is known after the runner
// removed it.
class WorkingFileCatcher {
 public:
  WorkingFileCatcher(const fs::path& folder, fs::path keep) : keep_(std::move(keep)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0);
    thread_ = std::thread([this, folder] {
      alignas(inotify_event) char buffer[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          if (e->len == 0 || std::string(e->name).find(".fennlow-part") == std::string::npos) continue;
          std::error_code ec;
          if (!fs::exists(keep_, ec)) fs::create_hard_link(folder / e->name, keep_, ec);
        }
      }
    });
  }
  ~WorkingFileCatcher() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    std::error_code ec;
    fs::remove(keep_, ec);
  }
  std::optional<uint64_t> size() const {
    std::error_code ec;
    const auto bytes = fs::file_size(keep_, ec);
    return ec ? std::nullopt : std::optional<uint64_t>(bytes);
  }

 private:
  fs::path keep_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Json step_json(const std::string& label, std::vector<std::string> args, double duration = 1, double weight = 1) {
  return Json{{"label", label}, {"args", args}, {"duration", duration}, {"weight", weight}};
}

Json job_json(const std::string& id, Json steps, const std::string& extension = "mp4",
              const std::string& stem = "out") {
  return Json{{"id", id}, {"name", id}, {"steps", std::move(steps)}, {"extension", extension}, {"stem", stem}};
}

class ConvertQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.state);
    // The user's own folder (the test home's projects folder is the data
    // folder, where conversions never write); its files are granted as a
    // dialog or a drop grants them.
    folder = h.home.path() / "Clips" / "in";
    fs::create_directories(folder);
    clip = folder / "clip.mp4";
    ASSERT_TRUE(
        test::make_media({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2",
                          "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip.string()}));
    grant(clip);
  }

  void grant(const fs::path& file) { ASSERT_TRUE(h.state->scope.allow_read_path(file).ok()) << file; }

  Reply add(Json jobs) { return h.call("convert_add", Json{{"jobs", std::move(jobs)}}); }

  Json list() { return h.call("convert_list").value; }

  Json job(const std::string& id) {
    for (const auto& j : list()) {
      if (j["id"] == id) return j;
    }
    return Json();
  }

  // Polls the queue until the test holds (the thing itself, not a fixed wait);
  // `each` sees every look.
  bool wait_until(const std::function<bool(const Json&)>& done, std::function<void(const Json&)> each = {}) {
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
      const Json l = list();
      if (each) each(l);
      if (done(l)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool wait_state(const std::string& id, const std::string& state) {
    return wait_until([&](const Json& l) {
      for (const auto& j : l) {
        if (j["id"] == id && j["state"] == state) return true;
      }
      return false;
    });
  }
  // No working file is left beside the outputs, and no job folder in the cache.
  void expect_clean() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(h.home.path() / "Clips", ec), end; !ec && it != end; it.increment(ec)) {
      EXPECT_EQ(it->path().filename().string().find(".fennlow-part"), std::string::npos) << it->path();
    }
    EXPECT_TRUE(fs::is_empty(h.state->cache_dir / "convert-tmp", ec) || ec);
  }
  // A file an hour long (a frame every ten minutes): a generated source runs
  // no longer than the job's longest file.
  std::string hour_long() {
    const fs::path file = folder / "hour.mp4";
    if (!fs::exists(file)) {
      EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i", "color=c=black:s=16x16:r=1/600", "-t", "3600", "-c:v",
                                    "libx264", "-preset", "ultrafast", file.string()}));
      grant(file);
    }
    return file.string();
  }
  // A job that runs long enough to be caught running: an hour of tiny black frames.
  std::vector<std::string> long_args(const std::string& out = "{out}") {
    return {"-f",      "lavfi",
            "-t",      "3600",
            "-i",      "color=c=black:s=64x64:r=30",
            "-i",      hour_long(),
            "-map",    "0:v",
            "-c:v",    "libx264",
            "-preset", "ultrafast",
            "-f",      out == "{out}" ? "mp4" : "mpegts",
            out};
  }

  test::UseSidecars sidecars{test::real_sidecars()};
  test::Harness h;
  fs::path folder;
  fs::path clip;
};

TEST_F(ConvertQueueTest, FiveJobsRunTwoAtATimeInOrder) {
  Json jobs = Json::array();
  for (int i = 0; i < 5; ++i) {
    jobs.push_back(job_json("j" + std::to_string(i),
                            Json::array({step_json("Encoding",
                                                   {"-i", clip.string(), "-vf", "scale=640:480", "-c:v", "libx264",
                                                    "-preset", "ultrafast", "-f", "mp4", "{out}"},
                                                   2)})));
  }
  const Reply r = add(jobs);
  ASSERT_FALSE(r.is_error()) << r.wire_json().dump();
  ASSERT_EQ(r.value.size(), 5u);
  EXPECT_EQ(r.value[0]["state"], "queued");
  EXPECT_EQ(r.value[0]["step"], "Waiting");
  // Each took the next free name beside the source.
  EXPECT_EQ(r.value[0]["output"], (fs::canonical(folder) / "out.mp4").string());
  EXPECT_EQ(r.value[4]["output"], (fs::canonical(folder) / "out 5.mp4").string());
  int most_running = 0, most_children = 0;
  ASSERT_TRUE(wait_until(
      [](const Json& l) { return std::all_of(l.begin(), l.end(), [](const Json& j) { return j["state"] == "done"; }); },
      [&](const Json& l) {
        const int running =
            static_cast<int>(std::count_if(l.begin(), l.end(), [](const Json& j) { return j["state"] == "running"; }));
        most_running = std::max(most_running, running);
        most_children = std::max(most_children, ffmpeg_children());
        // Jobs start in list order: a later job never runs while an earlier one waits.
        bool waiting = false;
        for (const auto& j : l) {
          if (j["state"] == "queued") waiting = true;
          if (j["state"] == "running") {
            EXPECT_FALSE(waiting) << l.dump();
          }
        }
      }));
  EXPECT_LE(most_running, 2);
  EXPECT_LE(most_children, 2);
  for (const auto& j : list()) {
    EXPECT_EQ(j["fraction"], 1.0);
    EXPECT_GT(j["bytes"].get<uint64_t>(), 0u);
    EXPECT_FALSE(j.contains("error"));
    EXPECT_TRUE(fs::exists(j["output"].get<std::string>()));
  }
  expect_clean();
}

TEST_F(ConvertQueueTest, PausedInStepTwoStartsOverOnResume) {
  const Reply r = add(Json::array({job_json(
      "p", Json::array(
               {step_json("Cutting", {"-i", clip.string(), "-c", "copy", "-f", "mpegts", "middle.ts"}),
                step_json("Encoding",
                          {"-f", "lavfi", "-t", "300", "-i", "color=c=black:s=64x64:r=30", "-i", "middle.ts", "-i",
                           hour_long(), "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-f", "mp4", "{out}"},
                          300)}))}));
  ASSERT_FALSE(r.is_error()) << r.wire_json().dump();
  // Paused as soon as step two begins, whether or not its ffmpeg is up yet.
  ASSERT_TRUE(wait_until([](const Json& l) { return l[0]["step"] == "Encoding"; }));
  h.call("convert_pause", Json{{"id", "p"}});
  ASSERT_TRUE(wait_until([](const Json& l) { return l[0]["step"] == "Paused. It starts again from the beginning."; }));
  const Json paused = job("p");
  EXPECT_EQ(paused["state"], "paused");
  EXPECT_EQ(paused["fraction"], 0.0);
  EXPECT_EQ(paused["eta"], nullptr);
  EXPECT_EQ(ffmpeg_children(), 0);  // killed and reaped: no zombie
  expect_clean();
  h.call("convert_resume", Json{{"id", "p"}});
  ASSERT_TRUE(wait_state("p", "done"));
  EXPECT_TRUE(fs::exists(job("p")["output"].get<std::string>()));
  expect_clean();
}

TEST_F(ConvertQueueTest, CancelStopsTheRunAndLeavesNothing) {
  ASSERT_FALSE(add(Json::array({job_json("c", Json::array({step_json("Encoding", long_args(), 3600)}))})).is_error());
  ASSERT_TRUE(wait_until([](const Json& l) { return l[0]["step"] == "Encoding"; }));
  h.call("convert_cancel", Json{{"id", "c"}});
  ASSERT_TRUE(wait_state("c", "cancelled"));
  EXPECT_EQ(job("c")["step"], "Cancelled");
  EXPECT_EQ(ffmpeg_children(), 0);
  EXPECT_FALSE(fs::exists(job("c")["output"].get<std::string>()));
  expect_clean();
  // A finished job can be removed; reveal of a cancelled one is not ready.
  EXPECT_EQ(h.call("convert_reveal", Json{{"id", "c"}}).wire_json()["message"], "That file isn't ready yet.");
  EXPECT_EQ(h.call("convert_reveal", Json{{"id", "nope"}}).wire_json()["code"], "not_found");
  h.call("convert_remove", Json{{"id", "c"}});
  EXPECT_TRUE(list().empty());
}

TEST_F(ConvertQueueTest, HoldPausesEverythingAndReleaseResumesEvenUserPausedJobs) {
  EXPECT_EQ(h.call("convert_set_concurrency", Json{{"n", 1}}).value, 1);
  Json jobs = Json::array();
  for (const char* id : {"a", "b", "c"})
    jobs.push_back(job_json(id, Json::array({step_json("Encoding", long_args(), 3600)})));
  ASSERT_FALSE(add(jobs).is_error());
  ASSERT_TRUE(wait_state("a", "running"));
  h.call("convert_pause", Json{{"id", "c"}});  // paused by the user while queued
  h.call("convert_hold", Json{{"held", true}});
  ASSERT_TRUE(wait_until([](const Json& l) {
    return std::all_of(l.begin(), l.end(), [](const Json& j) { return j["state"] == "paused"; }) &&
           l[0]["step"] == "Paused. It starts again from the beginning.";
  }));
  EXPECT_EQ(ffmpeg_children(), 0);
  // Added while held: it waits.
  ASSERT_FALSE(add(Json::array({job_json("d", Json::array({step_json("Encoding", long_args(), 3600)}))})).is_error());
  EXPECT_EQ(job("d")["state"], "queued");
  h.call("convert_hold", Json{{"held", false}});
  ASSERT_TRUE(wait_state("a", "running"));
  EXPECT_EQ(job("c")["state"], "queued");
  EXPECT_EQ(h.call("convert_set_concurrency", Json{{"n", 0}}).value, 1);
  EXPECT_EQ(h.call("convert_set_concurrency", Json{{"n", 20}}).value, 8);
  ASSERT_TRUE(wait_until([](const Json& l) {
    return std::all_of(l.begin(), l.end(), [](const Json& j) { return j["state"] == "running"; });
  }));
  for (const char* id : {"a", "b", "c", "d"}) h.call("convert_cancel", Json{{"id", id}});
  ASSERT_TRUE(wait_until([](const Json& l) {
    return std::all_of(l.begin(), l.end(), [](const Json& j) { return j["state"] == "cancelled"; });
  }));
  EXPECT_TRUE(h.call("convert_clear").value.empty());
  expect_clean();
}

TEST_F(ConvertQueueTest, TwoPassX264AndLoudnessFinish) {
  const std::string in = clip.string();
  Json jobs = Json::array(
      {job_json("x", Json::array({step_json("First pass", {"-i", in, "-c:v", "libx264", "-b:v", "200k", "-pass", "1",
                                                           "-passlogfile", "pass", "-an", "-f", "null", "-"}),
                                  step_json("Second pass", {"-i", in, "-c:v", "libx264", "-b:v", "200k", "-pass", "2",
                                                            "-passlogfile", "pass", "-f", "mp4", "{out}"})})),
       job_json("l",
                Json::array({Json{{"label", "Measuring loudness"},
                                  {"args",
                                   {"-i", in, "-map", "0:a:0", "-af", "loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json",
                                    "-vn", "-f", "null", "-"}},
                                  {"duration", 2},
                                  {"weight", 0.3},
                                  {"measure", "loudness"}},
                             step_json("Converting",
                                       {"-i", in, "-map", "0:a:0", "-af",
                                        "loudnorm=I=-16:TP=-1.5:LRA=11:{loudnorm}:linear=true:print_format=summary",
                                        "-c:a", "aac", "-f", "mp4", "{out}"},
                                       2)}),
                "m4a", "sound")});
  ASSERT_FALSE(add(jobs).is_error());
  ASSERT_TRUE(wait_until([](const Json& l) {
    return std::all_of(l.begin(), l.end(),
                       [](const Json& j) { return j["state"] == "done" || j["state"] == "failed"; });
  }));
  for (const auto& j : list()) {
    EXPECT_EQ(j["state"], "done") << j.dump();
    EXPECT_TRUE(fs::exists(j["output"].get<std::string>()));
  }
  EXPECT_EQ(job("l")["output"], (fs::canonical(folder) / "sound.m4a").string());
  expect_clean();
}

TEST_F(ConvertQueueTest, PercentNamesAreFilesNotPatterns) {
  const fs::path real = h.home.path() / "Clips" / "100% real";
  fs::create_directories(real);
  const fs::path source = real / "50% off.mov";
  fs::copy_file(clip, source);
  grant(source);
  Json frames =
      job_json("f",
               Json::array({step_json("Making frames", {"-i", source.string(), "-vf", "fps=fps=2", "-c:v", "png",
                                                        "-start_number", "1", "-f", "image2", "{out}"})}),
               "png", "50% off frames");
  frames["sequence"] = true;
  Json copy =
      job_json("o", Json::array({step_json("Copying", {"-i", source.string(), "-c", "copy", "-f", "mp4", "{out}"})}),
               "mp4", "50% off");
  ASSERT_FALSE(add(Json::array({frames, copy})).is_error());
  ASSERT_TRUE(wait_until([](const Json& l) {
    return std::all_of(l.begin(), l.end(),
                       [](const Json& j) { return j["state"] == "done" || j["state"] == "failed"; });
  }));
  const fs::path out_folder = fs::canonical(real) / "50% off frames";
  EXPECT_EQ(job("f")["state"], "done") << job("f").dump();
  EXPECT_EQ(job("f")["output"], out_folder.string());
  EXPECT_TRUE(fs::exists(out_folder / "50% off frames-00001.png"));
  EXPECT_TRUE(fs::exists(out_folder / "50% off frames-00004.png"));
  EXPECT_EQ(job("o")["state"], "done") << job("o").dump();
  EXPECT_TRUE(fs::exists(fs::canonical(real) / "50% off.mp4"));
  // Nothing was written under a name read as a pattern.
  for (const auto& e : fs::directory_iterator(real)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "50% off.mov" || name == "50% off.mp4" || name == "50% off frames") << name;
  }
  expect_clean();
}

TEST_F(ConvertQueueTest, AFileMadeAtTheFinalNameMeanwhileIsKept) {
  h.call("convert_hold", Json{{"held", true}});
  const Json copy = job_json(
      "n", Json::array({step_json("Copying", {"-i", clip.string(), "-c", "copy", "-f", "mp4", "{out}"})}), "mp4", "X");
  ASSERT_FALSE(add(Json::array({copy})).is_error());
  const fs::path chosen = job("n")["output"].get<std::string>();
  EXPECT_EQ(chosen.filename(), "X.mp4");
  test::write_text(chosen, "the user's own");
  h.call("convert_hold", Json{{"held", false}});
  ASSERT_TRUE(wait_state("n", "done"));
  EXPECT_EQ(test::read_text(chosen), "the user's own");
  EXPECT_EQ(job("n")["output"], (chosen.parent_path() / "X 2.mp4").string());
  EXPECT_TRUE(fs::exists(chosen.parent_path() / "X 2.mp4"));
}

TEST_F(ConvertQueueTest, HostileJobsAreRefusedBeforeAnyFfmpegStarts) {
  test::UseSidecars fake{test::fake_sidecars()};
  const fs::path log = folder / "ffmpeg.log";
  test::ScopedEnv logged("FAKE_FFMPEG_LOG", log.string());
  const std::string in = clip.string();
  test::write_text(folder / "play.mp4", "#EXTM3U\n#EXTINF:1,\n/etc/hostname\n");
  grant(folder / "play.mp4");
  test::write_text(h.state->data_dir / "settings.json", "{}");
  const struct {
    const char* name;
    Json job;
    std::string message;
  } rows[] = {
      {"movie in lavfi", job_json("h1", Json::array({step_json("x", {"-f", "lavfi", "-i", "movie=/etc/passwd", "-i", in, "{out}"})})),
       "Fennlow refused this conversion (source)."},
      {"filter script", job_json("h2", Json::array({step_json("x", {"-i", in, "-filter_complex_script", "/tmp/g.txt", "{out}"})})),
       "Fennlow refused this conversion (option)."},
      {"playlist named .mp4", job_json("h3", Json::array({step_json("x", {"-i", (folder / "play.mp4").string(), "{out}"})})),
       "Fennlow refused this conversion (input)."},
      {"state file as a copy",
       [&] {
         Json j = job_json("h4", Json::array({step_json("x", {"-i", in, "-vf", "subtitles=filename=subs.srt", "{out}"})}));
         j["files"] = Json::array({Json{{"name", "subs.srt"}, {"copyFrom", (h.state->data_dir / "settings.json").string()}}});
         return j;
       }(),
       "Fennlow can't open that file."},
      {"list line out of scope",
       [&] {
         Json j = job_json("h5", Json::array({step_json("x", {"-f", "concat", "-safe", "0", "-i", "join.txt", "{out}"})}));
         j["files"] = Json::array({Json{{"name", "join.txt"}, {"text", "ffconcat version 1.0\nfile '/etc/hostname'\n"}}});
         return j;
       }(),
       "Fennlow can't open that file."},
      {"subtitle text as a list", [&] {
         Json j = job_json("h6", Json::array({step_json("x", {"-i", in, "{out}"})}));
         j["files"] = Json::array({Json{{"name", "cut.srt"}, {"text", "1"}}});
         return j;
       }(),
       "Fennlow refused this conversion (file)."},
  };
  for (const auto& row : rows) {
    // A good job first: the refusal leaves it queued, and the queue unstarted.
    const std::string good_id = std::string("ok-") + row.job["id"].get<std::string>();
    const Json good = job_json(good_id, Json::array({step_json("x", {"-i", in, "-c", "copy", "-f", "mp4", "{out}"})}));
    const Reply r = add(Json::array({good, row.job}));
    EXPECT_EQ(r.wire_json()["message"], row.message) << row.name;
    EXPECT_EQ(job(good_id)["state"], "queued") << row.name;
    EXPECT_EQ(job(row.job["id"].get<std::string>()), Json()) << row.name;
  }
  EXPECT_FALSE(fs::exists(log));
  // Two jobs of one call with one id: the second is refused.
  const Json twice = job_json("same", Json::array({step_json("x", {"-i", in, "{out}"})}));
  EXPECT_EQ(add(Json::array({twice, twice})).wire_json()["message"], "That job is already in the queue.");
  EXPECT_EQ(add(Json::array({twice})).wire_json()["message"], "That job is already in the queue.");
  EXPECT_FALSE(fs::exists(log));
}

// A run whose output grows far past the page's estimate, or that would leave
// the disk nearly full, is stopped with the export's sentences, leaves nothing
// and tries no software steps (they would do the same).
TEST_F(ConvertQueueTest, ARunawayOutputIsStopped) {
  test::UseSidecars fake{test::fake_sidecars()};
  test::ScopedEnv mode("FAKE_FFMPEG_MODE", "grow");
  struct Limits {
    Limits(uint64_t slack, uint64_t margin) { set_output_limits(slack, margin); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  };
  const auto growing = [&](const std::string& id) {
    Json j = job_json(
        id, Json::array({step_json("Encoding", {"-i", clip.string(), "-c:v", "libx264", "-f", "mp4", "{out}"})}), "mp4",
        id);
    j["estimate"] = 1000;
    j["fallback"] =
        Json::array({step_json("Encoding", {"-i", clip.string(), "-c:v", "libx264", "-f", "mp4", "{out}"})});
    return j;
  };
  {
    Limits small(256 * 1024, 0);
    ASSERT_FALSE(add(Json::array({growing("big")})).is_error());
    ASSERT_TRUE(wait_state("big", "failed"));
    EXPECT_EQ(job("big")["error"], "The video engine stopped: the file grew far beyond its expected size");
    EXPECT_FALSE(job("big")["fellBack"].get<bool>());
    EXPECT_FALSE(fs::exists(job("big")["output"].get<std::string>()));
    EXPECT_EQ(ffmpeg_children(), 0);
    expect_clean();
  }
  {
    Limits full(1ull << 30, std::numeric_limits<uint64_t>::max());
    ASSERT_FALSE(add(Json::array({growing("full")})).is_error());
    ASSERT_TRUE(wait_state("full", "failed"));
    EXPECT_EQ(job("full")["error"], "The video engine stopped: the disk is nearly full");
    EXPECT_FALSE(job("full")["fellBack"].get<bool>());
    expect_clean();
  }
}

// A generated source runs no longer than the job's files last as ffprobe
// reads them here (the 2 s clip), whatever length the page gives its step: 4K
// raw pictures asked for 10,000,000 s, or for 99,999,999,999 frames, are
// refused before any ffmpeg starts.
TEST_F(ConvertQueueTest, AGeneratedSourceRunsNoLongerThanTheJobsFiles) {
  const std::string raw_4k = "color=c=black:s=3840x2160:r=60";
  const std::vector<std::vector<std::string>> endless = {
      {"-f", "lavfi", "-t", "10000000", "-i", raw_4k, "-i", clip.string(), "-map", "0:v", "-c:v", "rawvideo", "-f",
       "matroska", "{out}"},
      {"-f", "lavfi", "-i", raw_4k, "-i", clip.string(), "-map", "0:v", "-c:v", "rawvideo", "-frames", "99999999999",
       "-f", "matroska", "{out}"},
  };
  for (const auto& args : endless) {
    const Reply r = add(Json::array({job_json("fill", Json::array({step_json("Converting", args, 1e7)}), "mkv")}));
    EXPECT_EQ(r.wire_json()["message"], "Fennlow refused this conversion (source).") << args[2];
  }
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(ffmpeg_children(), 0);
}

// What is expected of an output is never less than the bytes its inputs hold:
// a noisy, high-bitrate source converts whole although it encodes to far more
// than the page's coarse estimate, while raw pictures from a generated source
// (cut at the clip's length, without an estimate) still stop with the export's
// sentence. The 1 GiB of slack is 64 KiB here.
TEST_F(ConvertQueueTest, TheSizeCapCountsWhatTheInputsHold) {
  struct Limits {
    Limits(uint64_t slack, uint64_t margin) { set_output_limits(slack, margin); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  } small(64 * 1024, 0);
  const fs::path noisy = folder / "noisy.mp4";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "color=c=gray:s=640x360:r=30:d=2", "-vf", "noise=alls=60:allf=t+u",
                                "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", noisy.string()}));
  grant(noisy);
  Json web = job_json("web",
                      Json::array({step_json("Converting",
                                             {"-i", noisy.string(), "-map", "0:v", "-c:v", "libx264", "-preset",
                                              "ultrafast", "-crf", "23", "-f", "mp4", "{out}"},
                                             2)}),
                      "mp4", "web");
  web["estimate"] = 1000;
  const Json raw =
      job_json("raw",
               Json::array({step_json("Converting",
                                      {"-f", "lavfi", "-t", "2", "-i", "color=c=black:s=640x360:r=30", "-i",
                                       clip.string(), "-map", "0:v", "-c:v", "rawvideo", "-f", "matroska", "{out}"},
                                      2)}),
               "mkv", "raw");
  const Reply r = add(Json::array({web, raw}));
  ASSERT_FALSE(r.is_error()) << r.wire_json().dump();
  ASSERT_TRUE(wait_state("web", "done")) << job("web").dump();
  // Far past four times the page's estimate and the slack: the old cap.
  EXPECT_GT(job("web")["bytes"].get<uint64_t>(), 4 * 1000 + 64 * 1024);
  EXPECT_LE(job("web")["bytes"].get<uint64_t>(), 4 * fs::file_size(noisy) + 64 * 1024);
  ASSERT_TRUE(wait_state("raw", "failed")) << job("raw").dump();
  EXPECT_EQ(job("raw")["error"], "The video engine stopped: the file grew far beyond its expected size");
  EXPECT_FALSE(fs::exists(job("raw")["output"].get<std::string>()));
  EXPECT_EQ(ffmpeg_children(), 0);
  expect_clean();
}

// The size cap comes from what the run reads of its inputs itself and what
// the job asks to make of them: the page's estimate may lower it but never
// raise it, so a job that blows the 2 s clip up into raw 1080p pictures of a
// generated source (whose pictures the job's files bound, not the page) is
// stopped near the cap with a sentence however large an estimate it brings,
// and the stop comes within a few hundredths of a second of writing, not with
// the next progress sample. The 1 GiB of slack is 64 KiB here.
TEST_F(ConvertQueueTest, ThePagesEstimateNeverRaisesTheSizeCap) {
  struct Limits {
    Limits(uint64_t slack, uint64_t margin) { set_output_limits(slack, margin); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  } small(64 * 1024, 0);
  const std::vector<std::string> args = {
      "-f",   "lavfi",       "-t",   "2",        "-i",       "color=c=gray:s=1920x1080:r=25",
      "-i",   clip.string(), "-map", "0:v",      "-pix_fmt", "yuv420p",
      "-c:v", "rawvideo",    "-f",   "matroska", "{out}"};
  // The clip's 2 s of 160x120 pictures and its sound, raw, and a quarter more:
  // a cap of about 3 MB; the whole raw output is 155 MB.
  OutputBounds bounds = output_bounds({clip}, kConvertSlowestSpeed);
  bounds.made_bytes = bytes_made_by(read_output_shape(args), bounds, kConvertSlowestSpeed);
  const uint64_t cap = output_size_cap(std::nullopt, bounds);
  ASSERT_LT(cap, 8u << 20);
  for (const std::optional<double> estimate : {std::optional<double>(), std::optional<double>(1e18)}) {
    const std::string id = estimate ? "lifted" : "plain";
    Json raw = job_json(id, Json::array({step_json("Converting", args, 2)}), "mkv", id);
    if (estimate) raw["estimate"] = *estimate;
    const WorkingFileCatcher caught(folder, h.home.path() / "Clips" / "caught.bin");
    ASSERT_FALSE(add(Json::array({raw})).is_error());
    ASSERT_TRUE(wait_state(id, "failed")) << job(id).dump();
    EXPECT_EQ(job(id)["error"], "The video engine stopped: the file grew far beyond its expected size");
    ASSERT_TRUE(caught.size()) << id;
    EXPECT_GT(*caught.size(), cap) << id;
    EXPECT_LT(*caught.size(), cap + (32u << 20)) << id;
    std::cout << id << ": stopped at " << *caught.size() << " bytes, cap " << cap << "\n";
    EXPECT_FALSE(fs::exists(job(id)["output"].get<std::string>()));
  }
  EXPECT_EQ(ffmpeg_children(), 0);
  expect_clean();
}

// The cap holds a whole job, not only a single output file: a picture
// sequence is stopped once the pictures in its folder sum past it (no one of
// them does), and a first pass to the null muxer once the log it writes in
// the job's folder does; each leaves nothing behind. A 2 s clip of 16x16
// black frames, and 16 KiB of slack, cap the job at about 22 KB.
TEST_F(ConvertQueueTest, TheSizeCapHoldsAPictureSequenceAndAJobsOwnFiles) {
  struct Limits {
    Limits(uint64_t slack, uint64_t margin) { set_output_limits(slack, margin); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  } small(16 * 1024, 0);
  const fs::path tiny = folder / "tiny.mp4";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "color=c=black:s=16x16:r=1:d=2", "-c:v", "libx264", "-preset",
                                "ultrafast", tiny.string()}));
  grant(tiny);
  // Pictures of a generated source: what the job makes of the tiny clip is
  // a few KB of frames, so the cap is about the slack.
  const auto generated = [&](const char* size, std::vector<std::string> rest) {
    std::vector<std::string> args = {
        "-f", "lavfi",       "-t",   "2",  "-i", std::string("color=c=gray:s=") + size + ":r=25",
        "-i", tiny.string(), "-map", "0:v"};
    args.insert(args.end(), rest.begin(), rest.end());
    OutputBounds bounds = output_bounds({tiny}, kConvertSlowestSpeed);
    bounds.made_bytes = bytes_made_by(read_output_shape(args), bounds, kConvertSlowestSpeed);
    EXPECT_LT(output_size_cap(std::nullopt, bounds), 32u * 1024);
    return args;
  };
  // 50 pictures of 480x360, about 0.5 MB each.
  Json frames = job_json(
      "frames",
      Json::array({step_json("Making frames", generated("480x360", {"-c:v", "tiff", "-f", "image2", "{out}"}), 2)}),
      "tif", "frames");
  frames["sequence"] = true;
  // A first pass at 1280x720 writes about 0.2 MB of log; the second copies the clip.
  const Json passes =
      job_json("passes",
               Json::array({step_json("Measuring",
                                      generated("1280x720", {"-c:v", "libx264", "-preset", "veryfast", "-pass", "1",
                                                             "-passlogfile", "pass", "-f", "null", "-"}),
                                      2),
                            step_json("Writing", {"-i", tiny.string(), "-c", "copy", "-f", "mp4", "{out}"}, 2)}),
               "mp4", "passes");
  const Reply r = add(Json::array({frames, passes}));
  ASSERT_FALSE(r.is_error()) << r.wire_json().dump();
  for (const std::string id : {"frames", "passes"}) {
    ASSERT_TRUE(wait_until([&](const Json&) {
      const Json j = job(id);
      return j["state"] == "done" || j["state"] == "failed";
    })) << id;
    EXPECT_EQ(job(id)["state"], "failed") << job(id).dump();
    EXPECT_EQ(job(id)["error"], "The video engine stopped: the file grew far beyond its expected size") << id;
    EXPECT_FALSE(fs::exists(job(id)["output"].get<std::string>())) << id;
  }
  EXPECT_EQ(ffmpeg_children(), 0);
  expect_clean();
}

// What the converter asks for is made in full: a noisy 2 s clip of 320x180
// as PNG and as TIFF frames (several times the clip's bytes, where four times
// them and the slack stopped them), while the same clip's timestamps stretched
// fifty times at its own 30 frames a second run past four times what the
// clip lasts and are stopped near the cap with a sentence. The 1 GiB of
// slack is 64 KiB here.
TEST_F(ConvertQueueTest, PicturesOfAClipAreMadeInFull) {
  struct Limits {
    Limits(uint64_t slack, uint64_t margin) { set_output_limits(slack, margin); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  } small(64 * 1024, 0);
  const fs::path noisy = folder / "noisy.mp4";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=30:d=2", "-vf", "noise=alls=60:allf=t+u",
                                "-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", noisy.string()}));
  grant(noisy);
  const auto frames = [&](const std::string& id, const std::string& codec, const std::string& graph,
                          std::vector<std::string> more) {
    std::vector<std::string> args = {"-i", noisy.string(), "-filter_complex", graph, "-map", "[v0]"};
    args.insert(args.end(), more.begin(), more.end());
    for (const char* a : {"-c:v", codec.c_str(), "-start_number", "1", "-an", "-f", "image2", "{out}"}) {
      args.push_back(a);
    }
    Json j = job_json(id, Json::array({step_json("Converting", args, 2)}), codec == "png" ? "png" : "tif", id);
    j["sequence"] = true;
    j["estimate"] = 1000;
    return j;
  };
  const Reply r = add(Json::array(
      {frames("png", "png", "[0:0]format=rgb24[v0]", {}),
       frames("tiff", "tiff", "[0:0]format=rgb24[v0]", {"-compression_algo", "deflate"}),
       frames("stretched", "png", "[0:0]setpts=PTS*50,format=rgb24[v0]", {"-fps_mode", "cfr", "-r", "30"})}));
  ASSERT_FALSE(r.is_error()) << r.wire_json().dump();
  // The cap from the clip alone, as it was.
  const uint64_t before = output_size_cap(std::nullopt, output_bounds({noisy}, kConvertSlowestSpeed));
  for (const std::string id : {"png", "tiff"}) {
    ASSERT_TRUE(wait_state(id, "done")) << job(id).dump();
    uint64_t count = 0, bytes = 0;
    for (const auto& e : fs::directory_iterator(job(id)["output"].get<std::string>())) ++count, bytes += e.file_size();
    EXPECT_EQ(count, 60u) << id;
    EXPECT_GT(bytes, before) << id;
    std::cout << id << ": " << bytes << " bytes of pictures, the inputs' cap " << before << "\n";
  }
  ASSERT_TRUE(wait_state("stretched", "failed")) << job("stretched").dump();
  EXPECT_EQ(job("stretched")["error"], "The video engine stopped: the file grew far beyond its expected size");
  EXPECT_FALSE(fs::exists(job("stretched")["output"].get<std::string>()));
  EXPECT_EQ(ffmpeg_children(), 0);
  expect_clean();
}

// The output's time is bounded by what the inputs last as read here, with
// room for the slowest speed the converter asks for (a quarter): the 2 s
// clip slowed to a quarter converts whole, while the same clip stretched a
// million times at 60 frames a second is stopped with a sentence instead of
// running on at 0.999.
TEST_F(ConvertQueueTest, AnInputStretchedByFiltersIsStoppedInTime) {
  const struct {
    const char* id;
    const char* filters;
    const char* state;
  } cases[] = {
      {"quarter", "setpts=PTS*4", "done"},
      {"stretched", "setpts=PTS*1000000,fps=60", "failed"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(
        add(Json::array({job_json(c.id,
                                  Json::array({step_json("Converting",
                                                         {"-i", clip.string(), "-vf", c.filters, "-an", "-c:v",
                                                          "libx264", "-preset", "ultrafast", "-f", "mp4", "{out}"},
                                                         2)}),
                                  "mp4", c.id)}))
            .is_error());
  }
  for (const auto& c : cases) {
    ASSERT_TRUE(wait_until([&](const Json& l) {
      for (const auto& j : l) {
        if (j["id"] == c.id && (j["state"] == "done" || j["state"] == "failed")) return true;
      }
      return false;
    })) << job(c.id).dump();
    EXPECT_EQ(job(c.id)["state"], c.state) << job(c.id).dump();
  }
  EXPECT_EQ(job("stretched")["error"], "The video engine stopped: the output ran far longer than its files allow");
  EXPECT_FALSE(fs::exists(job("stretched")["output"].get<std::string>()));
  EXPECT_EQ(ffmpeg_children(), 0);
  expect_clean();
}

// A granted file swapped for a link to a folder never granted after its job
// was checked (the file itself, the folder it lies in, or a file a job list
// names) is refused as the run starts, with a sentence, and nothing of the
// other folder is opened.
TEST_F(ConvertQueueTest, AFileSwappedForALinkAfterItsCheckIsRefused) {
  const fs::path secret = h.home.path() / "Secret";
  fs::create_directories(secret);
  const fs::path other = secret / "other.mp4";
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=s=320x200:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast", other.string()}));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, other.c_str(), IN_OPEN | IN_ACCESS), 0);
  enum class Swap { File, Folder, Listed };
  const struct {
    const char* id;
    Swap swap;
  } cases[] = {{"file", Swap::File}, {"folder", Swap::Folder}, {"listed", Swap::Listed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path own = h.home.path() / "Clips" / c.id;
    fs::create_directories(own);
    const fs::path granted = own / "other.mp4";
    fs::copy_file(clip, granted);
    grant(granted);
    h.call("convert_hold", Json{{"held", true}});
    Json j;
    if (c.swap == Swap::Listed) {
      j = job_json(c.id,
                   Json::array({step_json("Joining", {"-f", "concat", "-safe", "0", "-i", "list.txt", "-c", "copy",
                                                      "-f", "mp4", "{out}"})}),
                   "mp4", c.id);
      j["files"] = Json::array(
          {Json{{"name", "list.txt"}, {"text", "ffconcat version 1.0\nfile '" + granted.string() + "'\n"}}});
    } else {
      j = job_json(c.id,
                   Json::array({step_json("Converting", {"-i", granted.string(), "-c:v", "libx264", "-preset",
                                                         "ultrafast", "-f", "mp4", "{out}"})}),
                   "mp4", c.id);
    }
    const Reply r = add(Json::array({j}));
    ASSERT_FALSE(r.is_error()) << r.wire_json().dump();
    if (c.swap == Swap::Folder) {
      fs::rename(own, own.string() + "-away");
      fs::create_directory_symlink(secret, own);
    } else {
      fs::remove(granted);
      fs::create_symlink(other, granted);
    }
    h.call("convert_hold", Json{{"held", false}});
    ASSERT_TRUE(wait_state(c.id, "failed")) << job(c.id).dump();
    EXPECT_EQ(job(c.id)["error"],
              "The video engine stopped: " + isolate_name("other.mp4") + " now leads to a file Fennlow may not open");
    EXPECT_FALSE(fs::exists(job(c.id)["output"].get<std::string>()));
  }
  alignas(inotify_event) char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the folder never granted was read";
  ::close(watch);
  EXPECT_EQ(ffmpeg_children(), 0);
  expect_clean();
}

// A file swapped for a named pipe after its job was added holds ffmpeg waiting
// for a writer that never comes: the run shows no sign of work and is stopped
// with a sentence (its minute is a second here).
TEST_F(ConvertQueueTest, ARunThatMakesNoProgressIsStopped) {
  struct Quiet {
    Quiet() { set_no_progress_limit(1s); }
    ~Quiet() { set_no_progress_limit(60s); }
  } quiet;
  const fs::path swapped = folder / "swapped.mp4";
  fs::copy_file(clip, swapped);
  grant(swapped);
  h.call("convert_hold", Json{{"held", true}});
  ASSERT_FALSE(add(Json::array({job_json("s", Json::array({step_json("Converting",
                                                                     {"-i", swapped.string(), "-c:v", "libx264",
                                                                      "-preset", "ultrafast", "-f", "mp4", "{out}"},
                                                                     2)}))}))
                   .is_error());
  EXPECT_EQ(job("s")["state"], "queued");
  fs::remove(swapped);
  ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
  h.call("convert_hold", Json{{"held", false}});
  ASSERT_TRUE(wait_state("s", "failed")) << job("s").dump();
  EXPECT_EQ(job("s")["error"], "The video engine stopped: it made no progress for 1 second");
  EXPECT_EQ(ffmpeg_children(), 0);
  EXPECT_FALSE(fs::exists(job("s")["output"].get<std::string>()));
  expect_clean();
}

TEST_F(ConvertQueueTest, FailedGraphicsChipStepFallsBackToSoftware) {
  test::UseSidecars fake{test::fake_sidecars()};
  test::ScopedEnv mode("FAKE_FFMPEG_MODE", "frames");
  test::ScopedEnv fail("FAKE_FFMPEG_FAIL_ON", "h264_nvenc");
  // What the fake's output holds, as the check of a finished output reads it: the step's second.
  test::ScopedEnv held("FAKE_FFPROBE_PACKETS",
                       "packet|stream_index=0|pts_time=0.000000|duration_time=1.000000\n"
                       "stream|index=0|codec_type=video|avg_frame_rate=25/1\n");
  Json j = job_json("g", Json::array({step_json("Encoding on the graphics chip",
                                                {"-i", clip.string(), "-c:v", "h264_nvenc", "-f", "mp4", "{out}"})}));
  j["fallback"] = Json::array({step_json("Encoding", {"-i", clip.string(), "-c:v", "libx264", "-f", "mp4", "{out}"})});
  Json k = job_json("k",
                    Json::array({step_json("Encoding on the graphics chip",
                                           {"-i", clip.string(), "-c:v", "h264_nvenc", "-f", "mp4", "{out}"})}),
                    "mp4", "k");
  ASSERT_FALSE(add(Json::array({j, k})).is_error());
  ASSERT_TRUE(wait_state("g", "done"));
  EXPECT_TRUE(job("g")["fellBack"].get<bool>());
  ASSERT_TRUE(wait_state("k", "failed"));
  EXPECT_EQ(job("k")["error"], "The video engine stopped: can't decode at h264_nvenc");
  EXPECT_EQ(job("k")["step"], "Didn't finish");
  EXPECT_FALSE(job("k")["fellBack"].get<bool>());
  // The fake wrote its arguments: every user file came behind the input guard.
  const std::string written = test::read_text(job("g")["output"].get<std::string>());
  EXPECT_NE(written.find("-protocol_whitelist file -format_whitelist"), std::string::npos) << written;
  expect_clean();
}

}  // namespace
}  // namespace fennlow
