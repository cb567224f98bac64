/*
 * Pins how the sound of a media file becomes raw 32-bit float samples, and how many such decodes
 * may run at once. Arguments, planar order and slot counts are checked by calling the functions
 * directly; the other decoding tests send decode_pcm through a Harness, with their input in its
 * cache folder. Real sidecars are used where the sound itself matters, and fake ones, steered by
 * environment variables, where limits, failures and queueing matter. Those settings are held by
 * scoped locals, which must outlive the decodes they govern.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "media/pcm.h"
#include "media/slots.h"
#include "tests/harness.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::Harness;
using fennlow::test::kGuard;
using fennlow::test::make_media;
using fennlow::test::ScopedEnv;
using fennlow::test::UseSidecars;
using fennlow::test::with_guard;

namespace {

// A file inside the program's cache folder, where the path scope admits it.
std::string cache_file(Harness& h, const std::string& name) { return (h.state->cache_dir / name).string(); }

Reply decode(Harness& h, Json args) { return h.call("decode_pcm", std::move(args)); }

}  // namespace

TEST(Pcm, RequestsAreBoundedAndWrittenAsArguments) {
  // Every run reads the file under the input guard.
  const std::string G = kGuard;
  // The input is read with -itsoffset 1, so the wanted start arrives at 1 s. Trimming at 1 drops
  // sound from before it, subtracting 1 s brings it back to 0, and first_pts=0 makes the resampler
  // fill a late start with silence.
  const std::string kPlaced = "atrim=start=1,asetpts=PTS-1/TB,aresample=min_comp=0.005:min_hard_comp=0.005:first_pts=0";
  // Odd requests are pulled into range instead of refused. Rate 1000 becomes 4000 and 192000
  // becomes 96000; 6 channels become 2, and none or 0 become 1. A duration that is missing, zero,
  // negative or above an hour becomes 3600 s. A start of zero or less gives no -ss at all, and
  // 1.23456 is rounded to 1.2346.
  const struct {
    PcmRequest request;
    std::vector<std::string> args;
  } cases[] = {
      {{44100, std::nullopt, std::nullopt, std::nullopt},
       {"-v", "error", "-itsoffset", "1", G, "-i", "/a.wav", "-vn", "-af", kPlaced, "-ac", "1", "-ar", "44100", "-t",
        "3600.0000", "-f", "f32le", "-"}},
      {{1000, 1.23456, 2.5, 6},
       {"-v",    "error", "-itsoffset", "1",   "-ss",  "1.2346", G,        "-i", "/a.wav", "-vn", "-af",
        kPlaced, "-ac",   "2",          "-ar", "4000", "-t",     "2.5000", "-f", "f32le",  "-"}},
      {{192000, 0.0, 7200.0, 0},
       {"-v", "error", "-itsoffset", "1", G, "-i", "/a.wav", "-vn", "-af", kPlaced, "-ac", "1", "-ar", "96000", "-t",
        "3600.0000", "-f", "f32le", "-"}},
      {{48000, -3.0, -1.0, 2},
       {"-v", "error", "-itsoffset", "1", G, "-i", "/a.wav", "-vn", "-af", kPlaced, "-ac", "2", "-ar", "48000", "-t",
        "3600.0000", "-f", "f32le", "-"}},
      {{48000, std::nullopt, 0.0, 1},
       {"-v", "error", "-itsoffset", "1", G, "-i", "/a.wav", "-vn", "-af", kPlaced, "-ac", "1", "-ar", "48000", "-t",
        "3600.0000", "-f", "f32le", "-"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcm_arguments("/a.wav", pcm_settings(c.request)), with_guard(c.args));
  }
  // One hour of stereo at 48000 Hz: 48000 x 2 channels x 4 bytes x 3600 s = 1,382,400,000 bytes.
  EXPECT_EQ(pcm_settings({48000, {}, {}, 2}).byte_cap(), 1382400000u);
}

TEST(Pcm, DecodesRealSoundAsRawFloats) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const std::string wav = cache_file(h, "tone.wav");
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", wav}));

  Reply whole = decode(h, {{"path", wav}, {"sampleRate", 8000}, {"channels", 2}});
  ASSERT_EQ(whole.kind, Reply::Kind::Bytes);
  // One second at the asked 8000 Hz, not the file's 48000, with 2 channels of 4 bytes: 64,000
  // bytes.
  EXPECT_EQ(whole.bytes.size(), 8000u * 2 * 4);

  // A quarter of a second at 8000 Hz is 2000 frames. A null channels counts as left out and gives
  // one channel.
  Reply part =
      decode(h, {{"path", wav}, {"sampleRate", 8000}, {"start", 0.5}, {"duration", 0.25}, {"channels", nullptr}});
  ASSERT_EQ(part.kind, Reply::Kind::Bytes);
  EXPECT_EQ(part.bytes.size(), 2000u * 4);  // mono
  float peak = 0;
  for (size_t i = 0; i < part.bytes.size(); i += 4) {
    float v;
    // Copied out because the bytes lie in a char buffer, which must not be read through a float
    // pointer.
    std::memcpy(&v, part.bytes.data() + i, 4);
    peak = std::max(peak, std::fabs(v));
  }
  EXPECT_NEAR(peak, 0.125, 0.01);  // the sine source's level
}

// A click 1 s into a file's sound, where the sound starts 0.3 s after the picture
// or 0.4 s before it: decoded from anywhere, the click lies where it lies in the
// file, counted from the file's start time (the earlier of the two starts).
// Raw samples carry no times: a gap before the first sound must come as
// silence, and an MPEG stream read without its picture must still count from
// the file's start, not from its first sound packet.
TEST(Pcm, SoundStaysInPlaceWhereSoundAndPictureStartApart) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  // The file's time starts with whichever stream comes first. In "late" that is the picture, so
  // the click lies at 0.3 + 1 = 1.3 s; in "early" it is the sound itself, so the click stays at
  // 1.0 s although the picture only begins at 0.4 s.
  const struct {
    std::string name;
    std::string picture_at, sound_at;
    double click;  // seconds from the file's start
  } starts[] = {
      {"late", "0", "0.3", 1.3},
      {"early", "0.4", "0", 1.0},
  };
  constexpr uint32_t kRate = 48000;
  for (const auto& c : fennlow::test::apart_containers()) {
    for (const auto& s : starts) {
      const std::string file = cache_file(h, "sound_" + s.name + "." + c.ext);
      ASSERT_TRUE(make_media(fennlow::test::click_video_args(c, s.picture_at, s.sound_at, file))) << file;
      // Each of these starts lies before both clicks, and the 1.5 s window reaches past them: from
      // 0.0 it ends at 1.5 s, after the later click at 1.3 s.
      for (const double from : {0.0, 0.25, 0.5}) {
        SCOPED_TRACE(file + " from " + std::to_string(from));
        Reply r = decode(h, {{"path", file}, {"sampleRate", kRate}, {"start", from}, {"duration", 1.5}});
        ASSERT_EQ(r.kind, Reply::Kind::Bytes) << user_message(r.error);
        // The whole window, silence first where the sound starts later.
        EXPECT_EQ(r.bytes.size(), size_t{kRate} * 3 / 2 * 4);
        std::optional<double> click;
        // The first sample above 0.3 is taken as the click. The sound is mono, so i / 4 is the
        // frame number, and adding from turns a place in the window into a place in the file: from
        // 0.5, frame 38400 at 48000 Hz is 0.8 s in, which gives 1.3 s.
        for (size_t i = 0; i + 4 <= r.bytes.size() && !click; i += 4) {
          float v;
          std::memcpy(&v, r.bytes.data() + i, 4);
          if (std::fabs(v) > 0.3f) click = from + double(i / 4) / kRate;
        }
        ASSERT_TRUE(click.has_value());
        // The tolerance is 720 frames, far less than the 0.3 s or 0.4 s that mixing up the two
        // streams' starts would cost.
        EXPECT_NEAR(*click, s.click, 0.015);
      }
    }
  }
}

TEST(Pcm, PlanarAnswersHoldEachChannelAfterTheOther) {
  const auto floats = [](std::initializer_list<float> values) {
    std::vector<char> bytes(values.size() * 4);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
  };
  const struct {
    std::vector<char> in;
    uint32_t channels;
    std::vector<char> out;
  } cases[] = {
      {floats({1, -1, 2, -2, 3, -3}), 2, floats({1, 2, 3, -1, -2, -3})},
      {floats({1, 2, 3}), 1, floats({1, 2, 3})},
      {floats({1, 10, 100, 2, 20, 200}), 3, floats({1, 2, 10, 20, 100, 200})},
      {{}, 2, {}},
  };
  // Taken by value, since make_planar reorders the buffer in place. A sample of frame f and
  // channel c moves from f * channels + c to c * frames + f: with 3 channels and 2 frames, the 20
  // goes from index 4 to index 3.
  for (auto c : cases) {
    make_planar(c.in, c.channels);
    EXPECT_EQ(c.in, c.out);
  }

  // Through the command: a 440 Hz tone on the left and silence on the right.
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const std::string wav = cache_file(h, "left.wav");
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-af",
                          "pan=stereo|c0=c0|c1=0*c0", wav}));
  Reply r = decode(h, {{"path", wav}, {"sampleRate", 8000}, {"channels", 2}, {"planar", true}});
  ASSERT_EQ(r.kind, Reply::Kind::Bytes) << user_message(r.error);
  ASSERT_EQ(r.bytes.size(), 8000u * 2 * 4);
  // Takes byte offsets, not sample numbers: the left channel's 8000 samples fill bytes 0 to 32000
  // and the right channel's the next 32000.
  const auto peak = [&](size_t from, size_t to) {
    float m = 0;
    for (size_t i = from; i < to; i += 4) {
      float v;
      std::memcpy(&v, r.bytes.data() + i, 4);
      m = std::max(m, std::fabs(v));
    }
    return m;
  };
  EXPECT_NEAR(peak(0, 8000 * 4), 0.125, 0.01);
  // Compared with exact zero: had the answer stayed interleaved, this half would hold the tone as
  // well.
  EXPECT_EQ(peak(8000 * 4, 8000 * 8), 0.0f);
}

TEST(Pcm, NoSoundIsAnError) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const std::string png = cache_file(h, "still.png");
  // The picture lies in the cache folder, so the scope admits it and the error has to come from
  // the decoding: there is no sound stream to read.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=16x16", "-frames:v", "1", png}));
  Reply r = decode(h, {{"path", png}, {"sampleRate", 22050}});
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(user_message(r.error), "The video engine stopped: couldn't read the sound");
}

TEST(Pcm, RefusalsBeforeAnythingRuns) {
  UseSidecars use(fake_sidecars());  // no mode set: any run would fail loudly
  Harness h;
  EXPECT_EQ(decode(h, {{"path", "/etc/passwd"}, {"sampleRate", 8000}}).error, AppError::path_not_allowed());
  EXPECT_EQ(decode(h, {{"path", cache_file(h, "gone.wav")}, {"sampleRate", 8000}}).error, AppError::not_found());
  // x.wav is never created, so these two answers also show that the arguments are checked before
  // the file is looked for. 4294967296 is 2^32, one more than a u32 holds.
  EXPECT_EQ(decode(h, {{"path", cache_file(h, "x.wav")}}).text,
            "invalid args `sampleRate` for command `decode_pcm`: command decode_pcm missing required key sampleRate");
  EXPECT_EQ(decode(h, {{"path", cache_file(h, "x.wav")}, {"sampleRate", 4294967296}}).text,
            "invalid args `sampleRate` for command `decode_pcm`: invalid value: integer `4294967296`, expected u32");
}

TEST(Pcm, WholeFramesOnlyAndAtMostAnHour) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "bytes");
  ScopedEnv fails("FAKE_FFMPEG_EXIT", "1");  // samples that arrived count, however ffmpeg ended
  Harness h;
  const std::string file = cache_file(h, "any.wav");
  fennlow::test::write_text(file, "RIFF");
  {
    ScopedEnv bytes("FAKE_FFMPEG_BYTES", "10");
    // A stereo frame is 2 x 4 = 8 bytes, so of 10 bytes the last 2 are dropped. In mono a frame is
    // 4 bytes, and two whole frames give 8 again.
    EXPECT_EQ(decode(h, {{"path", file}, {"sampleRate", 8000}, {"channels", 2}}).bytes.size(), 8u);
    EXPECT_EQ(decode(h, {{"path", file}, {"sampleRate", 8000}}).bytes.size(), 8u);
  }
  {
    ScopedEnv bytes("FAKE_FFMPEG_BYTES", "7");
    // 7 bytes don't fill a single stereo frame. Nothing is left after rounding down, and that
    // counts as no sound at all.
    EXPECT_EQ(user_message(decode(h, {{"path", file}, {"sampleRate", 8000}, {"channels", 2}}).error),
              "The video engine stopped: couldn't read the sound");
  }
  {
    // More than an hour at 4000 Hz mono (57,600,000 bytes) is cut to the hour.
    ScopedEnv bytes("FAKE_FFMPEG_BYTES", "60000000");
    EXPECT_EQ(decode(h, {{"path", file}, {"sampleRate", 4000}}).bytes.size(), 57600000u);
  }
}

TEST(MediaSlots, CountFollowsTheProcessors) {
  // The cases fit a third of the processors, rounded down and kept between 2 and 4: 8 gives 2, 11
  // gives 3 and 64 stops at 4. Zero matters because hardware_concurrency may return it when the
  // count is unknown.
  const std::pair<unsigned, size_t> cases[] = {{0, 2}, {1, 2}, {8, 2}, {9, 3}, {11, 3}, {12, 4}, {64, 4}};
  for (auto [processors, slots] : cases) EXPECT_EQ(media_slot_count(processors), slots) << processors;
}

TEST(MediaSlots, WaitersAreServedInTheOrderTheyAsked) {
  MediaSlots slots(1);
  // The only slot is taken before any thread starts, so all four have to queue. The optional lets
  // the test give it back at a chosen moment.
  std::optional<MediaSlot> held(slots.acquire());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      // Held until the lambda returns, which is after the push. With a single slot the next waiter
      // can't go on before this one has noted its number, so the list shows the true order of
      // service.
      MediaSlot slot = slots.acquire();
      std::lock_guard lock(m);
      order.push_back(i);
    });
    // The next asks only once this one waits in line.
    while (slots.waiting() < static_cast<size_t>(i) + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  held.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(MediaSlots, AtMostTheSlotCountDecodeAtOnce) {
  fennlow::test::TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "bytes");
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", "8");
  // Slows each run, so that runs allowed side by side really overlap in the log.
  ScopedEnv slow("FAKE_FFMPEG_SLEEP", "0.2");
  ScopedEnv runs("FAKE_FFMPEG_RUNS", (dir / "runs").string());
  Harness h;
  const std::string file = cache_file(h, "any.wav");
  fennlow::test::write_text(file, "RIFF");
  // Worked out from this machine's processors, so the expected limit fits wherever the test runs.
  const size_t slots = media_slot_count(std::thread::hardware_concurrency());
  std::vector<std::future<Reply>> calls;
  for (size_t i = 0; i < slots + 3; ++i) {
    // The async policy gives each call its own thread. Deferred calls would run one after another
    // inside get() and never compete for a slot.
    calls.push_back(std::async(std::launch::async, [&] { return decode(h, {{"path", file}, {"sampleRate", 8000}}); }));
  }
  for (auto& c : calls) EXPECT_EQ(c.get().bytes.size(), 8u);
  std::istringstream log(fennlow::test::read_text(dir / "runs"));
  // Replays the log as a counter: "start" raises it, another line lowers it, and most keeps the
  // highest value reached.
  size_t running = 0, most = 0, started = 0;
  for (std::string line; std::getline(log, line);) {
    if (line == "start") {
      most = std::max(most, ++running);
      ++started;
    } else {
      --running;
    }
  }
  EXPECT_EQ(started, slots + 3);
  // Equality checks both sides: the 3 extra calls had to wait, and no slot was left idle while
  // they did.
  EXPECT_EQ(most, slots);
}
