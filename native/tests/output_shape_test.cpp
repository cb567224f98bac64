// What a job asks ffmpeg to make, read from its arguments and filters, and
// the size cap that follows from it.
#include "core/output_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/output_watch.h"

namespace fennlow {
namespace {

// An export of a photo shown 60 s in a 1920x1080 project at 30 frames a
// second, as the page compiles it for the Master (ProRes 422 HQ) preset.
const std::vector<std::string> kPhotoToProRes = {
    "-hide_banner",  "-loglevel", "error",      "-progress", "pipe:1",  "-nostats",  "-y",
    "-loop",         "1",         "-framerate", "30/1",      "-i",      "/m/a.jpg",  "-filter_complex_script",
    "/t/filter.txt", "-map",      "[n4]",       "-map",      "[n5]",    "-fps_mode", "cfr",
    "-c:v",          "prores_ks", "-profile:v", "3",         "-vendor", "apl0",      "-pix_fmt",
    "yuv422p10le",   "-c:a",      "pcm_s24le",  "-t",        "60",      "-f",        "mov",
    "/o/out.mov"};
const std::string kPhotoGraph =
    "[0:v]null[s0];color=c=0x000000:s=1920x1080:r=30/1,trim=end_frame=1,format=yuv444p,loop=loop=1799:size=1[n0];"
    "[s0]fps=30/1,trim=end_frame=1800,setpts=PTS-STARTPTS,scale=out_color_matrix=bt709:out_range=tv,format=yuva444p["
    "n1];[n1]scale=w='max(2,trunc(iw*min(1920/iw,1080/ih)*1/2)*2)':h='max(2,trunc(ih*min(1920/iw,1080/ih)*1/2)*2)',"
    "setsar=1,format=yuva444p[n2];[n0][n2]overlay=x='(W-w)/2':y='(H-h)/2':eof_action=pass:shortest=0:format=yuv444["
    "n3];[n3]trim=end_frame=1800,format=yuv444p[n4];anullsrc=r=48000:cl=stereo:d=60[n5]";

// The same export to PNG frames, 20 s.
std::vector<std::string> photo_to_frames(const std::string& seconds) {
  return {"-loop",
          "1",
          "-framerate",
          "30/1",
          "-i",
          "/m/a.jpg",
          "-filter_complex_script",
          "/t/filter.txt",
          "-map",
          "[n4]",
          "-fps_mode",
          "cfr",
          "-c:v",
          "png",
          "-pix_fmt",
          "rgb24",
          "-start_number",
          "1",
          "-t",
          seconds,
          "-f",
          "image2",
          "/o/out-%05d.png"};
}

// A conversion of a clip to PNG or TIFF frames, as the converter compiles it.
std::vector<std::string> clip_to_frames(const std::string& codec) {
  return {"-i",
          "/media/Holiday.mov",
          "-filter_complex",
          "[0:0]format=rgb24[v0]",
          "-map",
          "[v0]",
          "-c:v",
          codec,
          "-start_number",
          "1",
          "-an",
          "-f",
          "image2",
          "{out}"};
}

TEST(OutputShape, ReadsWhatAJobAsksToMake) {
  const OutputShape photo = read_output_shape(kPhotoToProRes, kPhotoGraph);
  EXPECT_EQ(photo.seconds, 60);
  EXPECT_FALSE(photo.frames);
  EXPECT_EQ(photo.pixels, 1920u * 1080u);
  EXPECT_DOUBLE_EQ(photo.bytes_per_pixel, 4);  // yuv422p10le and yuva444p
  EXPECT_DOUBLE_EQ(photo.frame_rate, 30);
  EXPECT_EQ(photo.channels, 2u);
  EXPECT_DOUBLE_EQ(photo.sample_rate, 48000);
  EXPECT_TRUE(photo.endless);         // the picture loops; the output's -t ends it
  EXPECT_TRUE(photo.stretches_time);  // the canvas's loop

  const OutputShape frames = read_output_shape(clip_to_frames("png"));
  EXPECT_FALSE(frames.seconds);
  EXPECT_EQ(frames.pixels, 0u);  // the clip's own size
  EXPECT_DOUBLE_EQ(frames.bytes_per_pixel, 3);
  EXPECT_FALSE(frames.endless);
  EXPECT_FALSE(frames.stretches_time);

  const struct {
    const char* name;
    std::vector<std::string> args;
    bool endless, stretches;
  } cases[] = {
      {"looped picture cut by its own -t",
       {"-loop", "1", "-t", "5", "-i", "p.png", "-c:v", "png", "o.mkv"},
       false,
       false},
      {"stream looped for ever", {"-stream_loop", "-1", "-i", "a.mp4", "-c", "copy", "o.mkv"}, true, false},
      {"stream looped twice", {"-stream_loop", "2", "-i", "a.mp4", "-c", "copy", "o.mkv"}, true, false},
      {"slowed down", {"-i", "a.mp4", "-vf", "setpts=2*PTS", "o.mkv"}, false, true},
      {"moved to its start", {"-i", "a.mp4", "-vf", "setpts=PTS-STARTPTS", "o.mkv"}, false, false},
      {"sound slowed", {"-i", "a.mp4", "-af", "atempo=0.5", "o.mkv"}, false, true},
  };
  for (const auto& c : cases) {
    const OutputShape s = read_output_shape(c.args);
    EXPECT_EQ(s.endless, c.endless) << c.name;
    EXPECT_EQ(s.stretches_time, c.stretches) << c.name;
  }

  // Sizes, rates, formats and sound named every way the compilers name them.
  const OutputShape named = read_output_shape(
      {"-i", "a.mp4", "-vf", "scale=3840:2160,fps=fps=60000/1001,format=pix_fmts=yuv420p|gbrap12le", "-af",
       "aresample=96000,aformat=channel_layouts=5.1", "-frames:v", "10", "-s", "640x360", "-ac", "1", "o.mkv"});
  EXPECT_EQ(named.pixels, 3840u * 2160u);
  EXPECT_NEAR(named.frame_rate, 59.94, 0.01);
  EXPECT_DOUBLE_EQ(named.bytes_per_pixel, 8);
  EXPECT_DOUBLE_EQ(named.sample_rate, 96000);
  EXPECT_EQ(named.channels, 6u);
  EXPECT_EQ(named.frames, 10u);
}

TEST(OutputShape, ReadsTheSpeedEachKindPlaysAt) {
  const std::optional<double> unread;
  const struct {
    const char* name;
    std::vector<std::string> filters;
    std::optional<double> picture, sound;
  } cases[] = {
      {"as it is", {}, 1, 1},
      {"twice as fast", {"-filter_complex", "[0:0]setpts=PTS/2[v0];[0:1]atempo=2[a1]"}, 2, 2},
      {"half as fast", {"-filter_complex", "[0:0]setpts=PTS/0.5[v0];[0:1]atempo=0.5[a1]"}, 0.5, 0.5},
      {"a chain of tempos", {"-vf", "setpts=PTS/4", "-af", "atempo=2,atempo=2"}, 4, 4},
      {"tempo by name", {"-af", "atempo=tempo=0.5"}, 1, 0.5},
      {"stretched with pitch kept", {"-af", "rubberband=tempo=0.25:pitchq=quality"}, 1, 0.25},
      {"moved to its start", {"-vf", "setpts=PTS-STARTPTS"}, 1, 1},
      {"an expression not read", {"-vf", "setpts=2*PTS"}, unread, 1},
      {"subtitles burnt in at a speed",
       {"-vf", "setpts=PTS/2,setpts=PTS*2+3/TB,subtitles=filename=subs.srt,setpts=(PTS-3/TB)/2"},
       unread,
       1},
      {"sound padded", {"-vf", "setpts=PTS/2", "-af", "apad"}, 2, unread},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-i", "a.mp4"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    args.push_back("o.mkv");
    const OutputShape s = read_output_shape(args);
    EXPECT_EQ(s.picture_speed, c.picture) << c.name;
    EXPECT_EQ(s.sound_speed, c.sound) << c.name;
  }
}

TEST(OutputShape, PixelFormatsCountTheirBytes) {
  const struct {
    const char* name;
    double bytes;
  } cases[] = {{"yuv420p", 1.5}, {"yuvj420p", 1.5},   {"yuv422p10le", 4},
               {"yuv444p", 3},   {"yuva444p10le", 8}, {"rgb24", 3},
               {"rgba", 4},      {"rgb48be", 6},      {"rgba64le", 8},
               {"gray", 1},      {"gray16le", 2},     {"pal8", 1},
               {"gbrp", 3},      {"gbrap16le", 8},    {"gbrpf32le", 12},
               {"p010le", 3},    {"nv12", 1.5},       {"no-such", kUnknownPixelBytes}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(pixel_format_bytes(c.name), c.bytes) << c.name;
}

// The jobs at their real sizes: the cap is at least what each makes
// (the sheet's estimate, and what ffmpeg wrote when run by hand), where the
// cap from the inputs alone stopped each one short.
TEST(OutputWatch, TheCapHoldsWhatTheJobIsAskedToMake) {
  const auto facts = [](std::optional<double> length, uint64_t w, uint64_t h, double rate, uint64_t channels) {
    InputFacts f;
    f.length = length;
    f.pixels = w * h;
    f.frame_rate = rate;
    f.channels = channels;
    f.sample_rate = channels > 0 ? 48000 : 0;
    return f;
  };
  const InputFacts photo = facts(std::nullopt, 1920, 1080, 25, 0);
  const struct {
    const char* name;
    std::vector<InputFacts> inputs;
    uint64_t input_bytes;
    std::vector<std::string> args;
    std::string graph;
    double slowest;
    double needs;  // bytes: the sheet's estimate or what the job wrote by hand, the larger
  } cases[] = {
      {"60 s of a photo to ProRes HQ", {photo}, 2'000'000, kPhotoToProRes, kPhotoGraph, kExportSlowestSpeed, 1.65e9},
      {"20 s of a photo to PNG frames",
       {photo},
       2'000'000,
       photo_to_frames("20"),
       "[0:v]scale=1920:1080,format=rgb24[n4]",
       kExportSlowestSpeed,
       1.99e9},
      {"20 s of a 720p clip to 1080p PNG frames",
       {facts(20, 1280, 720, 30, 0)},
       60'000'000,
       photo_to_frames("20"),
       "color=c=black:s=1920x1080:r=30/1[c];[c][0:v]overlay,format=rgb24[n4]",
       kExportSlowestSpeed,
       1.99e9},
      {"90 s of a 1080p clip to PNG frames",
       {facts(90, 1920, 1080, 30, 0)},
       200'000'000,
       photo_to_frames("90"),
       "color=c=black:s=1920x1080:r=30/1[c];[c][0:v]overlay,format=rgb24[n4]",
       kExportSlowestSpeed,
       8.96e9},
      {"60 s noisy clip to PNG frames",
       {facts(60, 1920, 1080, 30, 2)},
       980'000'000,
       clip_to_frames("png"),
       "",
       kConvertSlowestSpeed,
       5.97e9},
      {"60 s noisy clip to TIFF frames",
       {facts(60, 1920, 1080, 30, 2)},
       980'000'000,
       clip_to_frames("tiff"),
       "",
       kConvertSlowestSpeed,
       8.21e9},
  };
  for (const auto& c : cases) {
    OutputBounds bounds = output_bounds_of(c.inputs, c.input_bytes, c.slowest);
    const uint64_t before = output_size_cap(std::nullopt, bounds);
    bounds.made_bytes = bytes_made_by(read_output_shape(c.args, c.graph), bounds, c.slowest);
    ASSERT_TRUE(bounds.made_bytes) << c.name;
    const uint64_t cap = output_size_cap(std::nullopt, bounds);
    // The page's estimate never takes it below what the job makes.
    EXPECT_EQ(output_size_cap(1000.0, bounds), cap) << c.name;
    EXPECT_LT(static_cast<double>(before), c.needs) << c.name;
    EXPECT_GT(static_cast<double>(cap), c.needs) << c.name;
    std::cout << c.name << ": cap " << before << " -> " << cap << "\n";
  }
}

// A job whose frame count has no bound (a looped input with no -t or frame
// count) keeps the cap its inputs give; so does one that names nothing.
TEST(OutputWatch, AJobWithoutABoundKeepsTheInputsCap) {
  InputFacts clip;
  clip.length = 2;
  clip.pixels = 640 * 360;
  clip.frame_rate = 30;
  OutputBounds bounds = output_bounds_of({clip}, 1'000'000, kConvertSlowestSpeed);
  EXPECT_FALSE(bytes_made_by(read_output_shape({"-stream_loop", "-1", "-i", "a.mp4", "-c:v", "png", "o.mkv"}), bounds,
                             kConvertSlowestSpeed));
  InputFacts picture;
  picture.pixels = 640 * 360;
  const OutputBounds held = output_bounds_of({picture}, 1'000'000, kExportSlowestSpeed, kUnknownLengthCeiling);
  EXPECT_FALSE(bytes_made_by(read_output_shape({"-loop", "1", "-i", "p.png", "-c:v", "png", "o.mkv"}), held,
                             kExportSlowestSpeed));
  // Two seconds of 640x360 at 30 frames a second, as 64-bit pixels (nothing
  // names a format): 62 frames.
  EXPECT_EQ(bytes_made_by(read_output_shape({"-i", "a.mp4", "-c:v", "ffv1", "o.mkv"}), bounds, kConvertSlowestSpeed),
            62u * 640 * 360 * 8);
}

}  // namespace
}  // namespace fennlow
