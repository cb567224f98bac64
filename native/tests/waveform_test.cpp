#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/sidecar.h"
#include "media/probe.h"
#include "media/waveform.h"
#include "tests/harness.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::Harness;
using fennlow::test::make_media;
using fennlow::test::ScopedEnv;
using fennlow::test::UseSidecars;

namespace {

// The real ffmpeg and ffprobe behind a folder of their own whose ffprobe first writes its
// arguments to a log, one line per run.
class LoggedProbes {
 public:
  LoggedProbes() {
    fennlow::test::write_text(dir_ / "ffprobe", "#!/bin/sh\necho \"$*\" >> '" + log().string() + "'\nexec '" +
                                                    (fennlow::test::real_sidecars() / "ffprobe").string() +
                                                    "' \"$@\"\n");
    ::chmod((dir_ / "ffprobe").c_str(), 0755);
    std::filesystem::create_symlink(fennlow::test::real_sidecars() / "ffmpeg", dir_ / "ffmpeg");
  }
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path log() const { return dir_ / "ffprobe.log"; }
  size_t runs() const {
    if (!std::filesystem::exists(log())) return 0;
    const std::string text = fennlow::test::read_text(log());
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

 private:
  fennlow::test::TempDir dir_;
};

std::string samples(std::initializer_list<float> values) {
  std::string bytes(values.size() * 4, '\0');
  size_t i = 0;
  for (float v : values) std::memcpy(bytes.data() + 4 * i++, &v, 4);
  return bytes;
}

}  // namespace

TEST(Waveform, RateIsLimited) {
  EXPECT_EQ(waveform_rate(0), 1u);
  EXPECT_EQ(waveform_rate(50), 50u);
  EXPECT_EQ(waveform_rate(1000), 200u);
}

TEST(Waveform, PeaksOfSamplesInAnyPieces) {
  // Rate 200 makes buckets of 40 samples.
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += samples({i == 7 ? -0.25f : 0.1f});
  bytes += samples({1.5f, -3.0f});  // louder than full scale counts as full scale
  for (int i = 0; i < 38; ++i) bytes += samples({0.0f});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  bytes += samples({nan, -nan, inf, -inf, 0.0004f});
  bytes += samples({0.1235f});  // a last, shorter bucket still counts

  // Fed whole, byte by byte, and in odd pieces: the same peaks.
  for (size_t piece : {bytes.size(), size_t{1}, size_t{3}, size_t{7}}) {
    PeakMeter meter(200);
    for (size_t i = 0; i < bytes.size(); i += piece) meter.feed(std::string_view(bytes).substr(i, piece));
    EXPECT_EQ(dump_json(peaks_json(meter.finish())), "[0.25,1.0,0.124]") << piece;
  }
}

TEST(Waveform, BucketCountsFollowTheRate) {
  const std::string ten_seconds(80000 * 4, '\0');
  for (auto [rate, peaks] : {std::pair{50u, 500u}, {30u, 301u}, {1u, 10u}}) {
    PeakMeter meter(rate);
    meter.feed(ten_seconds);
    EXPECT_EQ(meter.finish().size(), peaks) << rate;
  }
  EXPECT_EQ(dump_json(peaks_json(PeakMeter(50).finish())), "[]");
}

TEST(Waveform, PeaksAreWrittenInTheirShortestForm) {
  EXPECT_EQ(dump_json(peaks_json({0.0f, 0.5f, 1.0f, 0.123f, 0.001f, 0.7f})), "[0.0,0.5,1.0,0.123,0.001,0.7]");
}

TEST(Waveform, RealSoundIsComputedOnceThenCached) {
  fennlow::test::TempDir dir;
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const std::string square = (h.state->cache_dir / "square.wav").string();
  const std::string quiet = (h.state->cache_dir / "quiet.wav").string();
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "aevalsrc=if(lt(mod(t*100\\,1)\\,0.5)\\,1\\,-1):s=8000:d=1", square}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "0.5", quiet}));

  Reply loud = h.call("waveform", Json{{"path", square}, {"peaksPerSecond", 50}});
  ASSERT_EQ(loud.kind, Reply::Kind::Value) << dump_json(loud.wire_json());
  EXPECT_EQ(loud.value, Json(std::vector<double>(50, 1.0)));
  const std::string hash = file_fingerprint(square)->hash;
  const auto cached = h.state->cache_dir / "waveforms" / waveform_cache_name(hash, 50);
  EXPECT_EQ(fennlow::test::read_text(cached), dump_json(loud.value));

  Reply silent = h.call("waveform", Json{{"path", quiet}, {"peaksPerSecond", 0}});
  EXPECT_EQ(silent.value, Json(std::vector<double>(1, 0.0)));
  EXPECT_TRUE(std::filesystem::exists(h.state->cache_dir / "waveforms" /
                                      waveform_cache_name(file_fingerprint(quiet)->hash, 1)));

  // The cache is named by content: a copy elsewhere is answered from it, even
  // when what it holds differs from the sound (the cache is trusted).
  fennlow::test::write_text(cached, "[0.5,0.25]");
  const std::string copy = (h.state->cache_dir / "copy.wav").string();
  std::filesystem::copy_file(square, copy);
  UseSidecars fake(fake_sidecars());
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  EXPECT_EQ(dump_json(h.call("waveform", Json{{"path", copy}, {"peaksPerSecond", 50}}).value), "[0.5,0.25]");
  EXPECT_FALSE(std::filesystem::exists(dir / "log")) << "a cache hit runs no ffmpeg";
}

// One ffmpeg run: the time limit grows with the sound the run has decoded
// instead of being sized by the file's length first.
TEST(Waveform, OneRunWithALimitThatGrowsWithTheSound) {
  EXPECT_EQ(waveform_time_limit(0), media_time_limit());
  EXPECT_EQ(waveform_time_limit(4ull * 8000 * 3600), media_time_limit(3600, 40));
  EXPECT_GT(waveform_time_limit(4ull * 8000 * 60), waveform_time_limit(4ull * 8000 * 59));

  fennlow::test::TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "bytes");
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", "64000");  // two seconds of silence at 8000 Hz
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "ffmpeg-runs").string());
  ScopedEnv probes("FAKE_FFPROBE_RUNS", (dir / "ffprobe-runs").string());
  Harness h;
  const auto file = h.state->cache_dir / "a.wav";
  fennlow::test::write_text(file, "RIFF");
  Reply r = h.call("waveform", Json{{"path", file.string()}, {"peaksPerSecond", 10}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
  EXPECT_EQ(r.value.size(), 20u);
  EXPECT_EQ(fennlow::test::read_text(dir / "ffmpeg-runs").find('\n'),
            fennlow::test::read_text(dir / "ffmpeg-runs").size() - 1);
}

TEST(Waveform, DamagedCacheIsComputedAgain) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "bytes");
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", "32000");  // a second of silence at 8000 Hz
  Harness h;
  const auto file = h.state->cache_dir / "a.wav";
  fennlow::test::write_text(file, "RIFF");
  const auto cached = h.state->cache_dir / "waveforms" / waveform_cache_name(file_fingerprint(file)->hash, 200);
  for (const char* damaged : {"[0.1,", "{\"peaks\":[]}", "[0.1,\"x\"]", ""}) {
    fennlow::test::write_text(cached, damaged);
    Reply r = h.call("waveform", Json{{"path", file.string()}, {"peaksPerSecond", 1000}});
    ASSERT_EQ(r.value.size(), 200u) << damaged;
    EXPECT_EQ(fennlow::test::read_text(cached), dump_json(r.value));
  }
}

TEST(Waveform, Failures) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const std::string video = (h.state->cache_dir / "mute.mp4").string();
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=32x32:d=0.2", "-c:v", "libx264", video}));
  EXPECT_EQ(user_message(h.call("waveform", Json{{"path", video}, {"peaksPerSecond", 50}}).error),
            "The video engine stopped: couldn't read the sound");
  EXPECT_EQ(h.call("waveform", Json{{"path", "/etc/hostname"}, {"peaksPerSecond", 50}}).error,
            AppError::path_not_allowed());

  fennlow::test::TempDir empty;
  UseSidecars missing(empty.path());
  fennlow::test::write_text(h.state->cache_dir / "b.wav", "RIFF");
  EXPECT_EQ(
      user_message(
          h.call("waveform", Json{{"path", (h.state->cache_dir / "b.wav").string()}, {"peaksPerSecond", 50}}).error),
      "The video engine is missing. Reinstall Fennlow.");
}

// A click 1 s into a file's sound, where the sound starts 0.3 s after the picture or 0.4 s
// before it, and in files of sound alone: its peak lies at the source time the viewer plays it
// at, counted from the first picture (a sound file's start), as clips' in and out points and
// the page's reading of the peaks count.
TEST(Waveform, PeaksLieWhereTheSoundIsHeard) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  constexpr uint32_t kRate = 50;
  const std::string click = "aevalsrc='if(between(t,1,1.01),0.8,0)':s=48000:d=2.2";
  const struct {
    std::string name;
    std::string picture_at, sound_at;
    double click;  // seconds from the first picture
  } starts[] = {
      {"late", "0", "0.3", 1.3},
      {"first", "0.4", "0", 0.6},
  };
  struct Case {
    std::string file;
    std::vector<std::string> args;
    double click;
    double length;  // of what the peaks cover, from the first picture
  };
  std::vector<Case> cases;
  for (const auto& c : fennlow::test::apart_containers()) {
    for (const auto& s : starts) {
      const std::string file = (h.state->cache_dir / ("sound_" + s.name + "." + c.ext)).string();
      Case k{file, fennlow::test::click_video_args(c, s.picture_at, s.sound_at, file), s.click,
             s.name == "late" ? 2.5 : 1.8};
      cases.push_back(std::move(k));
    }
  }
  // Sound alone counts from its own start, as it always has.
  for (const auto& [ext, codec] : std::vector<std::pair<std::string, std::string>>{
           {"wav", "pcm_s16le"}, {"mp3", "libmp3lame"}, {"m4a", "aac"}, {"ogg", "libvorbis"}, {"flac", "flac"}}) {
    const std::string file = (h.state->cache_dir / ("click." + ext)).string();
    cases.push_back({file, {"-f", "lavfi", "-i", click, "-c:a", codec, file}, 1.0, 2.2});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(make_media(c.args));
    Reply r = h.call("waveform", Json{{"path", c.file}, {"peaksPerSecond", kRate}});
    ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
    std::optional<size_t> loud;
    for (size_t i = 0; i < r.value.size() && !loud; ++i) {
      if (r.value[i].get<double>() > 0.3) loud = i;
    }
    ASSERT_TRUE(loud.has_value());
    // Within one peak's bucket of where the click begins.
    EXPECT_NEAR(static_cast<double>(*loud), c.click * kRate, 1.0);
    // Nothing counted before the first picture, nothing lost after it.
    EXPECT_NEAR(static_cast<double>(r.value.size()), c.length * kRate, 0.05 * kRate);
  }
}

// Peaks cached by an earlier count (named without this count's version) are never answered:
// the file's peaks are computed again, kept under the new name, and the old ones let go.
TEST(Waveform, PeaksOfAnEarlierCountAreNotReused) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const std::string file = (h.state->cache_dir / "tone.wav").string();
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", file}));
  const std::string hash = file_fingerprint(file)->hash;
  const auto folder = h.state->cache_dir / "waveforms";
  EXPECT_NE(waveform_cache_name(hash, 50), waveform_cache_name(hash, 50, kWaveformVersion - 1));
  const auto old = folder / waveform_cache_name(hash, 50, kWaveformVersion - 1);
  fennlow::test::write_text(old, "[0.5,0.25]");

  Reply r = h.call("waveform", Json{{"path", file}, {"peaksPerSecond", 50}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
  EXPECT_EQ(r.value.size(), 50u);
  EXPECT_EQ(fennlow::test::read_text(folder / waveform_cache_name(hash, 50)), dump_json(r.value));
  EXPECT_FALSE(std::filesystem::exists(old));
}

// A file of sound alone needs no probe before its peaks (its peaks count from its own start);
// a file that may hold a picture is probed, for where the picture starts.
TEST(Waveform, OnlyAFileThatMayHoldAPictureIsProbedFirst) {
  LoggedProbes sidecars;
  const auto probes = sidecars.log();
  UseSidecars use(sidecars.folder());
  Harness h;
  const std::string tone = "sine=f=440:sample_rate=44100:d=1";
  const std::string picture = "testsrc=size=64x48:rate=25:d=1";
  const struct {
    std::string name;
    std::vector<std::string> args;
    bool probed;
  } cases[] = {
      {"a.wav", {"-f", "lavfi", "-i", tone}, false},
      {"a.mp3", {"-f", "lavfi", "-i", tone, "-c:a", "libmp3lame"}, false},
      {"a.flac", {"-f", "lavfi", "-i", tone}, false},
      {"a.ogg", {"-f", "lavfi", "-i", tone, "-c:a", "libvorbis"}, false},
      {"a.opus", {"-f", "lavfi", "-i", tone}, false},
      {"a.m4a", {"-f", "lavfi", "-i", tone, "-c:a", "aac"}, false},
      {"a.mp4", {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-c:a", "aac"}, true},
      {"a.mkv", {"-f", "lavfi", "-i", tone, "-c:a", "libopus"}, true},
      {"a.ogv",
       {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "libtheora", "-c:a", "libvorbis"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (h.state->cache_dir / c.name).string();
    auto args = c.args;
    args.push_back(file);
    ASSERT_TRUE(make_media(args));
    std::filesystem::remove(probes);
    Reply r = h.call("waveform", Json{{"path", file}, {"peaksPerSecond", 50}});
    ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
    EXPECT_NEAR(static_cast<double>(r.value.size()), 50, 3);
    EXPECT_EQ(std::filesystem::exists(probes), c.probed);
  }
}

// An import keeps its record for the waveform that follows it: an imported video's peaks need no
// probe of their own. A file put in its place after the import is another file: it is probed,
// and its peaks are its own.
TEST(Waveform, AnImportedFileIsNotProbedAgain) {
  LoggedProbes sidecars;
  UseSidecars use(sidecars.folder());
  fennlow::test::BasicHarness<fennlow::test::EventRecorder> h;
  const auto clip = [](double seconds, const std::filesystem::path& out) {
    const std::string d = std::to_string(seconds);
    return make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:d=" + d, "-f", "lavfi", "-i",
                       "sine=f=440:sample_rate=44100:d=" + d, "-c:v", "libx264", "-c:a", "aac", out.string()});
  };
  const auto file = h.state->cache_dir / "clip.mp4";
  ASSERT_TRUE(clip(1, file));
  Reply imported = h.call("import_media", Json{{"batch", "b"}, {"paths", Json::array({file.string()})}});
  ASSERT_EQ(imported.kind, Reply::Kind::Value) << dump_json(imported.wire_json());
  ASSERT_TRUE(imported.value[0].contains("ok")) << dump_json(imported.value);
  h.shell.wait_for("media-poster", 1);  // nothing of the import runs beside what follows
  EXPECT_EQ(sidecars.runs(), 1u);

  Reply r = h.call("waveform", Json{{"path", file.string()}, {"peaksPerSecond", 50}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
  EXPECT_NEAR(static_cast<double>(r.value.size()), 50, 3);
  EXPECT_EQ(sidecars.runs(), 1u) << "the import's record answers";

  const auto longer = h.state->cache_dir / "longer.mp4";
  ASSERT_TRUE(clip(2, longer));
  std::filesystem::rename(longer, file);
  r = h.call("waveform", Json{{"path", file.string()}, {"peaksPerSecond", 50}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
  EXPECT_NEAR(static_cast<double>(r.value.size()), 100, 3);
  EXPECT_EQ(sidecars.runs(), 2u) << "the file put in its place is probed";
}
