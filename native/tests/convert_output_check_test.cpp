// A conversion is done only when its output holds what its job asked for: a
// table of jobs, as the page's compiler writes them, run through the real
// ffmpeg. Files that hold less than their headers say, and cuts past what a
// file holds, fail with a sentence and leave no file; ordinary cuts and
// conversions, posters, contact sheets and frame videos are done. Each picture
// and sound kept is measured against what there is of it, at the speed asked:
// a file whose picture and sound end apart is done when what it keeps is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "convert/media_info.h"
#include "tests/harness.h"
#include "tests/media_support.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first `bytes` of `from` (a download cut short).
void write_first_bytes(const fs::path& from, const fs::path& to, uint64_t bytes) {
  std::ifstream in(from, std::ios::binary);
  // The buffer takes its full size up front. If the source is shorter than that, the read stops
  // early and the rest of the string stays as zero bytes.
  std::string data(bytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(bytes));
  // Only the count actually read is written, so no zero padding reaches the copy. The stream is a
  // temporary and closes at the end of this statement, which means the bytes are on file before
  // the caller grants the copy or queues a job on it.
  std::ofstream(to, std::ios::binary).write(data.data(), in.gcount());
}

// An exact cut as the compiler writes it: a decoded read from `start`, `length` long.
std::vector<std::string> exact_cut(const fs::path& file, const std::string& start, const std::string& length,
                                   const std::vector<std::string>& codecs, const std::string& format) {
  // The order of the pieces matters, because ffmpeg applies an option to the next file named. The
  // start goes before the input and seeks in it, while the length and codecs go after it and shape
  // the output.
  std::vector<std::string> args;
  // The start is compared as text: "0" leaves the seek out altogether, so the file is read from
  // its beginning, while a spelling such as "0.0" would still write one. The assignment replaces
  // the whole list, so it has to come before the inserts.
  if (start != "0") args = {"-ss", start};
  args.insert(args.end(), {"-i", file.string()});
  args.insert(args.end(), codecs.begin(), codecs.end());
  // An empty length sets no limit and the output runs until its input ends. The duration in the
  // job's row is then the sole statement of how long it should be.
  if (!length.empty()) args.insert(args.end(), {"-t", length});
  // The container is named outright instead of being left to the output's extension. The names
  // differ in places: "matroska" goes with mkv and "ipod" with m4a.
  args.insert(args.end(), {"-map_metadata", "0", "-f", format, "{out}"});
  return args;
}

// The question mark makes the sound optional, so a file without any, such as piped.avi, still gets
// as far as the check of its output. The picture has no such mark, and ffmpeg fails when there is
// none to map.
const std::vector<std::string> kH264Aac = {"-map",      "0:v:0", "-c:v", "libx264", "-preset",
                                           "ultrafast", "-map",  "0:a?", "-c:a",    "aac"};

// Holds what the table needs: a harness whose commands drive the queue, and a folder of generated
// media which the jobs may read. SetUp makes the folder, and make() fills it and grants each file
// as it goes.
class ConvertOutputCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, which matters because grant() goes through this
    // state without looking at it again.
    ASSERT_TRUE(h.state);
    folder = h.home.path() / "Clips";
    fs::create_directories(folder);
  }
  // Runs ffmpeg with the given arguments and the file's path as the last one, which is where it
  // expects its output. A failure is reported with EXPECT, since ASSERT can't be used in a
  // function that returns a value, so the path comes back even when no file was made.
  fs::path make(const std::string& name, const std::vector<std::string>& args) {
    const fs::path file = folder / name;
    std::vector<std::string> all = args;
    all.push_back(file.string());
    EXPECT_TRUE(test::make_media(all)) << name;
    grant(file);
    return file;
  }
  // The ASSERT leaves this helper alone and not the test that called it: a refused file is
  // recorded as a failure, and the caller carries on.
  void grant(const fs::path& file) { ASSERT_TRUE(h.state->scope.allow_read_path(file).ok()) << file; }
  // Asks the queue anew on every call, so two calls may see different states. Keep one result when
  // several checks must agree.
  Json list() { return h.call("convert_list").value; }

  // Declared before the harness on purpose: members are built in this order and destroyed in
  // reverse, so the choice of the real programs covers the harness's whole life.
  test::UseSidecars sidecars{test::real_sidecars()};
  test::Harness h;
  fs::path folder;
};

// Works in three stages: make the source files, queue every row in one call and wait for the whole
// batch, then look up each job by its id and compare it with its row. The sources have to exist
// and be granted before the jobs are added.
TEST_F(ConvertOutputCheckTest, AJobIsDoneOnlyWhenItsOutputHoldsWhatItAsked) {
  // An mp4 normally gets its index at the end, and half of such a file couldn't be opened at all.
  // With faststart the index comes first, so the half still opens and still claims 10 s.
  const std::vector<std::string> ten_seconds = {"-f",        "lavfi",     "-i",      "testsrc=s=160x120:r=25:d=10",
                                                "-f",        "lavfi",     "-i",      "sine=f=440:d=10",
                                                "-c:v",      "libx264",   "-preset", "ultrafast",
                                                "-g",        "25",        "-c:a",    "aac",
                                                "-movflags", "+faststart"};
  const fs::path whole = make("whole.mp4", ten_seconds);
  // A key frame each second; its index first, then half its bytes: a download cut short (its header says 10 s).
  const fs::path half = folder / "half.mp4";
  // What survives is about 4.8 s by the rows below. A cut that starts at 5 s therefore finds
  // nothing, while a conversion of the whole file yields 4.8 s of the 10 s asked for.
  write_first_bytes(whole, half, fs::file_size(whole) / 2);
  grant(half);
  // Written to a pipe, so its header's length is a placeholder.
  const fs::path piped = folder / "piped.avi";
  // Goes through the shell because make() would name a file as the output. A pipe can't be
  // rewound, so ffmpeg has no way to go back and fill in the header once the length is known. The
  // quotes keep paths with spaces in one piece.
  const std::string command = "'" + (test::real_sidecars() / "ffmpeg").string() +
                              "' -v error -f lavfi -i testsrc=s=160x120:r=25:d=10 -c:v mpeg4 -f avi - > '" +
                              piped.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  grant(piped);
  // At 25 frames a second, 8 s is 200 pictures, and the last one starts at 199/25 = 7.96 s. A cut
  // from 7.99 s so finds no picture to start there, which is why its row expects the sentence
  // about the picture alone. The cut from 6 s for 2 s ends exactly where the file does.
  const fs::path eight =
      make("eight.mkv", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=8", "-f", "lavfi", "-i", "sine=f=440:d=8",
                         "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // Short enough that cuts from 5 s and a poster at 50 s lie wholly past its end. The poster's row
  // gives a duration of 0, so its failure has to come from the missing picture and not from a
  // length.
  const fs::path two = make("two.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-f", "lavfi", "-i",
                                        "sine=f=440:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // The sound goes on for 5 s after the picture has ended. The row keeps both and asks for 8 s,
  // which the sound alone reaches.
  const fs::path late = make("late.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=3", "-f", "lavfi", "-i",
                                          "sine=f=440:d=8", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // Takes the place of the 10 s sound in one row. There -shortest ends the output at about 3 s
  // although the row says 10, and the job must still be done.
  const fs::path song = make("song.m4a", {"-f", "lavfi", "-i", "sine=f=330:d=3", "-c:a", "aac"});
  // Picture and sound that end apart: `picture` seconds of the one, `sound` of the other.
  const auto apart = [&](const std::string& name, const std::string& picture, const std::string& sound) {
    // The lengths are text because they are joined straight into the filter descriptions. No
    // container is given, so ffmpeg takes it from the name: the same lengths can be made as mp4
    // and as mkv.
    return make(name, {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=" + picture, "-f", "lavfi", "-i",
                       "sine=f=440:d=" + sound, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  };
  // The picture alone is asked for as 6 s and holds 4. At twice the speed the same gap becomes 2 s
  // held of 3 s asked, and both must pass.
  const fs::path short_picture = apart("short-picture.mp4", "4", "6");
  // The reverse case: 4 s of sound where 6 s are asked for, or 8 s of 12 s at half speed.
  const fs::path short_sound = apart("short-sound.mp4", "6", "4");
  // A container that states no stream's length: its last packets tell.
  const fs::path short_sound_mkv = apart("short-sound.mkv", "6", "4");
  // The streams end just 0.32 s apart, so the sound kept falls slightly short of the 6.32 s asked
  // for. That small gap must not count as a loss either.
  const fs::path nearly = apart("nearly.mp4", "6.32", "6");
  std::string frames_list = "ffconcat version 1.0\n";
  for (int i = 0; i < 3; ++i) {
    // The colour source has no length of its own and would run without end, so the limit of one
    // frame is what makes this call finish.
    const fs::path picture =
        make("picture" + std::to_string(i) + ".png", {"-f", "lavfi", "-i", "color=c=red:s=160x120", "-frames:v", "1"});
    // Three pictures of 0.5 s each make 1.5 s, which is both the limit in the frame video's
    // arguments and the duration in its row. Change them together.
    frames_list += "file '" + picture.string() + "'\nduration 0.5\n";
  }
  // The last picture is listed a second time because ffmpeg's concat reader otherwise doesn't
  // honour the duration that follows the final entry.
  frames_list += "file '" + (folder / "picture2.png").string() + "'\n";

  // Sound files cut to half their bytes (their headers say 10 s), asked for as long as the
  // length the Convert screen is told of them.
  const auto cut_sound = [&](const std::string& name) {
    const auto& all = test::cut_sounds();
    const auto it = std::find_if(all.begin(), all.end(), [&](const test::CutSound& c) { return c.name == name; });
    // The comparison with the end comes first, so a name missing from the table is reported and
    // the entry isn't read or made.
    EXPECT_TRUE(it != all.end() && test::make_cut_sound(*it, folder)) << name;
    grant(folder / name);
    return folder / name;
  };
  const fs::path half_flac = cut_sound("half.flac"), half_mp3 = cut_sound("half.mp3");
  // These have to be read before the table, whose rows use them as durations. A length that can't
  // be read becomes 0 instead of stopping the test here.
  const double flac_length = probed_length(half_flac).value_or(0), mp3_length = probed_length(half_mp3).value_or(0);
  // The sentences are compared whole, so this shared ending has to match the queue's wording to
  // the letter.
  const std::string kNotKept = ", so Fennlow didn't keep it.";
  // One job and the result expected of it. A failing row also fixes the seconds reported: 100 AAC
  // frames of 1024 samples at 44,100 a second last 2.32 s, hence "2.3 s of the 10 s" where the
  // sound was cut short.
  const struct Row {
    // Serves as the job's id, name and output stem, and is how the result is found again. It must
    // be unique, since the queue refuses an id it already holds.
    const char* id;
    std::vector<std::string> args;
    // Seconds of output, not of source: a cut from 2 s to 6 s at half speed is 4 / 0.5 = 8. Still
    // pictures give 0.
    double duration;
    const char* extension;
    std::string error;  // empty: done
    // The default lets a row leave this out, as all but the frame video do.
    std::string list = {};
  } rows[] = {
      // What holds less than asked fails.
      {"half-cut", exact_cut(half, "5", "4", kH264Aac, "mp4"), 4, "mp4",
       "The converted file holds no picture or sound" + kNotKept},
      {"half-whole", exact_cut(half, "0", "", kH264Aac, "mp4"), 10, "mp4",
       "The converted file holds 4.8 s of the 10 s asked for" + kNotKept},
      {"half-picture-only",
       exact_cut(half, "0", "", {"-map", "0:v:0", "-c:v", "libx264", "-preset", "ultrafast", "-an"}, "mp4"), 10, "mp4",
       "The converted file holds 4.8 s of the 10 s asked for" + kNotKept},
      {"half-sound-only", exact_cut(half, "0", "", {"-vn", "-map", "0:a?", "-c:a", "aac"}, "ipod"), 10, "m4a",
       "The converted file holds 4.8 s of the 10 s asked for" + kNotKept},
      {"half-twice-as-fast",
       {"-i", half.string(), "-filter_complex", "[0:0]setpts=PTS/2[v0];[0:1]atempo=2[a1]", "-map", "[v0]", "-c:v",
        "libx264", "-preset", "ultrafast", "-map", "[a1]", "-c:a", "aac", "-f", "mp4", "{out}"},
       5,
       "mp4",
       "The converted file holds 2.5 s of the 5 s asked for" + kNotKept},
      // Its picture whole and its sound cut short: the sound is measured by itself.
      {"sound-cut-short",
       exact_cut(whole, "0", "",
                 {"-map", "0:v:0", "-c:v", "libx264", "-preset", "ultrafast", "-map", "0:a?", "-c:a", "aac",
                  "-frames:a", "100"},
                 "mp4"),
       10, "mp4", "The converted file holds 2.3 s of the 10 s asked for" + kNotKept},
      {"piped-cut", exact_cut(piped, "100", "10", kH264Aac, "mp4"), 10, "mp4",
       "The converted file holds no picture or sound" + kNotKept},
      {"end-cut", exact_cut(eight, "7.99", "0.01", kH264Aac, "matroska"), 0.01, "mkv",
       "The converted file holds no picture" + kNotKept},
      {"past-end-mkv", exact_cut(two, "5", "1", kH264Aac, "matroska"), 1, "mkv",
       "The converted file holds no picture or sound" + kNotKept},
      {"past-end-sound", exact_cut(two, "5", "1", {"-vn", "-map", "0:a?", "-c:a", "aac"}, "ipod"), 1, "m4a",
       "The converted file holds no picture or sound" + kNotKept},
      {"past-end-poster",
       {"-ss",           "50", "-i",   two.string(), "-map", "0:0", "-vf",     "format=yuvj444p",
        "-frames:v",     "1",  "-c:v", "mjpeg",      "-q:v", "2",   "-update", "1",
        "-map_metadata", "-1", "-f",   "image2",     "{out}"},
       0,
       "jpg",
       "The converted file holds no picture or sound" + kNotKept},
      // What holds what was asked is done.
      {"whole", exact_cut(whole, "0", "", kH264Aac, "mp4"), 10, "mp4", ""},
      {"cut-mp4", exact_cut(whole, "2", "3", kH264Aac, "mp4"), 3, "mp4", ""},
      {"cut-mkv", exact_cut(whole, "2.5", "3", kH264Aac, "matroska"), 3, "mkv", ""},
      {"cut-webm",
       exact_cut(whole, "1", "2",
                 {"-map", "0:v:0", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-map", "0:a?", "-c:a",
                  "libopus"},
                 "webm"),
       2, "webm", ""},
      {"cut-mov", exact_cut(whole, "7", "3", kH264Aac, "mov"), 3, "mov", ""},
      {"to-the-end", exact_cut(eight, "6", "2", kH264Aac, "matroska"), 2, "mkv", ""},
      {"sound-only-m4a", exact_cut(whole, "1", "4", {"-vn", "-map", "0:a?", "-c:a", "aac"}, "ipod"), 4, "m4a", ""},
      {"sound-only-mkv", exact_cut(whole, "1", "4", {"-vn", "-map", "0:a?", "-c:a", "aac"}, "matroska"), 4, "mkv", ""},
      {"picture-only-mp4",
       exact_cut(whole, "1", "4", {"-map", "0:v:0", "-c:v", "libx264", "-preset", "ultrafast", "-an"}, "mp4"), 4, "mp4",
       ""},
      {"sound-past-picture", exact_cut(late, "0", "", kH264Aac, "mp4"), 8, "mp4", ""},
      {"half-flac", exact_cut(half_flac, "0", "", {"-map", "0:a:0", "-c:a", "flac"}, "flac"), flac_length, "flac", ""},
      {"half-mp3", exact_cut(half_mp3, "0", "", {"-map", "0:a:0", "-c:a", "aac"}, "ipod"), mp3_length, "m4a", ""},
      // Its sound replaced by a shorter one: as long as that.
      {"shorter-sound",
       {"-i", whole.string(), "-i", song.string(), "-map", "0:v:0", "-c:v", "libx264", "-preset", "ultrafast", "-map",
        "1:a:0", "-c:a", "aac", "-shortest", "-f", "mp4", "{out}"},
       10,
       "mp4",
       ""},
      {"twice-as-fast",
       {"-i", whole.string(), "-filter_complex", "[0:0]setpts=PTS/2[v0];[0:1]atempo=2[a1]", "-map", "[v0]", "-c:v",
        "libx264", "-preset", "ultrafast", "-map", "[a1]", "-c:a", "aac", "-f", "mp4", "{out}"},
       5,
       "mp4",
       ""},
      // A cut of 2 s to 6 s at another speed, its picture ended on its last frame in the graph
      // and put back on the file's rate: as long as the cut over the speed.
      {"cut-on-frames-at-half-speed",
       {"-ss",
        "1.998",
        "-i",
        whole.string(),
        "-filter_complex",
        "[0:0]trim=end=3.982,setpts=PTS/0.5,fps=25/1[v0];[0:1]atempo=0.5[a1]",
        "-map",
        "[v0]",
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-map",
        "[a1]",
        "-c:a",
        "aac",
        "-t",
        "8",
        "-f",
        "mp4",
        "{out}"},
       8,
       "mp4",
       ""},
      {"cut-on-frames-at-twice-the-speed",
       {"-ss",
        "1.998",
        "-i",
        whole.string(),
        "-filter_complex",
        "[0:0]trim=end=3.982,setpts=PTS/2,fps=25/1[v0];[0:1]atempo=2[a1]",
        "-map",
        "[v0]",
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-map",
        "[a1]",
        "-c:a",
        "aac",
        "-t",
        "2",
        "-f",
        "matroska",
        "{out}"},
       2,
       "mkv",
       ""},
      // A whole copy reads the file from its first packet.
      {"whole-copy",
       {"-i", whole.string(), "-map", "0:0", "-c:v", "copy", "-map", "0:a?", "-c:a", "copy", "-f", "matroska", "{out}"},
       10,
       "mkv",
       ""},
      // Each stream kept holds all there is of it, though the other lasts longer.
      {"shorter-picture-mp4",
       exact_cut(short_picture, "0", "", {"-map", "0:v:0", "-c:v", "libx264", "-preset", "ultrafast", "-an"}, "mp4"), 6,
       "mp4", ""},
      {"shorter-picture-gif",
       {"-i", short_picture.string(), "-map", "0:v:0", "-vf", "fps=10,scale=80:-2", "-an", "-f", "gif", "{out}"},
       6,
       "gif",
       ""},
      {"shorter-sound-mp3", exact_cut(short_sound, "0", "", {"-vn", "-map", "0:a?", "-c:a", "libmp3lame"}, "mp3"), 6,
       "mp3", ""},
      {"shorter-sound-m4a", exact_cut(short_sound, "0", "", {"-vn", "-map", "0:a?", "-c:a", "aac"}, "ipod"), 6, "m4a",
       ""},
      {"shorter-sound-flac", exact_cut(short_sound, "0", "", {"-vn", "-map", "0:a?", "-c:a", "flac"}, "flac"), 6,
       "flac", ""},
      {"shorter-sound-mkv-flac", exact_cut(short_sound_mkv, "0", "", {"-vn", "-map", "0:a?", "-c:a", "flac"}, "flac"),
       6, "flac", ""},
      {"nearly-as-long-mp3", exact_cut(nearly, "0", "", {"-vn", "-map", "0:a?", "-c:a", "libmp3lame"}, "mp3"), 6.32,
       "mp3", ""},
      // Cut 2-6 s at half and at twice the speed: 8 s and 2 s.
      {"cut-at-half-speed",
       {"-ss",
        "2",
        "-i",
        whole.string(),
        "-filter_complex",
        "[0:0]setpts=PTS/0.5[v0];[0:1]atempo=0.5[a1]",
        "-map",
        "[v0]",
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-map",
        "[a1]",
        "-c:a",
        "aac",
        "-t",
        "8",
        "-f",
        "mp4",
        "{out}"},
       8,
       "mp4",
       ""},
      {"cut-at-twice-speed",
       {"-ss",
        "2",
        "-i",
        whole.string(),
        "-filter_complex",
        "[0:0]setpts=PTS/2[v0];[0:1]atempo=2[a1]",
        "-map",
        "[v0]",
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-map",
        "[a1]",
        "-c:a",
        "aac",
        "-t",
        "2",
        "-f",
        "mp4",
        "{out}"},
       2,
       "mp4",
       ""},
      // Its picture 2-4 s of the cut 2-6 s, at half the speed: 4 s.
      {"shorter-picture-cut-at-half-speed",
       {"-ss", "2", "-i", short_picture.string(), "-filter_complex", "[0:0]setpts=PTS/0.5[v0]", "-map", "[v0]", "-c:v",
        "libx264", "-preset", "ultrafast", "-an", "-t", "8", "-f", "mp4", "{out}"},
       8,
       "mp4",
       ""},
      {"shorter-picture-twice-as-fast",
       {"-i", short_picture.string(), "-filter_complex", "[0:0]setpts=PTS/2[v0]", "-map", "[v0]", "-c:v", "libx264",
        "-preset", "ultrafast", "-an", "-f", "mp4", "{out}"},
       3,
       "mp4",
       ""},
      {"shorter-sound-half-as-fast",
       {"-i", short_sound.string(), "-filter_complex", "[0:1]atempo=0.5[a1]", "-vn", "-map", "[a1]", "-c:a", "aac",
        "-f", "ipod", "{out}"},
       12,
       "m4a",
       ""},
      {"fast-cut",
       {"-ss", "1.84", "-i", whole.string(), "-map", "0:v:0", "-c:v", "copy", "-map", "0:a?", "-c:a", "copy", "-ss",
        "0", "-t", "5.16", "-f", "mp4", "{out}"},
       5,
       "mp4",
       ""},
      // The sound alone, copied from its packet at 1.0027 s, before the mark at 1.01 s.
      {"sound-fast-cut-m4a",
       {"-ss",        "1.002467",
        "-i",         whole.string(),
        "-map",       "0:1",
        "-vn",        "-c:a",
        "copy",       "-ss",
        "0",          "-t",
        "3.997333",   "-avoid_negative_ts",
        "make_zero",  "-map_metadata",
        "0",          "-movflags",
        "+faststart", "-f",
        "ipod",       "{out}"},
       3.997333,
       "m4a",
       ""},
      {"sound-fast-cut-mkv",
       {"-ss",       "1.002467",
        "-i",        whole.string(),
        "-map",      "0:1",
        "-vn",       "-c:a",
        "copy",      "-ss",
        "0",         "-t",
        "8.997333",  "-avoid_negative_ts",
        "make_zero", "-map_metadata",
        "0",         "-f",
        "matroska",  "{out}"},
       8.997333,
       "mkv",
       ""},
      {"poster",
       {"-ss",           "1",  "-i",   whole.string(), "-map", "0:0", "-vf",     "format=yuvj444p",
        "-frames:v",     "1",  "-c:v", "mjpeg",        "-q:v", "2",   "-update", "1",
        "-map_metadata", "-1", "-f",   "image2",       "{out}"},
       0,
       "jpg",
       ""},
      {"sheet",
       {"-ss",
        "0.625",
        "-i",
        whole.string(),
        "-map",
        "0:0",
        "-vf",
        "fps=fps=0.4:start_time=0:round=up,scale=80:-2:flags=lanczos,tile=2x2:padding=8:margin=16:color=0x121418,"
        "format=rgb24",
        "-frames:v",
        "1",
        "-fps_mode",
        "passthrough",
        "-c:v",
        "png",
        "-update",
        "1",
        "-map_metadata",
        "-1",
        "-f",
        "image2",
        "{out}"},
       0,
       "png",
       ""},
      {"frame-video",
       {"-f",
        "concat",
        "-safe",
        "0",
        "-i",
        "frames.txt",
        "-filter_complex",
        "[0:v]scale=160:120,setsar=1,fps=2[v0]",
        "-map",
        "[v0]",
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-an",
        "-t",
        "1.5",
        "-f",
        "mp4",
        "{out}"},
       1.5,
       "mp4",
       "",
       frames_list},
      {"animation",
       {"-i", whole.string(), "-map", "0:v:0", "-vf", "fps=10,scale=80:-2", "-an", "-t", "2", "-f", "gif", "{out}"},
       2,
       "gif",
       ""},
  };
  Json jobs = Json::array();
  for (const auto& row : rows) {
    // Every job here has a single step, so its weight has nothing to be balanced against.
    Json step{{"label", "Converting"}, {"args", row.args}, {"duration", row.duration}, {"weight", 1}};
    Json job{{"id", row.id},
             {"name", row.id},
             {"steps", Json::array({step})},
             {"extension", row.extension},
             {"stem", row.id}};
    // The name has to be the one the row's arguments read as their input.
    if (!row.list.empty()) job["files"] = Json::array({Json{{"name", "frames.txt"}, {"text", row.list}}});
    jobs.push_back(job);
  }
  // All rows go in one call, so a single refused job ends the test here, with the reply printed,
  // before any waiting starts.
  const Reply added = h.call("convert_add", Json{{"jobs", jobs}});
  ASSERT_FALSE(added.is_error()) << added.wire_json().dump();
  // A steady clock isn't moved by changes to the system's time. Running out of time isn't an error
  // in itself: the loop ends, and the unfinished jobs then fail their own state checks by name.
  const auto until = std::chrono::steady_clock::now() + 300s;
  Json l;
  while (std::chrono::steady_clock::now() < until) {
    l = list();
    // This also holds for an empty list, which would end the wait at once; the lookup below then
    // reports the missing job. The list is kept after the loop, so every row is judged on the same
    // look at the queue.
    if (std::all_of(l.begin(), l.end(), [](const Json& j) { return j["state"] == "done" || j["state"] == "failed"; }))
      break;
    std::this_thread::sleep_for(20ms);
  }
  for (const auto& row : rows) {
    const auto it = std::find_if(l.begin(), l.end(), [&](const Json& j) { return j["id"] == row.id; });
    // Fatal because the next line reads through the iterator. It also ends the whole test, so the
    // later rows and the search for working files are skipped.
    ASSERT_NE(it, l.end()) << row.id;
    const Json& j = *it;
    // Prints each outcome, passing rows included, so a log shows the sentences and not just the
    // mismatches. The error is read only where the job has one.
    std::cout << row.id << ": " << j["state"].get<std::string>()
              << (j.contains("error") ? " (" + j["error"].get<std::string>() + ")" : std::string()) << "\n";
    // A failed job still names the path its output would have had, which is what lets the absence
    // of the file be checked below.
    const fs::path output = j["output"].get<std::string>();
    if (row.error.empty()) {
      EXPECT_EQ(j["state"], "done") << row.id << ": " << j.dump();
      EXPECT_TRUE(fs::exists(output)) << row.id;
    } else {
      // These checks don't stop the loop, so one run can report several rows that went wrong.
      EXPECT_EQ(j["state"], "failed") << row.id << ": " << j.dump();
      // A failed job without a sentence compares as empty text, which shows up as a plain mismatch
      // here.
      EXPECT_EQ(j.value("error", ""), row.error) << row.id;
      EXPECT_FALSE(fs::exists(output)) << row.id;
    }
  }
  // No working file is left beside the outputs.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // The marker is searched for anywhere in the name. This has to come after the wait, because a
    // job still running may rightly have such a file.
    EXPECT_EQ(e.path().filename().string().find(".fennlow-part"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace fennlow
