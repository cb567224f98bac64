/*
 * Checks that numbers in machine text keep a decimal point when the C locale writes a comma. The
 * same assertions run once under the default locale and once under CommaLocale, so a failure in
 * the second run alone points at code that follows the locale. After them come the argument lists
 * and filter strings built for ffmpeg, then a real decode and waveform made while the comma locale
 * is active.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/numbers.h"
#include "media/filmstrip.h"
#include "media/pcm.h"
#include "media/waveform.h"
#include "tests/harness.h"
#include "tests/locale_support.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::kGuard;
using fennlow::test::make_media;
using fennlow::test::UseSidecars;
using fennlow::test::with_guard;

namespace {

using test::CommaLocale;

// The formatting and reading, the same whatever the locale.
void expect_machine_numbers() {
  const struct {
    double v;
    int places;
    const char* text;
  } fixed[] = {
      {3600, 4, "3600.0000"}, {1.23456, 4, "1.2346"},      {0.4, 6, "0.400000"},
      {-0.5, 3, "-0.500"},    {1234567.5, 1, "1234567.5"}, {2.0, 0, "2"},
  };
  for (const auto& c : fixed) EXPECT_EQ(fixed_decimal(c.v, c.places), c.text);
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
  // 0.125 is a power of two, so widening the float to double adds no digits; 0.1f would widen to
  // about 0.10000000149.
  EXPECT_EQ(shortest_decimal(0.125f), "0.125");
  EXPECT_EQ(shortest_decimal(1e300), "1e+300");

  EXPECT_EQ(parse_decimal("1.5"), 1.5);
  EXPECT_EQ(parse_decimal("+.25"), 0.25);
  // The whole text has to be a number: reading up to the comma would give 1, a wrong value instead
  // of a refusal.
  EXPECT_EQ(parse_decimal("1,5"), std::nullopt);
  // Out of range is not a refusal. A double ends near 1.8e308, so this becomes infinity with the
  // sign of the text, and a value too small to hold becomes 0.
  EXPECT_EQ(parse_decimal("1.5e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_decimal("-2.5e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_decimal("1.5e-999"), 0.0);
}

}  // namespace

TEST(Numbers, WrittenAndReadWithAPoint) { expect_machine_numbers(); }

TEST(Numbers, CommaLocaleChangesNoMachineText) {
  CommaLocale comma;
  // Stop here without the locale: the checks below would pass without having met a comma.
  ASSERT_TRUE(CommaLocale::active()) << "the de_DE.UTF-8 locale is missing; scripts/setup generates it";
  expect_machine_numbers();

  // What the media engine writes for ffmpeg and reads back from it.
  const std::string kPlaced = "atrim=start=1,asetpts=PTS-1/TB,aresample=min_comp=0.005:min_hard_comp=0.005:first_pts=0";
  const auto args = pcm_arguments("/a.wav", pcm_settings({48000, 1.5, 2.25, 2}));
  EXPECT_EQ(args, with_guard({"-v",  "error",  "-itsoffset", "1",      "-ss",   "1.5000", kGuard,
                              "-i",  "/a.wav", "-vn",        "-af",    kPlaced, "-ac",    "2",
                              "-ar", "48000",  "-t",         "2.2500", "-f",    "f32le",  "-"}));
  // The rate is 1 / 2.5 = 0.400000, one picture every 2.5 s.
  EXPECT_EQ(on_screen_filter(4.75, 2.5, 0.5),
            "tpad=stop_mode=clone:stop_duration=0.500,setpts=PTS+(-2.251000)/TB,fps=0.400000:start_time=0:round=down");
  EXPECT_EQ(frame_seek_text(ProbeRecord{.kind = "video", .duration = 10}, 1, 4, 2.25), "1.250");
  // The packet time counts in units of the #tb line: 2500 * 1/1000 = 2.5 s.
  EXPECT_EQ(key_frame_times("#tb 0: 1/1000\n0, 2500, 2500, 40, 6, 0x0\n"), std::vector<double>{2.5});
  EXPECT_EQ(dump_json(peaks_json({0.5f, 0.125f, 1.0f})), "[0.5,0.125,1.0]");
}

// The real decode and waveform under the comma locale: arguments that ffmpeg
// would refuse ("-t 1,5000") or peaks read back as 0 show here.
TEST(Numbers, SoundUnderACommaLocale) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const std::string wav = (h.state->cache_dir / "tone.wav").string();
  // Made before the locale changes, so a failure further down belongs to the decode or the
  // waveform.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", wav}));
  CommaLocale comma;
  ASSERT_TRUE(CommaLocale::active()) << "the de_DE.UTF-8 locale is missing; scripts/setup generates it";

  Reply pcm = h.call("decode_pcm", Json{{"path", wav}, {"sampleRate", 8000}, {"start", 0.5}, {"duration", 1.5}});
  ASSERT_EQ(pcm.kind, Reply::Kind::Bytes) << user_message(pcm.error);
  // 1.5 s at 8000 samples a second is 12000 samples of 4 bytes each, one channel.
  EXPECT_EQ(pcm.bytes.size(), 12000u * 4);

  Reply peaks = h.call("waveform", Json{{"path", wav}, {"peaksPerSecond", 10}});
  ASSERT_EQ(peaks.kind, Reply::Kind::Value) << user_message(peaks.error);
  // 2 s at 10 peaks a second.
  ASSERT_EQ(peaks.value.size(), 20u);
  // ffmpeg's sine source has an amplitude of 1/8, hence 0.125.
  for (const auto& p : peaks.value) EXPECT_NEAR(p.get<double>(), 0.125, 0.01);
  // Read back from the cache file, too.
  Reply cached = h.call("waveform", Json{{"path", wav}, {"peaksPerSecond", 10}});
  EXPECT_EQ(cached.value, peaks.value);
}
