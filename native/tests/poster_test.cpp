/*
 * Pins how a poster, a small JPEG that stands for a video, a picture or a sound file, is made,
 * named and cached. Most tests send poster_frame through a Harness; the retry test calls
 * make_poster directly to count its runs, and the first two check only limits and arguments. A
 * poster is stored in the cache's posters folder under the source's fingerprint hash and the
 * height, so asking again finds it by name. Sizes are read from the JPEG's own bytes, and tests
 * look for leftover working files after successes and failures alike.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "media/poster.h"
#include "media/probe.h"
#include "tests/harness.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::Harness;
using fennlow::test::make_media;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;

namespace fs = std::filesystem;

namespace {

// Zero by zero doubles as the answer for bytes that aren't a readable JPEG, so a failed parse
// can't match an expected size.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Lets a failed comparison print sizes as 64x48 instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.width << "x" << s.height; }

// The frame size of a baseline or progressive JPEG, from its start-of-frame segment.
Size jpeg_size(const fs::path& file) {
  const std::string b = fennlow::test::read_text(file);
  // Goes through unsigned char because plain char may be signed: 0xFF would then read as -1 and
  // match no marker. The index isn't checked here, so callers test the length first.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return {};
  size_t i = 2;
  // The furthest byte read below is i + 8, so this bound keeps each read inside the file. Anything
  // but 0xFF where a marker should stand ends the search.
  while (i + 9 < b.size() && byte(i) == 0xFF) {
    const unsigned char marker = byte(i + 1);
    // Big-endian, and it counts its own two bytes but not the marker's two, hence the step of 2 +
    // length: a length of 16 at offset 2 leads to offset 20.
    const size_t length = byte(i + 2) << 8 | byte(i + 3);
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // The segment stores one byte of precision, then the height, then the width, so the later
      // pair is returned first. The bytes 00 30 00 40 from i + 5 on give 64x48.
      return {byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
    }
    i += 2 + length;
  }
  return {};
}

// Working files left in the posters folder.
std::vector<std::string> working_files(const fs::path& cache_dir) {
  std::vector<std::string> out;
  // With the error code a missing posters folder gives an empty list instead of throwing, which
  // counts as nothing left behind.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache_dir / "posters", ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".part.jpg")) out.push_back(name);
  }
  return out;
}

// Without a pixel count the request carries a null, so the command has to manage when the frame
// size isn't known.
Reply poster(Harness& h, const fs::path& path, const char* kind, uint32_t height, Json pixels = nullptr) {
  return h.call("poster_frame", Json{{"path", path.string()}, {"kind", kind}, {"height", height}, {"pixels", pixels}});
}

// The file must exist, as the result is taken without a check. Posters are named by the same hash,
// which lets tests work out the expected path.
std::string hash_of(const fs::path& file) { return file_fingerprint(file).value().hash; }

}  // namespace

TEST(Poster, LimitsFollowTheProcessorCount) {
  // The cases fit half the processors, rounded up and kept between 2 and 6: 5 gives 3, 11 gives 6
  // and 64 stays at 6.
  const std::pair<unsigned, size_t> cases[] = {{0, 2}, {1, 2},  {4, 2},  {5, 3}, {6, 3},
                                               {8, 4}, {11, 6}, {12, 6}, {64, 6}};
  for (auto [processors, permits] : cases) EXPECT_EQ(poster_concurrency(processors), permits) << processors;
  // Heights are pulled into 48 to 720, so 0 and 10 both become 48 and 5000 becomes 720.
  for (auto [asked, height] : {std::pair{0u, 48u}, {10u, 48u}, {48u, 48u}, {180u, 180u}, {720u, 720u}, {5000u, 720u}}) {
    EXPECT_EQ(poster_height(asked), height) << asked;
  }
}

TEST(Poster, FfmpegArguments) {
  std::string guard;
  // The guard options come from the program's own function, so this test pins where they stand and
  // not what they are. They have to come before -i, because ffmpeg applies options to the file
  // that follows them.
  for (const auto& g : file_input_guard_args()) guard += (guard.empty() ? "" : " ") + g;
  // min(180,ih) scales down but never up, and -2 lets the width follow the height, rounded to an
  // even number. The inner quotes keep the comma of min() from ending the filter.
  const std::string tail =
      "-frames:v 1 -an -vf scale=-2:'min(180,ih)':flags=bilinear,format=yuvj420p -q:v 5 -f image2 -update 1 "
      "/c/w.part.jpg";
  // Hardware decoding is asked for from 2560 x 1440 = 3,686,400 pixels on, and only for video: the
  // picture of 64 million pixels goes without it. The capital V in 0:V:0 skips attached pictures,
  // so a video isn't shown by its cover. Sound files use 0:v:0 because the cover is just what they
  // need.
  const struct {
    const char* kind;
    uint64_t pixels;
    std::string args;
  } cases[] = {
      {"video", 1920 * 1080, "-hide_banner -v error -y -threads 2 " + guard + " -i /m/a -map 0:V:0 " + tail},
      {"video", 2560 * 1440,
       "-hide_banner -v error -y -threads 2 -hwaccel auto " + guard + " -i /m/a -map 0:V:0 " + tail},
      {"image", 8000 * 8000, "-hide_banner -v error -y -threads 2 " + guard + " -i /m/a -map 0:V:0 " + tail},
      {"audio", 0, "-hide_banner -v error -y -threads 2 " + guard + " -i /m/a -map 0:v:0 " + tail},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : poster_ffmpeg_args("/m/a", "/c/w.part.jpg", c.kind, 180, c.pixels)) {
      joined += (joined.empty() ? "" : " ") + a;
    }
    EXPECT_EQ(joined, c.args) << c.kind << " " << c.pixels;
  }
}

TEST(Poster, VideoPictureAndHeights) {
  TempDir dir;
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const fs::path video = h.state->cache_dir / "clip.mp4";
  const fs::path still = h.state->cache_dir / "still.png";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=128x96:d=1:r=10", "-pix_fmt", "yuv420p", video.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=c=blue:s=40x30", "-frames:v", "1", still.string()}));
  const fs::path posters = h.state->cache_dir / "posters";
  const std::string vhash = hash_of(video);

  // Height 10 counts as 48: the frame is scaled down to it, the width following.
  Reply small = poster(h, video, "video", 10, 128 * 96);
  ASSERT_EQ(small.kind, Reply::Kind::Value) << dump_json(small.wire_json());
  EXPECT_EQ(small.value, (posters / (vhash + "-48.jpg")).string());
  // From 96 to 48 the height is halved, so the width of 128 becomes 64.
  EXPECT_EQ(jpeg_size(small.value.get<std::string>()), (Size{64, 48}));

  // Height 5000 counts as 720; a frame smaller than that keeps its size.
  Reply big = poster(h, video, "video", 5000);
  EXPECT_EQ(big.value, (posters / (vhash + "-720.jpg")).string());
  EXPECT_EQ(jpeg_size(big.value.get<std::string>()), (Size{128, 96}));

  Reply picture = poster(h, still, "image", 180);
  EXPECT_EQ(picture.value, (posters / (hash_of(still) + "-180.jpg")).string());
  // 30 rows are fewer than the 180 asked for, so the picture isn't enlarged.
  EXPECT_EQ(jpeg_size(picture.value.get<std::string>()), (Size{40, 30}));

  // Asked again, the poster is there already: no ffmpeg runs.
  {
    UseSidecars fake(fake_sidecars());
    ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
    EXPECT_EQ(poster(h, video, "video", 10).value, small.value);
    // The name carries the height after the limits are applied, so 48 and 10 share one poster.
    EXPECT_EQ(poster(h, video, "video", 48).value, small.value);
    EXPECT_FALSE(fs::exists(dir / "log")) << "a cached poster runs no ffmpeg";
  }
  // Another height makes another poster.
  UseSidecars real(fennlow::test::real_sidecars());
  Reply other = poster(h, video, "video", 60);
  EXPECT_EQ(other.value, (posters / (vhash + "-60.jpg")).string());
  // The width follows the height: 128 x 60 / 96 = 80.
  EXPECT_EQ(jpeg_size(other.value.get<std::string>()), (Size{80, 60}));
  EXPECT_TRUE(working_files(h.state->cache_dir).empty());
}

TEST(Poster, SoundFilesGiveTheirCoverOrNothing) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const fs::path song = h.state->cache_dir / "song.mp3";
  const fs::path tone = h.state->cache_dir / "tone.wav";
  // One red frame is stored beside the sound and flagged attached_pic, which is how a song carries
  // its cover.
  ASSERT_TRUE(make_media({"-f",
                          "lavfi",
                          "-i",
                          "sine=d=0.3",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=c=red:s=32x32:d=0.1",
                          "-map",
                          "0",
                          "-map",
                          "1",
                          "-frames:v",
                          "1",
                          "-c:v",
                          "mjpeg",
                          "-disposition:v:0",
                          "attached_pic",
                          "-c:a",
                          "libmp3lame",
                          song.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=0.3", tone.string()}));

  Reply cover = poster(h, song, "audio", 180);
  ASSERT_EQ(cover.kind, Reply::Kind::Value) << dump_json(cover.wire_json());
  EXPECT_EQ(jpeg_size(cover.value.get<std::string>()), (Size{32, 32}));

  Reply none = poster(h, tone, "audio", 180);
  ASSERT_EQ(none.kind, Reply::Kind::Value) << dump_json(none.wire_json());
  // A sound file without a cover is an ordinary case: the call succeeds with null instead of an
  // error.
  EXPECT_TRUE(none.value.is_null());
  EXPECT_TRUE(working_files(h.state->cache_dir).empty());
  // Nothing is stored for it either; a file under that name would be taken for a finished poster
  // the next time.
  EXPECT_FALSE(fs::exists(h.state->cache_dir / "posters" / (hash_of(tone) + "-180.jpg")));
}

// A copy cut between key frames keeps the frames from the key frame before its cut, and an edit
// list that starts it at the cut: its poster is the picture shown first, not the next key frame.
TEST(Poster, EditListedCopyShowsItsFirstPicture) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  TempDir scratch;
  const fs::path source = h.state->cache_dir / "keys-every-4s.mp4";
  const fs::path cut = h.state->cache_dir / "cut.mp4";
  // An interval of exactly 100 frames, with scene cuts switched off, keeps key frames away from
  // the cut at 1.3 s. Each frame carries a code, so a picture tells which frame it shows.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", fennlow::test::coded_frames_source("10"), "-c:v", "libx264", "-g", "100",
                          "-keyint_min", "100", "-sc_threshold", "0", "-pix_fmt", "yuv420p", source.string()}));
  ASSERT_TRUE(make_media({"-ss", "1.3", "-i", source.string(), "-c", "copy", cut.string()}));
  const fs::path first = scratch.path() / "first.jpg";
  // The first frame that ffmpeg itself puts out for the copy is the reference. The two checks
  // after it rule out frames 0 and 100: if the reference were a key frame, a poster wrongly taken
  // from that key frame would pass.
  ASSERT_TRUE(make_media({"-i", cut.string(), "-frames:v", "1", "-update", "1", first.string()}));
  const int shown_first = fennlow::test::read_frame_codes({first}, scratch.path())[0];
  ASSERT_GT(shown_first, 0) << "the cut starts between key frames 0 and 100";
  ASSERT_LT(shown_first, 100);

  // One count is far below the limit for hardware decoding and one lies right on it, so the same
  // picture must come out with and without it.
  for (const uint64_t pixels : {uint64_t{160 * 36}, uint64_t{kHardwareDecodePixels}}) {
    SCOPED_TRACE(pixels);
    // Both rounds have the same hash and height, so without this the second would get the first
    // one's poster from the cache and decode nothing.
    fs::remove_all(h.state->cache_dir / "posters");
    Reply r = poster(h, cut, "video", 36, pixels);
    ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
    EXPECT_EQ(fennlow::test::read_frame_codes({fs::path(r.value.get<std::string>())}, scratch.path())[0], shown_first);
  }
}

TEST(Poster, DamagedFileFailsWithTheEnginesReason) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const fs::path broken = h.state->cache_dir / "broken.mp4";
  std::string noise(3000, '\0');
  // A formula instead of random bytes, so that each run sees the same noise. The cast keeps the
  // low byte: 7, 138, then 269 becomes 13.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
  fennlow::test::write_text(broken, noise);
  Reply r = poster(h, broken, "video", 180);
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.kind, ErrorKind::Ffmpeg);
  EXPECT_TRUE(user_message(r.error).starts_with("The video engine stopped: ")) << user_message(r.error);
  // The reason has to come from ffmpeg's own output and not from a filler sentence.
  EXPECT_NE(r.error.text, "it gave no reason");
  EXPECT_TRUE(working_files(h.state->cache_dir).empty());
}

TEST(Poster, RefusalsComeBeforeAnyWork) {
  TempDir outside;
  UseSidecars use(fake_sidecars());
  ScopedEnv log("FAKE_FFMPEG_LOG", (outside / "log").string());
  Harness h;
  const fs::path inside = h.state->cache_dir / "clip.mp4";
  fennlow::test::write_text(inside, "x");
  fennlow::test::write_text(outside / "clip.mp4", "x");

  // The file exists and lies inside the scope, so only the kind can be at fault. Kinds are
  // compared letter by letter: "Video" is as unknown as "clip".
  EXPECT_EQ(poster(h, inside, "clip", 180).error, AppError::invalid("Unknown kind."));
  EXPECT_EQ(poster(h, inside, "Video", 180).error, AppError::invalid("Unknown kind."));
  // A folder outside the scope would fail its fingerprint with io: the scope speaks first.
  EXPECT_EQ(poster(h, outside.path(), "video", 180).error, AppError::path_not_allowed());
  EXPECT_EQ(poster(h, outside / "clip.mp4", "video", 180).error, AppError::path_not_allowed());
  EXPECT_EQ(poster(h, h.state->cache_dir / "gone.mp4", "video", 180).error, AppError::not_found());
  // Refused requests leave no trace: no run is logged, and the posters folder isn't even created.
  EXPECT_FALSE(fs::exists(outside / "log"));
  EXPECT_FALSE(fs::exists(h.state->cache_dir / "posters"));
}

TEST(Poster, BigVideoTriesAgainWithoutHardwareDecoding) {
  TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  fennlow::test::write_text(dir / "clip.mp4", "x");
  // Returns one string for each logged run, holding its arguments, and removes the log, so the
  // next count starts from zero.
  const auto runs = [&] {
    std::vector<std::string> lines;
    std::ifstream in(dir / "log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(dir / "log");
    return lines;
  };
  const fs::path cache = dir / "cache";
  {
    // The fake fails when asked for hardware decoding and otherwise writes its arguments as the picture.
    ScopedEnv mode("FAKE_FFMPEG_MODE", "frames");
    ScopedEnv fail_on("FAKE_FFMPEG_FAIL_ON", "-hwaccel");
    // make_poster takes the hash as given, so a made-up one will do. Each block uses a letter of
    // its own, or a poster made earlier would be found in the cache and nothing would run. 3840 x
    // 2160 is above the limit for hardware decoding, which is what allows a second try.
    auto made = make_poster(cache, dir / "clip.mp4", "video", std::string(64, 'a'), 180, 3840 * 2160);
    ASSERT_TRUE(made.ok()) << user_message(made.error());
    EXPECT_EQ(made.value(), cache / "posters" / (std::string(64, 'a') + "-180.jpg"));
    // The picture's content is the argument list of the run that wrote it, so this shows that the
    // poster came from the second run.
    EXPECT_EQ(fennlow::test::read_text(*made.value()).find("-hwaccel"), std::string::npos);
    const auto lines = runs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("-hwaccel auto"), std::string::npos);
    EXPECT_EQ(lines[1].find("-hwaccel"), std::string::npos);
  }
  {
    // Both runs fail: the failure is the answer.
    ScopedEnv mode("FAKE_FFMPEG_MODE", "fail");
    ScopedEnv reason("FAKE_FFMPEG_STDERR", "no decoder\\n");
    auto failed = make_poster(cache, dir / "clip.mp4", "video", std::string(64, 'b'), 180, 3840 * 2160);
    // The reason arrives without the line break that ended it in ffmpeg's output.
    EXPECT_EQ(failed.error(), AppError::ffmpeg("no decoder"));
    EXPECT_EQ(runs().size(), 2u);
    // Below 2560 x 1440, and for pictures, one run only.
    EXPECT_EQ(make_poster(cache, dir / "clip.mp4", "video", std::string(64, 'b'), 180, 2560 * 1439).error(),
              AppError::ffmpeg("no decoder"));
    EXPECT_EQ(make_poster(cache, dir / "clip.mp4", "image", std::string(64, 'b'), 180, 8000 * 8000).error(),
              AppError::ffmpeg("no decoder"));
    // Two calls with one run each. 2560 x 1439 is a single row short of the limit, and the
    // picture's size doesn't count because of its kind.
    EXPECT_EQ(runs().size(), 2u);
    // A sound file whose run fails has no poster, and that is no failure.
    auto sound = make_poster(cache, dir / "clip.mp4", "audio", std::string(64, 'b'), 180, 0);
    ASSERT_TRUE(sound.ok());
    EXPECT_FALSE(sound.value());
  }
  {
    // A run that ends well without writing anything.
    ScopedEnv mode("FAKE_FFMPEG_MODE", "silence");
    EXPECT_EQ(make_poster(cache, dir / "clip.mp4", "video", std::string(64, 'c'), 180, 0).error(),
              AppError::ffmpeg("no picture came out"));
    EXPECT_EQ(user_message(AppError::ffmpeg("no picture came out")), "The video engine stopped: no picture came out");
    // The same silence that fails a video only means "no cover" for a sound file, so the result is
    // ok but empty.
    auto sound = make_poster(cache, dir / "clip.mp4", "audio", std::string(64, 'c'), 180, 0);
    ASSERT_TRUE(sound.ok());
    EXPECT_FALSE(sound.value());
  }
  // The blocks above share this cache folder, so one look covers the retried success, the failures
  // and the silent runs.
  EXPECT_TRUE(working_files(cache).empty());
}

// ffmpeg's picture writer reads "%d", "%03d" and "% " in the name it writes:
// a cache folder holding them still gets its posters under its own name.
TEST(Poster, PatternCharactersInTheCacheFolder) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const fs::path video = h.state->cache_dir / "clip.mp4";
  const fs::path still = h.state->cache_dir / "still.png";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=128x96:d=1:r=10", "-pix_fmt", "yuv420p", video.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=c=blue:s=40x30", "-frames:v", "1", still.string()}));
  for (const char* name : {"a%d b%03d", "100% cache"}) {
    // Only the place for posters moves; the two source files stay in the first cache folder, which
    // the scope must still admit.
    h.state->cache_dir = h.home.path() / name;
    for (const auto& [file, kind] : {std::pair{video, "video"}, std::pair{still, "image"}}) {
      Reply made = poster(h, file, kind, 48);
      ASSERT_EQ(made.kind, Reply::Kind::Value) << name << " " << kind << ": " << dump_json(made.wire_json());
      EXPECT_EQ(made.value, (h.state->cache_dir / "posters" / (hash_of(file) + "-48.jpg")).string());
      // jpeg_size gives zero for bytes it can't parse, so a height above 0 shows that a real
      // picture lies under exactly this name.
      EXPECT_GT(jpeg_size(made.value.get<std::string>()).height, 0) << name << " " << kind;
    }
    EXPECT_TRUE(working_files(h.state->cache_dir).empty()) << name;
  }
}
