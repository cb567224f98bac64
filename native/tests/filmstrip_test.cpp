#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <sstream>

#include "base/base64.h"
#include "core/sidecar.h"
#include "media/filmstrip.h"
#include "media/probe.h"
#include "tests/harness.h"
#include "tests/logged_sidecars.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::Harness;
using fennlow::test::kGuard;
using fennlow::test::LoggedSidecars;
using fennlow::test::make_media;
using fennlow::test::read_text;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;
using fennlow::test::with_guard;
using fennlow::test::write_text;

namespace fs = std::filesystem;

namespace {

Json strip_args(const fs::path& path, uint32_t count, uint32_t height) {
  return Json{{"path", path.string()}, {"count", count}, {"height", height}};
}

std::string fake_video(const char* codec, double seconds) {
  return R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":")" + std::to_string(seconds) +
         R"("},"streams":[{"codec_type":"video","codec_name":")" + codec +
         R"(","width":64,"height":36,"avg_frame_rate":"25/1"}]})";
}

ProbeRecord record(const char* kind, double duration, std::optional<std::string> codec, uint32_t width = 1920,
                   uint32_t height = 1080, uint32_t fps = 30) {
  ProbeRecord r;
  r.kind = kind;
  r.duration = duration;
  r.codec = std::move(codec);
  r.width = width;
  r.height = height;
  r.fps = FrameRate{fps, 1};
  return r;
}

// The brightness of each flat frame picture, 0 to 255 (-1 where unread), as ffmpeg
// reads it back. One run for all of them: each ffmpeg start costs more than the reading.
std::vector<int> brightness(const std::vector<fs::path>& pictures, const fs::path& scratch) {
  std::vector<std::string> args;
  for (const auto& picture : pictures) args.insert(args.end(), {"-i", picture.string()});
  std::vector<fs::path> raws;
  for (size_t i = 0; i < pictures.size(); ++i) {
    raws.push_back(scratch / (std::to_string(i) + ".gray"));
    args.insert(args.end(), {"-map", std::to_string(i) + ":v", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray",
                             raws.back().string()});
  }
  std::vector<int> lit(pictures.size(), -1);
  if (!make_media(args)) return lit;
  for (size_t i = 0; i < raws.size(); ++i) {
    // The pictures are flat: the first pixel speaks for all.
    const std::string bytes = read_text(raws[i]);
    if (!bytes.empty()) lit[i] = static_cast<unsigned char>(bytes[0]);
  }
  return lit;
}

std::vector<std::string> log_lines(const fs::path& log) {
  std::vector<std::string> lines;
  if (!fs::exists(log)) return lines;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t count_with(const std::vector<std::string>& lines, const std::string& text) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string message_of(const Reply& r) { return r.is_error() ? user_message(r.error) : dump_json(r.value); }

}  // namespace

TEST(Filmstrip, CountHeightAndNames) {
  for (auto [asked, count] : {std::pair{0u, 1u}, {1u, 1u}, {60u, 60u}, {120u, 120u}, {121u, 120u}, {500u, 120u}}) {
    EXPECT_EQ(strip_count(asked), count) << asked;
  }
  for (auto [asked, height] : {std::pair{0u, 24u}, {10u, 24u}, {24u, 24u}, {108u, 108u}, {360u, 360u}, {720u, 360u}}) {
    EXPECT_EQ(strip_height(asked), height) << asked;
  }
  const std::string hash(64, 'c');
  const StripPaths strip = strip_paths("/cache", hash, 24, 120);
  EXPECT_EQ(strip.folder, fs::path("/cache/filmstrips") / (hash + "-24-120-v3"));
  EXPECT_EQ(strip_paths("/cache", hash, 24, 120, 2).folder, fs::path("/cache/filmstrips") / (hash + "-24-120-v2"));
  EXPECT_EQ(strip_paths("/cache", hash, 24, 120, 1).folder, fs::path("/cache/filmstrips") / (hash + "-24-120"));
  ASSERT_EQ(strip.frames.size(), 120u);
  EXPECT_EQ(strip.frames[0], strip.folder / "000.jpg");
  EXPECT_EQ(strip.frames[7], strip.folder / "007.jpg");
  EXPECT_EQ(strip.frames[119], strip.folder / "119.jpg");
}

TEST(Filmstrip, FilterAndSeekTexts) {
  // Output frame k: the frame on screen at 1.25 + 2.5 k s, the last picture held 2.5 s past its end.
  EXPECT_EQ(on_screen_filter(1.25, 2.5, 2.5),
            "tpad=stop_mode=clone:stop_duration=2.500,setpts=PTS+(1.249000)/TB,fps=0.400000:start_time=0:round=down");
  // Counted from a first picture at 3.4 s of the file's own timestamps, or at -2.3 s (a wrapped clock).
  EXPECT_EQ(on_screen_filter(3.4 + 7.0 / 6, 7.0 / 3, 0),
            "tpad=stop_mode=clone:stop_duration=0.000,setpts=PTS+(-2.234333)/TB,fps=0.428571:start_time=0:round=down");
  EXPECT_EQ(on_screen_filter(-2.3, 1, 1),
            "tpad=stop_mode=clone:stop_duration=1.000,setpts=PTS+(3.299000)/TB,fps=1.000000:start_time=0:round=down");
  EXPECT_EQ(per_frame_filter(96), "scale=-2:96:flags=bilinear");
  ProbeRecord three = record("video", 3, "h264");
  EXPECT_EQ(every_frame_filter(three, 10, 220), on_screen_filter(0.15, 0.3, 0.3) + ",scale=-2:220:flags=bilinear");
  // A picture that stops at 1 s of 3: held for the 2 s after it.
  three.picture_end = 1;
  three.start_time = 3.4;
  three.video_start = 3.4;
  EXPECT_EQ(every_frame_filter(three, 10, 220), on_screen_filter(3.55, 0.3, 2.3) + ",scale=-2:220:flags=bilinear");
  EXPECT_EQ(shown_time(three, 0, 10), 0.15);
  EXPECT_NEAR(shown_time(three, 9, 10), 1 - 1 / 60.0, 1e-9) << "past the picture: within its last frame";
  // A seek counts from the file's start time, a second before the tile (or its key frame): 0.4 s
  // before a first picture, the seeks are that much later.
  ProbeRecord ten = record("video", 10, "prores");
  std::vector<std::string> seeks;
  for (uint32_t i = 0; i < 4; ++i) seeks.push_back(frame_seek_text(ten, i, 4));
  EXPECT_EQ(seeks, (std::vector<std::string>{"0.250", "2.750", "5.250", "7.750"}));
  ten.start_time = 1.0;
  ten.video_start = 1.4;
  EXPECT_EQ(frame_seek_text(ten, 1, 4), "3.150");
  EXPECT_EQ(frame_seek_text(ten, 1, 4, 3.0), "2.400");
  EXPECT_EQ(frame_seek_text(ten, 0, 4, 0.0), "0.000");

  const StripPaths strip = strip_paths("/c", std::string(64, 'a'), 36, 2);
  EXPECT_EQ(single_run_args("/in/a.mp4", 3.4), with_guard({"-v",
                                                           "error",
                                                           "-y",
                                                           "-hwaccel",
                                                           "auto",
                                                           "-skip_frame",
                                                           "nokey",
                                                           "-copyts",
                                                           kGuard,
                                                           "-i",
                                                           "/in/a.mp4",
                                                           "-map",
                                                           "0:V:0",
                                                           "-an",
                                                           "-vf",
                                                           "setpts=PTS-(3.400000)/TB,scale=2:2",
                                                           "-enc_time_base",
                                                           "-1",
                                                           "-f",
                                                           "framecrc",
                                                           "pipe:1"}));
  EXPECT_EQ(every_frame_args("/in/a.mp4", strip, record("video", 3, "h264"), 36),
            with_guard({"-v",
                        "error",
                        "-y",
                        "-hwaccel",
                        "auto",
                        "-copyts",
                        kGuard,
                        "-i",
                        "/in/a.mp4",
                        "-an",
                        "-vf",
                        every_frame_filter(record("video", 3, "h264"), 2, 36),
                        "-fps_mode",
                        "passthrough",
                        "-frames:v",
                        "2",
                        "-q:v",
                        "5",
                        "-start_number",
                        "0",
                        (strip.folder / "%03d.jpg").string()}));
  EXPECT_EQ(frame_run_args("/in/a.mp4", record("video", 10, "prores"), strip, 1, 36),
            with_guard({"-v", "error", "-y", "-ss", "6.500", "-copyts", kGuard, "-i", "/in/a.mp4", "-frames:v", "1",
                        "-vf", on_screen_filter(7.5, 1, 1) + ",scale=-2:36:flags=bilinear", "-q:v", "5", "-update", "1",
                        strip.frames[1].string()}));
  ProbeRecord late = record("video", 10, "h264");
  late.start_time = 1.4;
  late.video_start = 1.8;
  EXPECT_EQ(frame_run_args("/in/a.ts", late, strip, 1, 36)[4], "6.900");
  // From a key frame (at 6 s), decoded from a second before it to the tile's own time.
  EXPECT_EQ(frame_run_args("/in/a.ts", late, strip, 1, 36, 6.0),
            with_guard({"-v", "error", "-y", "-ss", "5.400", "-copyts", kGuard, "-i", "/in/a.ts", "-frames:v", "1",
                        "-vf", on_screen_filter(9.3, 1, 1) + ",scale=-2:36:flags=bilinear", "-q:v", "5", "-update", "1",
                        strip.frames[1].string()}));
  // Pictures, and files without a duration, give their first picture every time.
  for (const auto& r : {record("image", 0, "png"), record("video", 0, "h264")}) {
    EXPECT_EQ(frame_run_args("/in/a.png", r, strip, 1, 36),
              with_guard({"-v", "error", "-y", kGuard, "-i", "/in/a.png", "-frames:v", "1", "-vf",
                          "scale=-2:36:flags=bilinear", "-q:v", "5", "-update", "1", strip.frames[1].string()}));
  }
}

TEST(Filmstrip, MethodFollowsKindDurationAndCodec) {
  const struct {
    ProbeRecord r;
    uint32_t count;
    StripMethod method;
  } cases[] = {
      {record("video", 10, "h264"), 4, StripMethod::SingleRun},
      {record("video", 1800, "hevc"), 60, StripMethod::SingleRun},
      {record("video", 10, std::nullopt), 4, StripMethod::SingleRun},
      {record("audio", 10, "mp3"), 4, StripMethod::SingleRun},
      {record("audio", 3, "mp3"), 10, StripMethod::SingleRun},
      {record("video", 1800.001, "h264"), 60, StripMethod::PerFrame},
      {record("video", 7200, "h264"), 60, StripMethod::PerFrame},
      {record("video", 0, "h264"), 10, StripMethod::PerFrame},
      {record("image", 0, "png"), 1, StripMethod::PerFrame},
      {record("video", 10, "prores"), 4, StripMethod::PerFrame},
      {record("video", 3, "prores"), 10, StripMethod::PerFrame},
      {record("video", 10, "mjpeg"), 4, StripMethod::PerFrame},
      // Fewer key frames than frames asked: every frame decoded, within the pixel budget.
      {record("video", 3, "h264"), 10, StripMethod::EveryFrame},
      {record("video", 19.9, "h264", 1920, 1080, 60), 10, StripMethod::EveryFrame},
      {record("video", 20, "h264"), 10, StripMethod::SingleRun},
      {record("video", 1, "h264"), 4, StripMethod::EveryFrame},
      {record("video", 1, "h264"), 0, StripMethod::EveryFrame},
      {record("video", 5, "hevc", 3840, 2160, 60), 10, StripMethod::EveryFrame},
      {record("video", 6, "hevc", 3840, 2160, 60), 10, StripMethod::SingleRun},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_method(c.r, c.count), c.method) << c.r.kind << " " << c.r.duration << " " << c.count;
  }
  for (const char* codec : {"png", "ffv1", "cfhd", "v210", "dnxhd", "mjpeg", "qtrle", "prores", "rawvideo"}) {
    EXPECT_TRUE(is_intra_only_codec(std::string(codec))) << codec;
  }
  for (const auto& codec : {std::optional<std::string>("h264"), std::optional<std::string>("ProRes"),
                            std::optional<std::string>("prores_ks"), std::optional<std::string>()}) {
    EXPECT_FALSE(is_intra_only_codec(codec));
  }
}

TEST(Filmstrip, PictureGivesItsFramesRunByRun) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  const fs::path picture = h.state->cache_dir / "still.png";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=c=blue:s=64x36", "-frames:v", "1", picture.string()}));

  Reply r = h.call("filmstrip", strip_args(picture, 3, 10));
  ASSERT_EQ(r.kind, Reply::Kind::Value) << message_of(r);
  const StripPaths strip = strip_paths(h.state->cache_dir, file_fingerprint(picture)->hash, 24, 3);
  ASSERT_EQ(r.value.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.value[i], strip.frames[i].string());
    auto frame = run_ffprobe(strip.frames[i], h.runtime);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame->height, 24u);
  }
  const auto runs = logged.runs();
  EXPECT_EQ(runs.size(), 3u);
  EXPECT_EQ(count_with(runs, "-ss "), 0u);
  EXPECT_EQ(count_with(runs, "-skip_frame"), 0u);

  // One frame of 0 asked; 720 lines come out as 360.
  Reply one = h.call("filmstrip", strip_args(picture, 0, 720));
  const auto single = strip_paths(h.state->cache_dir, file_fingerprint(picture)->hash, 360, 1);
  EXPECT_EQ(one.value, Json::array({single.frames[0].string()}));
}

TEST(Filmstrip, ShortVideoInOneRunThenFromTheCache) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  const fs::path clip = h.state->cache_dir / "clip.mp4";
  // Key frames five times a second: a single one would give the fps filter nothing to space out.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1", "-c:v", "libx264", "-g", "5", "-pix_fmt",
                          "yuv420p", clip.string()}));
  auto probed = run_ffprobe(clip, h.runtime);
  ASSERT_TRUE(probed.ok());

  Reply r = h.call("filmstrip", strip_args(clip, 4, 36));
  ASSERT_EQ(r.kind, Reply::Kind::Value) << message_of(r);
  const StripPaths strip = strip_paths(h.state->cache_dir, probed->hash, 36, 4);
  ASSERT_EQ(r.value.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.value[i], strip.frames[i].string());
    EXPECT_TRUE(fs::exists(strip.frames[i]));
  }
  auto runs = logged.runs();
  ASSERT_EQ(runs.size(), 1u);
  // One second has fewer key frames than frames asked: every frame is decoded.
  EXPECT_EQ(runs[0].find("-skip_frame"), std::string::npos);
  EXPECT_NE(runs[0].find(every_frame_filter(*probed, 4, 36)), std::string::npos);

  // Asked again: the same frames, no ffmpeg. Another count is another strip.
  EXPECT_EQ(h.call("filmstrip", strip_args(clip, 4, 36)).value, r.value);
  EXPECT_EQ(logged.runs().size(), 1u);
  Reply two = h.call("filmstrip", strip_args(clip, 2, 36));
  EXPECT_EQ(two.value[0], strip_paths(h.state->cache_dir, probed->hash, 36, 2).frames[0].string());
  EXPECT_EQ(logged.runs().size(), 2u);

  // The pictures themselves, in order, from the same strip: still no ffmpeg.
  Json args = strip_args(clip, 4, 36);
  args["pictures"] = true;
  Reply pictures = h.call("filmstrip", args);
  ASSERT_EQ(pictures.kind, Reply::Kind::Value) << message_of(pictures);
  ASSERT_EQ(pictures.value.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pictures.value[i], "data:image/jpeg;base64," + base64_encode(read_text(strip.frames[i])));
  }
  EXPECT_EQ(logged.runs().size(), 2u);
}

// Asked for pictures first, a strip is made as for paths and answered from its files.
TEST(Filmstrip, PicturesOfAStripMadeNow) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  const fs::path clip = h.state->cache_dir / "clip.mp4";
  ASSERT_TRUE(make_media(
      {"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()}));
  Json args = strip_args(clip, 3, 24);
  args["pictures"] = true;
  Reply r = h.call("filmstrip", args);
  ASSERT_EQ(r.kind, Reply::Kind::Value) << message_of(r);
  const StripPaths strip = strip_paths(h.state->cache_dir, file_fingerprint(clip)->hash, 24, 3);
  ASSERT_EQ(r.value.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string bytes = read_text(strip.frames[i]);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");  // a JPEG
    EXPECT_EQ(r.value[i], "data:image/jpeg;base64," + base64_encode(bytes));
  }
  EXPECT_EQ(logged.runs().size(), 1u);
  // Asked for paths after: the same strip's files.
  EXPECT_EQ(h.call("filmstrip", strip_args(clip, 3, 24)).value[2], strip.frames[2].string());
  EXPECT_EQ(logged.runs().size(), 1u);
}

// A 3 s clip of one key frame (what a short export is) gets ten different
// frames in one run, each the frame on screen at the middle of its tenth;
// a longer clip with a key frame a second keeps the pass over key frames.
TEST(Filmstrip, ShortClipOfOneKeyFrameGivesItsTenFramesInOneRun) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  TempDir scratch;
  const fs::path clip = h.state->cache_dir / "three.mp4";
  // Frame k is lit 16 + 2k: the picture tells which frame it is.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "nullsrc=s=64x36:r=25:d=3,geq=lum='16+2*N':cb=128:cr=128", "-c:v",
                          "libx264", "-g", "1000", "-pix_fmt", "yuv420p", clip.string()}));
  auto probed = run_ffprobe(clip, h.runtime);
  ASSERT_TRUE(probed.ok());
  ASSERT_EQ(strip_method(*probed, 10), StripMethod::EveryFrame);

  Reply r = h.call("filmstrip", strip_args(clip, 10, 220));
  ASSERT_EQ(r.value.size(), 10u) << message_of(r);
  const auto runs = logged.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].find("-skip_frame"), std::string::npos);
  std::vector<fs::path> pictures;
  for (const auto& picture : r.value) pictures.emplace_back(picture.get<std::string>());
  const std::vector<int> lits = brightness(pictures, scratch.path());
  for (size_t i = 0; i < 10; ++i) {
    // The frame on screen at (i + 0.5) × 0.3 s: frame floor(25 × that).
    const int expected = static_cast<int>(std::floor(25 * (i + 0.5) * 0.3 + 1e-9));
    const int lit = lits[i];
    ASSERT_GE(lit, 0) << i;
    // Back from the picture's full range to the clip's steps of 2 from 16.
    const double frame = (lit * 219.0 / 255.0) / 2.0;
    EXPECT_NEAR(frame, expected, 1.0) << "frame " << i << " lit " << lit;
  }

  const fs::path longer = h.state->cache_dir / "thirty.mp4";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=30", "-c:v", "libx264", "-g", "25", "-pix_fmt",
                          "yuv420p", longer.string()}));
  Reply strip = h.call("filmstrip", strip_args(longer, 10, 220));
  ASSERT_EQ(strip.value.size(), 10u) << message_of(strip);
  ASSERT_EQ(logged.runs().size(), 12u) << "the key frames listed, then a run a tile";
  EXPECT_NE(logged.runs()[1].find("-skip_frame nokey"), std::string::npos);
  for (const auto& frame : strip.value) EXPECT_TRUE(fs::exists(frame.get<std::string>())) << frame;
}

TEST(Filmstrip, IntraOnlyVideoIsSoughtFrameByFrame) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  const fs::path clip = h.state->cache_dir / "clip.avi";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1", "-c:v", "mjpeg", clip.string()}));
  auto probed = run_ffprobe(clip, h.runtime);
  ASSERT_TRUE(probed.ok());
  ASSERT_EQ(probed->codec, "mjpeg");
  ASSERT_EQ(probed->kind, "video");

  Reply r = h.call("filmstrip", strip_args(clip, 4, 24));
  ASSERT_EQ(r.kind, Reply::Kind::Value) << message_of(r);
  for (const auto& frame : r.value) EXPECT_TRUE(fs::exists(frame.get<std::string>()));
  const auto runs = logged.runs();
  EXPECT_EQ(runs.size(), 4u);
  EXPECT_EQ(count_with(runs, "-skip_frame"), 0u);
  // A second before tiles within the first second: from the start.
  EXPECT_EQ(count_with(runs, "-ss 0.000 -copyts "), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    const double t = tile_time(i, probed->duration, 4);
    EXPECT_EQ(count_with(runs, on_screen_filter(t, 1, 1) + ","), 1u) << i;
  }
}

TEST(Filmstrip, KeyFrameTimesAndTheTilesPastTheLast) {
  const std::string listing =
      "#software: Lavf59.27.100\n#tb 0: 1/90000\n#media_type 0: video\n#codec_id 0: rawvideo\n"
      "0,     162480,     162480,     3600,        6, 0x02a00140\n"
      "0,     342480,     342480,     3600,        6, 0x048801b0\n"
      "0,     522480,     522480,     3600,        6, 0x045201aa\n";
  const std::vector<double> keys = key_frame_times(listing);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_NEAR(keys[0], 1.805333, 1e-6);
  EXPECT_NEAR(keys[2], 5.805333, 1e-6);
  EXPECT_EQ(key_frame_times("#tb 0: 1/1000\n"), std::vector<double>{});
  EXPECT_EQ(key_frame_times("0, 1, 1, 1, 6, 0x0\n"), std::vector<double>{}) << "no time base";
  EXPECT_EQ(key_frame_times("#tb 0: 1/25\n0, 26, 26, 1, 6, 0x0\n0, 10, 10, 1, 6, 0x0\nnot a frame\n"),
            (std::vector<double>{10 / 25.0, 26 / 25.0}));
  // Each tile is read from the last key frame at or before it (a millisecond's grace); before
  // the first, from the first.
  const std::vector<double> at{0, 3.0, 7.0};
  EXPECT_EQ(key_frame_before(at, 1), 0);
  EXPECT_EQ(key_frame_before(at, 5), 3.0);
  EXPECT_EQ(key_frame_before(at, 6.9995), 7.0) << "within a millisecond of a key frame";
  EXPECT_EQ(key_frame_before(at, 6.998), 3.0);
  EXPECT_EQ(key_frame_before(at, 9.5), 7.0);
  EXPECT_EQ(key_frame_before({2.0}, 1), 2.0);
}

// Between sparse key frames, each tile is decoded from the key frame before it: one run lists
// them, then a run a tile seeks a second before its key frame.
TEST(Filmstrip, TilesAreReadFromTheKeyFrameBeforeThem) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  const fs::path clip = h.state->cache_dir / "keys-every-100.mp4";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", fennlow::test::coded_frames_source("10", "30"), "-c:v", "libx264", "-g",
                          "100", "-keyint_min", "100", "-sc_threshold", "0", "-pix_fmt", "yuv420p", clip.string()}));
  auto probed = run_ffprobe(clip, h.runtime);
  ASSERT_TRUE(probed.ok());
  ASSERT_EQ(strip_method(*probed, 5), StripMethod::SingleRun);

  Reply r = h.call("filmstrip", strip_args(clip, 5, 36));
  ASSERT_EQ(r.value.size(), 5u) << message_of(r);
  const auto runs = logged.runs();
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_NE(runs[0].find("-skip_frame nokey"), std::string::npos);
  // Key frames at 0, 3.333 and 6.667 s; tiles at 1, 3, 5, 7 and 9 s.
  std::vector<std::string> seeks;
  for (size_t i = 1; i < runs.size(); ++i) seeks.push_back(runs[i].substr(runs[i].find("-ss ") + 4, 5));
  std::sort(seeks.begin(), seeks.end());
  EXPECT_EQ(seeks, (std::vector<std::string>{"0.000", "0.000", "2.333", "5.667", "5.667"}));
}

// A strip of an earlier generation is never answered for this one, and goes when this one is made.
TEST(Filmstrip, StripsOfAnEarlierGenerationAreNotReused) {
  TempDir dir;
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", fake_video("h264", 10));
  ScopedEnv mode("FAKE_FFMPEG_MODE", "frames");
  ScopedEnv frames("FAKE_FFMPEG_FRAMES", "4");
  Harness h;
  const fs::path clip = h.state->cache_dir / "ten.mp4";
  write_text(clip, "ten seconds of H.264");
  const std::string hash = file_fingerprint(clip)->hash;
  std::vector<StripPaths> olds;
  for (uint32_t g = 1; g < kStripGeneration; ++g) {
    olds.push_back(strip_paths(h.state->cache_dir, hash, 108, 4, g));
    fs::create_directories(olds.back().folder);
    for (const auto& frame : olds.back().frames) write_text(frame, "taken at another time");
  }
  ASSERT_EQ(olds.size(), 2u) << "the strips of key frames in place of tiles' frames are of the last generation";

  Reply r = h.call("filmstrip", strip_args(clip, 4, 108));
  ASSERT_EQ(r.value.size(), 4u) << message_of(r);
  const StripPaths strip = strip_paths(h.state->cache_dir, hash, 108, 4);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.value[i], strip.frames[i].string());
    // No key frames listed: each frame is the run that sought it.
    EXPECT_NE(read_text(strip.frames[i]).find("-ss "), std::string::npos) << i;
  }
  for (const auto& old : olds) EXPECT_FALSE(fs::exists(old.folder));
}

TEST(Filmstrip, SingleRunWithoutFramesFallsBackToFrameRuns) {
  TempDir dir;
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", fake_video("h264", 10));
  ScopedEnv mode("FAKE_FFMPEG_MODE", "frames");
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  Harness h;
  const fs::path clip = h.state->cache_dir / "ten.mp4";
  write_text(clip, "key frames nowhere");

  Reply r = h.call("filmstrip", strip_args(clip, 4, 108));
  ASSERT_EQ(r.value.size(), 4u) << message_of(r);
  EXPECT_EQ(log_lines(dir / "log").size(), 5u);
  // Each frame is the run that sought it.
  EXPECT_NE(read_text(r.value[1].get<std::string>()).find("-ss 2.750 "), std::string::npos);
  EXPECT_NE(read_text(r.value[3].get<std::string>()).find("-ss 7.750 "), std::string::npos);
}

TEST(Filmstrip, FrameRunFailureRemovesTheStrip) {
  TempDir dir;
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", fake_video("prores", 10));
  ScopedEnv mode("FAKE_FFMPEG_MODE", "frames");
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  Harness h;
  const fs::path clip = h.state->cache_dir / "master.mov";
  write_text(clip, "ten seconds of ProRes");

  Reply made = h.call("filmstrip", strip_args(clip, 4, 96));
  ASSERT_EQ(made.value.size(), 4u) << message_of(made);
  auto runs = log_lines(dir / "log");
  std::vector<std::string> seeks;
  for (const auto& run : runs) seeks.push_back(run.substr(run.find("-ss ") + 4, 5));
  std::sort(seeks.begin(), seeks.end());
  EXPECT_EQ(seeks, (std::vector<std::string>{"0.250", "2.750", "5.250", "7.750"}));
  EXPECT_EQ(count_with(runs, "-skip_frame"), 0u);

  // Frames 1 and 2 fail: every run completes, the first failure in index order is the answer.
  ScopedEnv fail("FAKE_FFMPEG_FAIL_ON", "-ss [25]\\.[0-9]+");
  Reply failed = h.call("filmstrip", strip_args(clip, 4, 200));
  EXPECT_EQ(message_of(failed), "The video engine stopped: can't decode at -ss 2.750");
  EXPECT_EQ(log_lines(dir / "log").size(), 8u);
  const std::string hash = file_fingerprint(clip)->hash;
  EXPECT_FALSE(fs::exists(strip_paths(h.state->cache_dir, hash, 200, 4).folder));
  EXPECT_TRUE(fs::exists(strip_paths(h.state->cache_dir, hash, 96, 4).folder)) << "other strips stay";
}

TEST(Filmstrip, NoFramesIsAFailureWithoutAStrip) {
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", fake_video("h264", 10));
  ScopedEnv mode("FAKE_FFMPEG_MODE", "silence");
  Harness h;
  const fs::path clip = h.state->cache_dir / "ten.mp4";
  write_text(clip, "nothing decodes");
  EXPECT_EQ(message_of(h.call("filmstrip", strip_args(clip, 3, 108))), "The video engine stopped: no frames came out");
  EXPECT_FALSE(fs::exists(strip_paths(h.state->cache_dir, file_fingerprint(clip)->hash, 108, 3).folder));
}

TEST(Filmstrip, DamagedVideoFailsAndLeavesNoStrip) {
  UseSidecars real(fennlow::test::real_sidecars());
  Harness h;
  const fs::path clip = h.state->cache_dir / "damaged.mp4";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          "-movflags", "+faststart", clip.string()}));
  // The header stays readable; the pictures after it become zeros.
  std::string bytes = read_text(clip);
  const size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  std::fill(bytes.begin() + static_cast<long>(mdat) + 4, bytes.end(), '\0');
  write_text(clip, bytes);
  ASSERT_TRUE(run_ffprobe(clip, h.runtime).ok());

  Reply r = h.call("filmstrip", strip_args(clip, 4, 24));
  ASSERT_TRUE(r.is_error()) << dump_json(r.value);
  EXPECT_EQ(r.error.kind, ErrorKind::Ffmpeg) << message_of(r);
  EXPECT_FALSE(fs::exists(strip_paths(h.state->cache_dir, file_fingerprint(clip)->hash, 24, 4).folder));
}

TEST(Filmstrip, SimultaneousRequestsMakeOneStrip) {
  TempDir dir;
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", fake_video("h264", 10));
  ScopedEnv mode("FAKE_FFMPEG_MODE", "frames");
  ScopedEnv frames("FAKE_FFMPEG_FRAMES", "4");
  ScopedEnv slow("FAKE_FFMPEG_SLEEP", "0.3");
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  Harness h;
  const fs::path clip = h.state->cache_dir / "ten.mp4";
  write_text(clip, "wanted twice");

  auto first = std::async(std::launch::async, [&] { return h.call("filmstrip", strip_args(clip, 4, 108)); });
  auto second = std::async(std::launch::async, [&] { return h.call("filmstrip", strip_args(clip, 4, 108)); });
  const Reply a = first.get();
  const Reply b = second.get();
  ASSERT_EQ(a.value.size(), 4u) << message_of(a);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(log_lines(dir / "log").size(), 5u) << "one strip's runs: the key frames listed, then a run a tile";
}

TEST(Filmstrip, RefusedAndUnreadableFiles) {
  UseSidecars real(fennlow::test::real_sidecars());
  Harness h;
  const fs::path text = h.state->cache_dir / "notes.mp4";
  write_text(text, "not media");
  EXPECT_EQ(message_of(h.call("filmstrip", strip_args(text, 4, 108))),
            "That file doesn't look like media Fennlow can use.");
  EXPECT_EQ(h.call("filmstrip", strip_args("/etc/hostname", 4, 108)).error, AppError::path_not_allowed());
  EXPECT_EQ(h.call("filmstrip", strip_args(h.state->cache_dir / "gone.mp4", 4, 108)).error, AppError::not_found());
  EXPECT_FALSE(fs::exists(h.state->cache_dir / "filmstrips" / (file_fingerprint(text)->hash + "-108-4")));
  EXPECT_EQ(h.call("filmstrip", Json{{"path", text.string()}, {"count", -1}, {"height", 108}}).kind, Reply::Kind::Text);
}

// ffmpeg's sequence writer reads "%" in its pattern: a cache folder holding one
// still gets its strip from the single run.
TEST(Filmstrip, PercentInTheCacheFolder) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  h.state->cache_dir = h.state->cache_dir / "100% cache";
  fs::create_directories(h.state->cache_dir);
  const fs::path video = h.state->cache_dir / "clip.mp4";
  ASSERT_TRUE(
      make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:d=1:r=10", "-g", "5", "-pix_fmt", "yuv420p", video.string()}));

  Reply strip = h.call("filmstrip", strip_args(video, 3, 36));
  ASSERT_EQ(strip.value.size(), 3u) << message_of(strip);
  for (const auto& frame : strip.value) EXPECT_TRUE(fs::exists(frame.get<std::string>())) << frame;
  EXPECT_EQ(logged.runs().size(), 1u);
}

// "%d" and "%03d" in the cache folder: the single run's sequence and the runs
// of one frame each (a picture, a codec of key frames only) write where they are told.
TEST(Filmstrip, PatternCharactersInTheCacheFolder) {
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  const fs::path media = h.state->cache_dir;
  h.state->cache_dir = h.home.path() / "a%d b%03d";
  fs::create_directories(h.state->cache_dir);
  const fs::path video = media / "clip.mp4";
  const fs::path intra = media / "intra.mov";
  const fs::path still = media / "still.png";
  ASSERT_TRUE(
      make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:d=1:r=10", "-g", "5", "-pix_fmt", "yuv420p", video.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:d=1:r=10", "-c:v", "mjpeg", intra.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", still.string()}));
  const struct {
    fs::path file;
    size_t runs;
  } cases[] = {{video, 1}, {intra, 3}, {still, 3}};
  for (const auto& c : cases) {
    const size_t before = logged.runs().size();
    Reply strip = h.call("filmstrip", strip_args(c.file, 3, 36));
    ASSERT_EQ(strip.value.size(), 3u) << c.file << ": " << message_of(strip);
    for (const auto& frame : strip.value) {
      const fs::path f = frame.get<std::string>();
      EXPECT_EQ(f.parent_path().parent_path(), h.state->cache_dir / "filmstrips");
      EXPECT_GT(fs::file_size(f), 100u) << f;
    }
    EXPECT_EQ(logged.runs().size() - before, c.runs) << c.file;
  }
  // Nothing was written beside the folder under a name ffmpeg made of the pattern.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(h.home.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("a"); }), 1)
      << testing::PrintToString(names);
}

namespace {

// A frame-coded file's own facts, read apart from the engine: the number of its first picture
// and where its key frames lie in media time (from that picture).
struct CodedFacts {
  int first = -1;
  std::vector<double> keys;
};
CodedFacts coded_facts(const fs::path& file, const ProbeRecord& record, const fs::path& scratch) {
  CodedFacts facts;
  const fs::path first = scratch / (file.filename().string() + ".first.jpg");
  if (make_media({"-i", file.string(), "-frames:v", "1", "-update", "1", first.string()})) {
    facts.first = fennlow::test::read_frame_codes({first}, scratch)[0];
  }
  auto listing = run_sidecar("ffprobe", {"-v", "error", "-select_streams", "V:0", "-show_entries",
                                         "packet=pts_time,flags", "-of", "csv=p=0", file.string()});
  std::istringstream in(listing.ok() ? listing.value() : "");
  for (std::string line; std::getline(in, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
    facts.keys.push_back(std::stod(line.substr(0, comma)) - record.video_start.value_or(0));
  }
  std::sort(facts.keys.begin(), facts.keys.end());
  return facts;
}

// The frame a tile at media time t shows: the one on screen then, the last to start by t.
int expected_tile(const CodedFacts& facts, double t) {
  return facts.first + static_cast<int>(std::floor(25 * t + 1e-6));
}

}  // namespace

// Each tile is the frame on screen at its media time (from the first picture), whichever way
// the strip is read, in files whose container times start elsewhere.
TEST(Filmstrip, TilesAreTheFramesAtTheirMediaTimes) {
  UseSidecars real(fennlow::test::real_sidecars());
  Harness h;
  TempDir scratch;
  struct Case {
    std::string kind;
    uint32_t count;
    StripMethod method;
    std::vector<std::string> video;  // none: the kind's usual codec
  };
  const std::vector<std::string> mjpeg{"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"};
  std::vector<Case> cases;
  for (const auto& kind : fennlow::test::coded_kinds()) {
    cases.push_back({kind, 2, StripMethod::SingleRun, {}});
    cases.push_back({kind, 8, StripMethod::EveryFrame, {}});
  }
  cases.push_back({"mkv", 4, StripMethod::PerFrame, mjpeg});
  cases.push_back({"mp4-sound-first", 4, StripMethod::PerFrame, mjpeg});
  std::string table;  // kind, method: the frames shown and wanted
  int wrong_total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " by " + std::to_string(static_cast<int>(c.method)));
    const fs::path file = h.state->cache_dir / (c.kind + (c.video.empty() ? "" : "-intra") + "." +
                                                fennlow::test::coded_kind_extension(c.kind));
    if (!fs::exists(file)) ASSERT_TRUE(fennlow::test::make_coded_kind(c.kind, file, c.video));
    auto probed = run_ffprobe(file, h.runtime);
    ASSERT_TRUE(probed.ok());
    ASSERT_EQ(strip_method(*probed, c.count), c.method);
    const CodedFacts facts = coded_facts(file, *probed, scratch.path());
    ASSERT_GE(facts.first, 0);
    ASSERT_FALSE(facts.keys.empty());

    Reply r = h.call("filmstrip", strip_args(file, c.count, 36));
    ASSERT_EQ(r.value.size(), c.count) << message_of(r);
    std::vector<fs::path> pictures;
    for (const auto& picture : r.value) pictures.emplace_back(picture.get<std::string>());
    const std::vector<int> shown = fennlow::test::read_frame_codes(pictures, scratch.path());
    std::string got, wanted;
    int wrong = 0;
    for (uint32_t i = 0; i < c.count; ++i) {
      const double t = (i + 0.5) * probed->duration / c.count;
      const int expected = expected_tile(facts, t);
      EXPECT_EQ(shown[i], expected) << "tile " << i << " at " << t << " s";
      wrong += shown[i] != expected;
      got += " " + std::to_string(shown[i]);
      wanted += " " + std::to_string(expected);
    }
    wrong_total += wrong;
    table += c.kind + " method " + std::to_string(static_cast<int>(c.method)) + ": shown" + got + " | wanted" + wanted +
             " | wrong " + std::to_string(wrong) + "\n";
  }
  EXPECT_EQ(wrong_total, 0) << table;
}

namespace {

// A frame-coded fixture and what it holds: `pictures` frames at `fps` from media time 0,
// numbered from `first`, in a file `seconds` long.
struct OnScreenFile {
  std::string name;
  std::vector<std::string> args;  // ffmpeg's, the output left off
  int fps = 25;
  int first = 0;
  int pictures = 0;
  double seconds = 0;
};

std::vector<std::string> coded_file_args(const std::string& source, const std::string& sound_seconds,
                                         const std::vector<std::string>& video, const std::string& sound_codec) {
  std::vector<std::string> args{"-f", "lavfi", "-i", source};
  if (!sound_seconds.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=" + sound_seconds, "-map", "0:v", "-map", "1:a", "-c:a",
                             sound_codec});
  }
  args.insert(args.end(), video.begin(), video.end());
  return args;
}

}  // namespace

// Each tile is the frame on screen at the middle of its share of the clip, whichever way the
// strip is read: between sparse key frames, past the last picture of a file whose sound runs
// on (that picture, as the viewer holds it), in a file of one picture (H.264 or JPEG) beside its
// sound, and in an MPEG-TS whose timestamps wrap at 2^33 inside the file.
TEST(Filmstrip, TilesAreTheFramesOnScreenAtTheirMiddles) {
  UseSidecars real(fennlow::test::real_sidecars());
  Harness h;
  TempDir scratch;
  const std::vector<std::string> sparse{"-c:v", "libx264",       "-g", "100",      "-keyint_min",
                                        "100",  "-sc_threshold", "0",  "-pix_fmt", "yuv420p"};
  const std::vector<std::string> mjpeg{"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"};
  const std::vector<std::string> ts_video{"-c:v", "libx264",       "-g", "50",       "-keyint_min",
                                          "50",   "-sc_threshold", "0",  "-pix_fmt", "yuv420p"};
  using fennlow::test::coded_frames_source;
  const std::string cover = coded_frames_source("1", "25") + ",select='eq(n,21)',setpts=N/25/TB";
  std::vector<std::string> wrap = coded_file_args(coded_frames_source("6", "25"), "6", ts_video, "mp2");
  // Its clock 2^33 / 90000 s (95443.7 s) is reached 2.3 s into the file.
  wrap.insert(wrap.end(), {"-output_ts_offset", "95440"});
  const std::vector<OnScreenFile> files{
      {"sparse-keys.mp4", coded_file_args(coded_frames_source("10", "30"), "", sparse, ""), 30, 0, 300, 10},
      {"sparse-keys-intra.mp4", coded_file_args(coded_frames_source("10", "30"), "", mjpeg, ""), 30, 0, 300, 10},
      {"picture-3s.mp4", coded_file_args(coded_frames_source("3", "30"), "8", sparse, "aac"), 30, 0, 90, 8},
      {"picture-3s-intra.mkv", coded_file_args(coded_frames_source("3", "30"), "8", mjpeg, "flac"), 30, 0, 90, 8},
      {"cover-music.mp4", coded_file_args(cover, "8", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "aac"), 25, 21, 1, 8},
      {"wrap.ts", wrap, 25, 0, 150, 6},
      {"jpeg-music.mp4", coded_file_args(cover, "8", mjpeg, "aac"), 25, 21, 1, 8},
  };
  struct Case {
    size_t file;
    uint32_t count;
    StripMethod method;
  };
  const std::vector<Case> cases{
      {0, 5, StripMethod::SingleRun},  {0, 8, StripMethod::EveryFrame}, {1, 5, StripMethod::PerFrame},
      {2, 4, StripMethod::SingleRun},  {2, 5, StripMethod::EveryFrame}, {3, 4, StripMethod::PerFrame},
      {4, 4, StripMethod::SingleRun},  {4, 5, StripMethod::EveryFrame}, {5, 2, StripMethod::SingleRun},
      {5, 8, StripMethod::EveryFrame}, {6, 4, StripMethod::PerFrame},
  };
  std::string table;  // file, count, method: the frames shown and wanted
  int wrong_total = 0;
  for (const auto& c : cases) {
    const OnScreenFile& f = files[c.file];
    SCOPED_TRACE(f.name + " in " + std::to_string(c.count));
    const fs::path file = h.state->cache_dir / f.name;
    if (!fs::exists(file)) {
      std::vector<std::string> args = f.args;
      args.push_back(file.string());
      ASSERT_TRUE(make_media(args));
    }
    auto probed = run_ffprobe(file, h.runtime);
    ASSERT_TRUE(probed.ok()) << user_message(probed.error());
    ASSERT_EQ(probed->kind, "video");
    // Measured across the wrap too: the tiles' times are shares of this.
    EXPECT_NEAR(probed->duration, f.seconds, 0.05);
    ASSERT_EQ(strip_method(*probed, c.count), c.method);

    Reply r = h.call("filmstrip", strip_args(file, c.count, 36));
    std::vector<fs::path> pictures;
    if (!r.is_error()) {
      for (const auto& picture : r.value) pictures.emplace_back(picture.get<std::string>());
    }
    EXPECT_EQ(pictures.size(), c.count) << message_of(r);
    const std::vector<int> shown = fennlow::test::read_frame_codes(pictures, scratch.path());
    std::string got = r.is_error() ? " (" + message_of(r) + ")" : "", wanted;
    int wrong = 0;
    for (uint32_t i = 0; i < c.count; ++i) {
      const double t = (i + 0.5) * probed->duration / c.count;
      const int on_screen = f.first + std::min(static_cast<int>(std::floor(f.fps * t + 1e-6)), f.pictures - 1);
      const int tile = i < shown.size() ? shown[i] : -1;
      wrong += tile != on_screen;
      if (i < shown.size()) got += " " + std::to_string(tile);
      wanted += " " + std::to_string(on_screen);
    }
    wrong_total += wrong;
    table += f.name + " " + std::to_string(c.count) + " by " + std::to_string(static_cast<int>(c.method)) + ": shown" +
             got + " | wanted" + wanted + "\n";
  }
  EXPECT_EQ(wrong_total, 0) << table;
}
