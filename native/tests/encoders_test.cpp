/*
 * Checks how ffmpeg's printed encoder and filter listings become JSON arrays of names, and how
 * long those arrays are kept. The early tests hand literal text to the parsers and compare the
 * arguments of an encoder's trial run. The later ones call detect_encoders and detect_filters
 * through a Harness, with a fake, absent or real ffmpeg chosen by UseSidecars. That choice comes
 * before the Harness, so it is in place for the first call.
 */
#include <gtest/gtest.h>

#include <future>

#include "media/encoders.h"
#include "tests/harness.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::Harness;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;
using Names = std::vector<std::string>;

TEST(Encoders, ListingIsReadAfterItsSeparator) {
  const std::string listing =
      "Encoders:\n"
      " V..... = Video\n"
      " A..... = Audio\n"
      " ------\n"
      " V....D libx264              libx264 H.264 / AVC (codec h264)\n"
      " VF libvpx                   two-letter flags\n"
      " X..... xvid                 a kind that is none of V, A, S\n"
      " V.....\n"
      " A....D aac                  AAC (Advanced Audio Coding)\n"
      " ------\n"
      " S..... srt                  SubRip subtitle\n";
  // Below the first dashes, a two-letter flags field, an unknown kind and a row without a name are
  // dropped; the second dashed line neither ends the list nor adds a name.
  EXPECT_EQ(parse_encoder_listing(listing), (Names{"libx264", "aac", "srt"}));
  // Without dashes even a well-formed encoder row is ignored, unlike in the filter listing.
  EXPECT_EQ(parse_encoder_listing("V..... = Video\n V....D libx264 x\n"), Names{});
}

TEST(Encoders, FiltersWithOrWithoutASeparator) {
  // TSX has a letter that doesn't fit its place and "T..." is one flag too long, so neither row
  // counts.
  EXPECT_EQ(parse_filter_listing("Filters:\n T.. = Timeline support\n ------\n TSC overlay VV->V x\n"
                                 " ... anull A->A x\n TSX bad V->V x\n T... long V->V x\n"),
            (Names{"overlay", "anull"}));
  // ffmpeg 5.1 prints no separator: the legend is told apart by its "=".
  EXPECT_EQ(parse_filter_listing("Filters:\n  T.. = Timeline support\n  .S. = Slice threading\n"
                                 "  A = Audio input/output\n  | = Source or sink filter\n"
                                 " ... abench            A->A       Benchmark part of a filtergraph.\n"
                                 " TSC overlay           VV->V      Overlay a video source on top of the input.\n"),
            (Names{"abench", "overlay"}));
}

TEST(Encoders, TestEncodeArguments) {
  EXPECT_EQ(encoder_test_arguments("h264_nvenc"),
            (Names{"-hide_banner", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=30:d=0.1",
                   "-frames:v", "1", "-c:v", "h264_nvenc", "-f", "null", "-"}));
  // VAAPI encodes from GPU memory, so its trial opens a render device and uploads the frame as
  // nv12; NVENC takes the plain one.
  EXPECT_EQ(encoder_test_arguments("hevc_vaapi"),
            (Names{"-hide_banner", "-v", "error", "-vaapi_device", "/dev/dri/renderD128", "-f", "lavfi", "-i",
                   "color=c=black:s=256x256:r=30:d=0.1", "-frames:v", "1", "-vf", "format=nv12,hwupload", "-c:v",
                   "hevc_vaapi", "-f", "null", "-"}));
}

TEST(Encoders, FirstCallersShareOneDetection) {
  TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "listing");
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  Harness h;
  // std::launch::async gives each call its own thread; deferred calls would run one after the
  // other in get() and never overlap.
  auto first = std::async(std::launch::async, [&] { return h.call("detect_encoders").value; });
  auto second = std::async(std::launch::async, [&] { return h.call("detect_encoders").value; });
  const Json expected = Json::array({"libx264", "h264_vaapi", "aac"});  // h264_nvenc failed its test
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(second.get(), expected);
  EXPECT_EQ(h.call("detect_encoders").value, expected);
  EXPECT_EQ(h.call("detect_filters").value, Json::array({"overlay", "anull"}));

  // Read after all four calls, so a repeated detection would show up in the counts.
  std::istringstream runs(fennlow::test::read_text(dir / "log"));
  int listings = 0, tests = 0, filters = 0;
  for (std::string line; std::getline(runs, line);) {
    listings += line == "-hide_banner -encoders";
    filters += line == "-hide_banner -filters";
    tests += line.find("-f null -") != std::string::npos;
  }
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(filters, 1);
  EXPECT_EQ(tests, 2);  // only the hardware encoders, once each
}

TEST(Encoders, MissingFfmpegGivesEmptyListsForTheRun) {
  TempDir empty;
  // Held by pointer so the folder can be exchanged while the same Harness lives on.
  auto use = std::make_unique<UseSidecars>(empty.path());
  Harness h;
  EXPECT_EQ(h.call("detect_encoders").value, Json::array());
  EXPECT_EQ(h.call("detect_filters").value, Json::array());
  // ffmpeg is back, but the lists stay as they were until the next start.
  use = std::make_unique<UseSidecars>(fennlow::test::real_sidecars());
  EXPECT_EQ(h.call("detect_encoders").value, Json::array());
  EXPECT_EQ(h.call("detect_filters").value, Json::array());
}

TEST(Encoders, RealFfmpeg) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const Json encoders = h.call("detect_encoders").value;
  const Json filters = h.call("detect_filters").value;
  const auto has = [](const Json& list, const char* name) {
    return std::find(list.begin(), list.end(), Json(name)) != list.end();
  };
  EXPECT_TRUE(has(encoders, "libx264"));
  EXPECT_TRUE(has(encoders, "aac"));
  EXPECT_TRUE(has(filters, "overlay"));
  EXPECT_TRUE(has(filters, "xfade"));
  // A legend row such as "| = Source or sink filter" has "=" where a filter's name would stand.
  EXPECT_FALSE(has(filters, "="));
}
