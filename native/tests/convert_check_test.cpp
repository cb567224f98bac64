// The conversion step check: what a page-supplied step may read, write and
// run, and the words of its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/add.h"
#include "convert/step_check.h"
#include "tests/harness.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;

// A scope of one folder: absolute paths under it that exist are readable.
StepContext context_in(const fs::path& root, std::set<std::string, std::less<>> files = {},
                       std::set<std::string, std::less<>> lists = {}) {
  // `files` holds the names the job brings along itself, and `lists` those of them that may be
  // read as concat lists. A name in `files` alone is refused by the concat reader, as the subs.srt
  // row of the steps table shows.
  StepContext c;
  c.file_names = std::move(files);
  c.list_files = std::move(lists);
  c.check_read = [root](std::string_view text) -> Result<fs::path> {
    const fs::path p(text);
    if (!p.is_absolute()) return AppError::path_not_allowed();
    std::error_code ec;
    // Resolves links before the folder test, so a link inside root that leads out of it is judged
    // by where it ends. A missing file fails here and answers not_found.
    const fs::path canonical = fs::canonical(p, ec);
    if (ec) return AppError::not_found();
    // The root is resolved as well: if the temporary folder is itself reached through a link, the
    // unresolved root would not match any canonical path.
    if (!path_is_under(canonical, fs::canonical(root))) return AppError::path_not_allowed();
    return canonical;
  };
  return c;
}

// Builds a step that lasts 10 s and has weight 1. The time limits in the steps table are measured
// against those 10 s.
StepIn step(std::vector<std::string> args, std::optional<std::string> measure = std::nullopt) {
  return StepIn{"Converting", std::move(args), 10, 1, std::move(measure)};
}

// The answer's text: "" when the steps pass, else the refusal's message.
std::string verdict(const std::vector<StepIn>& steps, const StepContext& c) {
  // Required by the check, but dropped here; tests that care about the collected inputs call
  // check_convert_steps themselves.
  std::vector<fs::path> inputs;
  auto checked = check_convert_steps(steps, c, inputs);
  return checked.ok() ? "" : user_message(checked.error());
}

// Builds the full sentence shown to the user, so a row needs only the reason word and the
// comparison still covers the exact text.
std::string refusal(const char* word) { return std::string("Fennlow refused this conversion (") + word + ")."; }

// Gives each test a fresh folder with four small files. None is real media: the step check is
// expected to accept "media" as content, and to refuse the two .mp4 files because their text is
// that of a list.
class ConvertCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(dir / "a.mov", "media");
    // The percent sign matters to the picture writer's output names, not to inputs, so this file
    // must be accepted as a source.
    test::write_text(dir / "100% real.mov", "media");
    // Named as a video, but its text is a concat list that points outside the folder. Going by the
    // extension alone would let the list through.
    test::write_text(dir / "list.mp4", "ffconcat version 1.0\nfile '/etc/hostname'\n");
    test::write_text(dir / "play.mp4", "#EXTM3U\n/etc/hostname\n");
  }
  test::TempDir dir;
  std::string a() const { return (dir / "a.mov").string(); }
};

// One job of the steps table with its expected answer. The defaulted fields at the end let most
// rows stop after `refused`; a row that sets a later field has to fill in those before it, hence
// the empty braces in some rows.
struct Row {
  const char* name;
  std::vector<std::vector<std::string>> steps;  // the last step's last argument is its output
  const char* refused;                          // the reason word, or nullptr when it passes
  // Names the job supplies itself. A row that reads join.txt or subs.srt needs it here, and a
  // concat list needs its name in `lists` too.
  std::vector<std::string> files = {};
  std::vector<std::string> lists = {};
  const char* measure_first = nullptr;  // `measure` of the first step
};

TEST_F(ConvertCheck, StepsTable) {
  const std::string in = a();
  // Options belong to what follows them: those before an "-i" to that input, those after the last
  // "-i" to the output. So "-t 5" ahead of the media file does not end a lavfi source opened after
  // it. "-t 10" fits the 10 s step while 10.01 does not, and 250 frames pass because at 120 a
  // second they stand for about 2.1 s. "-frames:v" ends the pictures only and leaves generated
  // silence running.
  const std::vector<Row> rows = {
      {"plain convert", {{"-i", in, "-c:v", "libx264", "{out}"}}, nullptr},
      {"null output after -f null", {{"-i", in, "-f", "null", "-"}, {"-i", in, "{out}"}}, nullptr},
      {"dash after -f mp4", {{"-i", in, "-f", "mp4", "-"}, {"-i", in, "{out}"}}, "output"},
      {"output format before -i", {{"-f", "mp4", "-i", in, "{out}"}}, "format"},
      {"lavfi silence", {{"-f", "lavfi", "-t", "10", "-i", "anullsrc=r=48000:cl=stereo", "-i", in, "{out}"}}, nullptr},
      // A lavfi source never ends by itself: it is cut within the step's duration (10 s here).
      {"lavfi silence without an end",
       {{"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-i", in, "{out}"}},
       "source"},
      {"lavfi longer than the step",
       {{"-f", "lavfi", "-t", "10.01", "-i", "color=c=black:s=64x64:r=30/1", "{out}"}},
       "source"},
      {"lavfi cut at the output",
       {{"-f", "lavfi", "-i", "color=c=black:s=64x64:r=30/1", "-t", "10", "{out}"}},
       nullptr},
      {"lavfi cut after the output's time",
       {{"-f", "lavfi", "-i", "color=c=black:s=64x64:r=30/1", "-t", "20", "{out}"}},
       "source"},
      {"lavfi cut by frames",
       {{"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-i", in, "-frames", "250", "{out}"}},
       nullptr},
      {"lavfi cut by pictures only",
       {{"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-i", in, "-frames:v", "1", "{out}"}},
       "source"},
      {"another input's time",
       {{"-t", "5", "-i", in, "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "{out}"}},
       "source"},
      {"looped picture", {{"-loop", "1", "-i", in, "{out}"}}, "option"},
      {"looped picture cut", {{"-loop", "1", "-t", "10", "-i", in, "{out}"}}, nullptr},
      {"animation loop count", {{"-i", in, "-loop", "0", "-f", "gif", "{out}"}}, nullptr},
      // One picture: the picture writer must write the name as it is.
      {"picture without update", {{"-i", in, "-frames:v", "1", "-c:v", "png", "-f", "image2", "{out}"}}, "output"},
      {"picture with update",
       {{"-i", in, "-frames:v", "1", "-c:v", "png", "-update", "1", "-f", "image2", "{out}"}},
       nullptr},
      {"update on the input", {{"-update", "1", "-i", in, "-frames:v", "1", "-f", "image2", "{out}"}}, "output"},
      {"update taken back",
       {{"-i", in, "-update", "1", "-frames:v", "1", "-update", "0", "-f", "image2", "{out}"}},
       "output"},
      {"lavfi black", {{"-f", "lavfi", "-t", "2", "-i", "color=c=black:s=64x64:r=30/1", "{out}"}}, nullptr},
      {"movie in lavfi", {{"-f", "lavfi", "-i", "movie=/etc/passwd", "{out}"}}, "source"},
      {"escaped movie in lavfi", {{"-f", "lavfi", "-i", "mo\\vie=x.mp4", "{out}"}}, "source"},
      {"frei0r_src in lavfi", {{"-f", "lavfi", "-i", "frei0r_src=size=64x64:filter_name=x", "{out}"}}, "source"},
      {"other filter in lavfi", {{"-f", "lavfi", "-i", "testsrc", "{out}"}}, "source"},
      {"concat of a list file",
       {{"-f", "concat", "-safe", "0", "-i", "join.txt", "{out}"}},
       nullptr,
       {"join.txt"},
       {"join.txt"}},
      {"concat of a copied file", {{"-f", "concat", "-safe", "0", "-i", "subs.srt", "{out}"}}, "list", {"subs.srt"}},
      {"middle file read later", {{"-i", in, "-f", "mpegts", "middle.ts"}, {"-i", "middle.ts", "{out}"}}, nullptr},
      {"middle file read in its own step",
       {{"-i", "middle.ts", "-f", "mpegts", "middle.ts"}, {"-i", in, "{out}"}},
       "input"},
      {"x265 log in the first step", {{"-i", "x265.log", "{out}"}}, "input"},
      {"x265 log from the second step", {{"-i", in, "-f", "null", "-"}, {"-i", "x265.log", "{out}"}}, nullptr},
      {"url input", {{"-i", "http://example.com/a.mp4", "{out}"}}, "input"},
      {"list under a media name", {{"-i", (dir / "list.mp4").string(), "{out}"}}, "input"},
      {"playlist named .mp4", {{"-i", (dir / "play.mp4").string(), "{out}"}}, "input"},
      {"percent in a source name", {{"-i", (dir / "100% real.mov").string(), "{out}"}}, nullptr},
      {"subtitles job file", {{"-i", in, "-vf", "subtitles=filename=subs.srt", "{out}"}}, nullptr, {"subs.srt"}},
      {"subtitles outside path", {{"-i", in, "-vf", "subtitles=filename=/etc/x.srt", "{out}"}}, "filter"},
      {"subtitles by position", {{"-i", in, "-vf", "subtitles=subs.srt", "{out}"}}, "filter", {"subs.srt"}},
      {"subtitles fontsdir",
       {{"-i", in, "-vf", "subtitles=filename=subs.srt:fontsdir=/tmp", "{out}"}},
       "filter",
       {"subs.srt"}},
      {"filename with dots", {{"-i", in, "-vf", "subtitles=filename=../x.srt", "{out}"}}, "filter"},
      {"stabiliser writes transforms",
       {{"-i", in, "-vf", "vidstabdetect=shakiness=6:accuracy=15:result=transforms.trf", "-f", "null", "-"},
        {"-i", in, "-vf", "vidstabtransform=input=transforms.trf:smoothing=20:zoom=0:optzoom=1,unsharp=5:5:0.6:3:3:0.3",
         "{out}"}},
       nullptr},
      {"stabiliser result with a blank",
       {{"-i", in, "-vf", "vidstabdetect=shakiness=6: result=/x", "-f", "null", "-"}, {"-i", in, "{out}"}},
       "filter"},
      {"stabiliser result escaped",
       {{"-i", in, "-vf", "vidstabdetect=result=\\/x.trf", "-f", "null", "-"}, {"-i", in, "{out}"}},
       "filter"},
      {"deshake filename", {{"-i", in, "-vf", "deshake=rx=32:ry=32:filename=/tmp/x", "{out}"}}, "filter"},
      {"arnndn model", {{"-i", in, "-af", "arnndn=m=/tmp/x.rnnn", "{out}"}}, "filter"},
      {"bass is no converter filter", {{"-i", in, "-af", "bass=g=3", "{out}"}}, "filter"},
      {"atempo chain", {{"-i", in, "-af", "atempo=2,atempo=1.5", "{out}"}}, nullptr},
      {"graph with labels",
       {{"-i", in, "-filter_complex", "[0:0]format=yuv420p[v0]", "-map", "[v0]", "{out}"}},
       nullptr},
      {"fit by blur",
       {{"-i", in, "-filter_complex",
         "[0:0]split=2[bg1][fg2];[bg1]scale=240:136:force_original_aspect_ratio=increase,crop=240:136,gblur=sigma=6,eq="
         "brightness=-0.06:saturation=1.1,scale=1920:1080:flags=bicubic,setsar=1[bg3];[fg2]scale=1920:1080:force_"
         "original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos,setsar=1[fg4];[bg3][fg4]overlay=(W-w)/"
         "2:(H-h)/2:format=auto[v5]",
         "-map", "[v5]", "{out}"}},
       nullptr},
      // A cut's picture ends on a frame by its time in the graph; a frame count there is no cut's.
      {"picture ended in the graph",
       {{"-i", in, "-filter_complex", "[0:0]trim=end=1.659992,format=yuv420p[v0]", "-map", "[v0]", "-t", "1.668333",
         "{out}"}},
       nullptr},
      {"trim by frame count", {{"-i", in, "-vf", "trim=end_frame=10", "{out}"}}, "filter"},
      {"position after a name", {{"-i", in, "-vf", "scale=flags=lanczos:64", "{out}"}}, "filter"},
      {"option the table lacks", {{"-i", in, "-vf", "scale=64:64:eval=frame", "{out}"}}, "filter"},
      {"blank before an option name", {{"-i", in, " -vf", "scale=64:64", "{out}"}}, "option"},
      {"backslash form of a filter", {{"-i", in, "-vf", "s\\ubtitles=filename=/etc/x.srt", "{out}"}}, "filter"},
      {"refused filter word", {{"-i", in, "-vf", "scale=64:64,showinfo", "{out}"}}, "filter"},
      {"metadata with a slash", {{"-i", in, "-metadata", "title=a/b", "{out}"}}, nullptr},
      {"map with a slash", {{"-i", in, "-map", "0/1", "{out}"}}, "value"},
      {"x265 two pass",
       {{"-i", in, "-x265-params", "log-level=error:pass=1:stats=x265.log", "-f", "null", "-"},
        {"-i", in, "-x265-params", "log-level=error:pass=2:stats=x265.log", "{out}"}},
       nullptr},
      {"x265 empty piece", {{"-i", in, "-x265-params", "pass=1:", "{out}"}}, "encoder"},
      {"x265 stats outside", {{"-i", in, "-x265-params", "stats=../x.log", "{out}"}}, "encoder"},
      {"x264 two pass",
       {{"-i", in, "-pass", "1", "-passlogfile", "pass", "-an", "-f", "null", "-"},
        {"-i", in, "-pass", "2", "-passlogfile", "pass", "{out}"}},
       nullptr},
      {"passlogfile path", {{"-i", in, "-passlogfile", "../pass", "{out}"}}, "pass"},
      {"vaapi device", {{"-vaapi_device", "/dev/dri/card0", "-i", in, "{out}"}}, "device"},
      {"rate with letters", {{"-i", in, "-r", "30x", "{out}"}}, "value"},
      {"lavfi option", {{"-lavfi", "anullsrc", "-i", in, "{out}"}}, "option"},
      {"filter script", {{"-i", in, "-filter_complex_script", "/tmp/graph.txt", "{out}"}}, "option"},
      {"filter with a stream", {{"-i", in, "-filter:v", "scale=64:64", "{out}"}}, nullptr},
      {"out mid-step", {{"-i", in, "{out}", "-c:v", "libx264", "{out}"}}, "option"},
      {"out as a value", {{"-i", in, "-metadata", "{out}", "{out}"}}, "option"},
      {"value before the output", {{"-i", in, "-c:v", "{out}"}}, "output"},
      {"out in an early step", {{"-i", in, "{out}"}, {"-i", in, "{out}"}}, "output"},
      {"last step without out", {{"-i", in, "-f", "mpegts", "middle.ts"}}, "output"},
      {"output outside", {{"-i", in, "/tmp/x.mp4"}}, "output"},
      {"loudnorm after a measurement",
       {{"-i", in, "-af", "loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json", "-vn", "-f", "null", "-"},
        {"-i", in, "-af", "loudnorm=I=-16:TP=-1.5:LRA=11:{loudnorm}:linear=true:print_format=summary", "{out}"}},
       nullptr,
       {},
       {},
       "loudness"},
      {"loudnorm in the first step", {{"-i", in, "-af", "loudnorm=I=-16:{loudnorm}", "{out}"}}, "loudness"},
      {"loudnorm in -vf",
       {{"-i", in, "-af", "loudnorm=print_format=json", "-f", "null", "-"}, {"-i", in, "-vf", "{loudnorm}", "{out}"}},
       "option",
       {},
       {},
       "loudness"},
      {"unknown measure", {{"-i", in, "{out}"}}, "step", {}, {}, "volume"},
  };
  // Each row gets its own context, so the files and lists of one row can't make another pass.
  for (const auto& row : rows) {
    std::set<std::string, std::less<>> files(row.files.begin(), row.files.end());
    std::set<std::string, std::less<>> lists(row.lists.begin(), row.lists.end());
    std::vector<StepIn> steps;
    for (const auto& args : row.steps) steps.push_back(step(args));
    // Only the first step can measure. The loudnorm rows use this: the second step may use the
    // {loudnorm} placeholder because the step before it measured loudness.
    if (row.measure_first) steps.front().measure = row.measure_first;
    // A row without a reason word expects "", which is what verdict gives for accepted steps. The
    // row's name is printed on failure, since all rows share this line.
    EXPECT_EQ(verdict(steps, context_in(dir.path(), files, lists)), row.refused ? refusal(row.refused) : "")
        << row.name;
  }
}

// Covers the numbers of a step: a negative duration and a weight that is not a number are refused,
// as is an empty argument list, while a negative weight or a long label is corrected and the step
// passes.
TEST_F(ConvertCheck, SizesWeightsAndInputs) {
  EXPECT_EQ(verdict({StepIn{"x", {"-i", a(), "{out}"}, -1, 1, {}}}, context_in(dir.path())), refusal("size"));
  // NAN compares false with every number, so a plain test for a weight below zero would let it
  // through.
  EXPECT_EQ(verdict({StepIn{"x", {"-i", a(), "{out}"}, 1, NAN, {}}}, context_in(dir.path())), refusal("size"));
  EXPECT_EQ(verdict({StepIn{"x", {}, 1, 1, {}}}, context_in(dir.path())), refusal("size"));
  // A path outside the scope answers the scope's own refusal.
  EXPECT_EQ(verdict({step({"-i", "/etc/hostname", "{out}"})}, context_in(dir.path())), "Fennlow can't open that file.");

  std::vector<fs::path> inputs;
  // Out of bounds in two ways that are mended rather than refused: the label of 80 letters is cut
  // to 60, and the weight of -2 is raised to 0.
  auto checked = check_convert_steps({StepIn{std::string(80, 'L'), {"-i", a(), "-c:v", "libx264", "{out}"}, 3, -2, {}}},
                                     context_in(dir.path()), inputs);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked.value()[0].weight, 0);
  EXPECT_EQ(checked.value()[0].label, std::string(60, 'L'));
  ASSERT_EQ(inputs.size(), 1u);
  // The collected path is the canonical one returned by check_read, not the text of the argument.
  EXPECT_EQ(inputs[0], fs::canonical(dir / "a.mov"));
  ASSERT_EQ(checked.value()[0].inputs.size(), 1u);
  // `at` is the place of the path among the arguments: "-i" is argument 0 and the file is argument
  // 1.
  EXPECT_EQ(checked.value()[0].inputs[0].at, 1u);
}

// A source that never ends by itself (a lavfi graph, a looped picture) is cut
// within what the job's own files last as probed here, whatever duration the
// page gives its step (10,000,000 s in every row); a frame count stands for at
// most that many seconds at 120 frames a second. Without a file of known
// length, an hour.
TEST_F(ConvertCheck, GeneratedSourcesRunNoLongerThanTheJobsFiles) {
  // A second input, so one row can give two files different lengths and show that the longer one
  // sets the limit.
  test::write_text(dir / "b.mov", "media");
  const std::string in = a(), other = (dir / "b.mov").string();
  const std::string raw_4k = "color=c=black:s=3840x2160:r=60";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // A file missing from this map stands for one whose length can't be told, which leads to the
    // limit of an hour.
    std::map<std::string, double> lengths;  // by file name; others have none
    const char* refused;
  };
  // With a.mov at 2 s, 240 frames pass because 240 / 120 is 2 s, and 300 fail because they stand
  // for 2.5 s. A cut at 2.005 s passes, so there is a small allowance for rounding, but one at 2.5
  // s does not. Where "-t" is given twice the last one counts, so the 1 s before it doesn't help.
  const std::map<std::string, double> two{{"a.mov", 2}};
  const std::vector<Case> cases = {
      {"the page's length on the source",
       {"-f", "lavfi", "-t", "10000000", "-i", raw_4k, "-i", in, "-c:v", "rawvideo", "-f", "matroska", "{out}"},
       two,
       "source"},
      {"the page's length on the output",
       {"-f", "lavfi", "-i", raw_4k, "-i", in, "-t", "10000000", "-f", "matroska", "{out}"},
       two,
       "source"},
      {"endless frames", {"-f", "lavfi", "-i", raw_4k, "-i", in, "-frames", "99999999999", "{out}"}, two, "source"},
      {"frames past the file", {"-f", "lavfi", "-i", raw_4k, "-i", in, "-frames", "300", "{out}"}, two, "source"},
      {"frames within the file", {"-f", "lavfi", "-i", raw_4k, "-i", in, "-frames", "240", "{out}"}, two, nullptr},
      {"the file's length", {"-f", "lavfi", "-t", "2", "-i", raw_4k, "-i", in, "{out}"}, two, nullptr},
      {"the file's length rounded", {"-f", "lavfi", "-t", "2.005", "-i", raw_4k, "-i", in, "{out}"}, two, nullptr},
      {"past the file", {"-f", "lavfi", "-t", "2.5", "-i", raw_4k, "-i", in, "{out}"}, two, "source"},
      {"the longest file counts",
       {"-i", in, "-i", other, "-f", "lavfi", "-t", "30", "-i", "anullsrc=r=48000:cl=stereo", "{out}"},
       {{"a.mov", 2}, {"b.mov", 30}},
       nullptr},
      {"a later cut replaces an earlier one",
       {"-f", "lavfi", "-i", raw_4k, "-i", in, "-t", "1", "-t", "10000000", "{out}"},
       two,
       "source"},
      {"frames for one stream leave the others free",
       {"-f", "lavfi", "-i", raw_4k, "-i", in, "-frames", "10", "-frames:a", "99999999999", "{out}"},
       two,
       "source"},
      {"a looped picture", {"-loop", "1", "-t", "10000000", "-i", in, "{out}"}, two, "option"},
      {"a looped picture within", {"-loop", "1", "-t", "2", "-i", in, "{out}"}, two, nullptr},
      {"no file of known length: an hour", {"-f", "lavfi", "-t", "3600", "-i", raw_4k, "-i", in, "{out}"}, {}, nullptr},
      {"no file of known length: past it",
       {"-f", "lavfi", "-t", "3601", "-i", raw_4k, "-i", in, "{out}"},
       {},
       "source"},
  };
  for (const auto& c : cases) {
    StepContext context = context_in(dir.path());
    // Stands in for the real probe. It captures the row by reference, which holds because the
    // context lives no longer than this turn of the loop.
    context.length_of = [&](const fs::path& file) -> std::optional<double> {
      const auto known = c.lengths.find(file.filename().string());
      return known == c.lengths.end() ? std::nullopt : std::optional(known->second);
    };
    // The step claims 10,000,000 s, so its own duration can't be what refuses a row; the limit has
    // to come from the files or the hour.
    EXPECT_EQ(verdict({StepIn{"Converting", c.args, 10000000, 1, {}}}, context), c.refused ? refusal(c.refused) : "")
        << c.name;
  }
  // A step without a generated source asks for no length: nothing is probed.
  StepContext context = context_in(dir.path());
  // Captured by reference below, so the count seen at the end is that of the calls made during the
  // check.
  int asked = 0;
  // The comma counts the call first and then answers 2 s.
  context.length_of = [&](const fs::path&) -> std::optional<double> { return ++asked, 2.0; };
  // The cut at 5 s is longer than the 2 s the probe would report and still passes: a media file
  // ends by itself, so its length sets no limit here.
  EXPECT_EQ(verdict({step({"-i", in, "-t", "5", "-c:v", "libx264", "{out}"})}, context), "");
  EXPECT_EQ(asked, 0);
}

// The picture writer reads "%" in a name as a frame number: a job's single
// picture is written with "-update" "1", whether the format is named or
// taken from the job's type; a picture sequence needs no such option.
TEST_F(ConvertCheck, OnePictureIsWrittenAsItsName) {
  // The same single picture asked for in two ways. `named` sets the picture format in the
  // arguments, while `by_type` leaves it to the job's extension, so it is the one whose answer
  // changes with c.extension.
  const std::vector<StepIn> named = {step({"-i", a(), "-frames:v", "1", "-f", "image2", "{out}"})};
  const std::vector<StepIn> by_type = {step({"-i", a(), "-frames:v", "1", "{out}"})};
  StepContext c = context_in(dir.path());
  c.extension = "png";
  EXPECT_EQ(verdict(named, c), refusal("output"));
  EXPECT_EQ(verdict(by_type, c), refusal("output"));
  // For a video type, one frame is simply a very short video. The picture writer isn't used, so no
  // "-update" is needed.
  c.extension = "mp4";
  EXPECT_EQ(verdict(by_type, c), "");
  c.extension = "png";
  // In a sequence the number in the name is wanted, so both forms pass with the png extension that
  // refused them above.
  c.sequence = true;
  EXPECT_EQ(verdict(named, c), "");
  EXPECT_EQ(verdict(by_type, c), "");
}

// A named pipe in the user's folder would hold ffmpeg (or the copy of a
// subtitle file) waiting for a writer: only regular files are read.
TEST_F(ConvertCheck, NamedPipesAreNoInputs) {
  const std::string pipe_refusal = "That is a named pipe, not a media file.";
  // Nothing ever writes to these pipes. A check that opened one for reading in the usual blocking
  // way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "live.mov").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "live.srt").c_str(), 0600), 0);
  EXPECT_EQ(verdict({step({"-i", (dir / "live.mov").string(), "{out}"})}, context_in(dir.path())), pipe_refusal);
  // A folder is no regular file either, but it is refused in its own words.
  EXPECT_EQ(verdict({step({"-i", dir.path().string(), "{out}"})}, context_in(dir.path())),
            "That is a folder, not a media file.");

  // The same read check serves the remaining two ways in, a job file to be copied and an entry of
  // a list. It grants the pipes, as they exist under the root, so the refusal has to come from a
  // later look at the kind of file.
  const ReadCheck read = context_in(dir.path()).check_read;
  ConvertJobIn job;
  job.id = "p";
  job.extension = "mp4";
  job.steps = {step({"-i", a(), "-vf", "subtitles=filename=subs.srt", "{out}"})};
  // subs.srt is to be copied from the pipe. The step itself names only subs.srt, so the pipe is
  // found through the job's files and not through the step's arguments.
  job.files = {FileIn{"subs.srt", std::nullopt, (dir / "live.srt").string()}};
  ConvertPlan plan;
  const Status copied = check_job_content(job, read, plan);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(user_message(copied.error()), pipe_refusal);
  std::vector<fs::path> inputs;
  // A pipe named inside a list has to be caught while the list is read, since the step's arguments
  // would show only the list's name.
  const auto listed = check_ffconcat_list("file '" + (dir / "live.mov").string() + "'\n", read, inputs);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(user_message(listed.error()), pipe_refusal);
}

TEST(ConvertFilterTable, EmbeddedTableReadsAndHoldsTheSources) {
  const auto& table = convert_filter_table();
  // Stops here if the table can't be read; the checks below would otherwise report missing entries
  // instead of the cause.
  ASSERT_TRUE(table.loaded);
  EXPECT_TRUE(table.sources.contains("color"));
  EXPECT_TRUE(table.sources.contains("anullsrc"));
  // The exact size makes a new source fail this test until it is looked at: a lavfi source such as
  // movie can open files by itself.
  EXPECT_EQ(table.sources.size(), 2u);
  // Every filter the table names files for is one of its own options.
  for (const auto& [name, rule] : table.filters) {
    // A file rule for an option the filter doesn't list would be a mismatch within the table, for
    // instance after a misspelt name.
    for (const auto& f : rule.files) EXPECT_TRUE(rule.options.contains(f)) << name;
  }
  // A table that offers any such source is refused as a whole, not loaded without it.
  EXPECT_FALSE(read_convert_filter_table("{\"filters\": {}, \"sources\": [\"movie\"]}").loaded);
  EXPECT_FALSE(read_convert_filter_table("not json").loaded);
}

// The last argument tells where the graph is used: true for the text of a lavfi input, false for a
// filter graph. The same text may fit one and not the other.
TEST(ConvertFilterTable, SourcesOnlyInLavfiAndFiltersOnlyInGraphs) {
  const auto& table = convert_filter_table();
  EXPECT_TRUE(graph_fits_table("anullsrc=r=48000:cl=stereo", table, true));
  EXPECT_FALSE(graph_fits_table("anullsrc=r=48000:cl=stereo", table, false));
  EXPECT_FALSE(graph_fits_table("scale=64:64", table, true));
  // A source followed by a filter is refused as lavfi input even though each part is known to the
  // table: there, every part has to be a source.
  EXPECT_FALSE(graph_fits_table("color=c=black,scale=64:64", table, true));
  // The trailing semicolon leaves an empty chain behind it, which is refused although the filter
  // before it is fine.
  EXPECT_FALSE(graph_fits_table("scale=64:64;", table, false));
}

TEST(ConvertCheckParts, X265AndNames) {
  // Parameters are key=value pieces parted by colons. An empty value is accepted, as in
  // "log-level=", but the equals sign is required, so the bare "pass" fails below.
  for (const char* ok : {"log-level=error", "pass=1:stats=x265.log", "hdr10-opt=1:repeat-headers=1", "log-level="}) {
    EXPECT_TRUE(check_x265_params(ok).ok()) << ok;
  }
  // "pass=1:" ends in an empty piece, the two stats values are no acceptable file names, and
  // "crf=20" is a well-formed pair whose key is not allowed.
  for (const char* bad : {"", "pass=1:", "stats=/x.log", "stats=..log", "crf=20", "pass"}) {
    EXPECT_FALSE(check_x265_params(bad).ok()) << bad;
  }
  for (const char* ok : {"join.txt", "middle.ts", "x265.log", "transforms.trf", "subs.ass"}) {
    EXPECT_TRUE(check_step_file_name(ok)) << ok;
  }
  // A name needs a stem and one of the known lower-case extensions, so ".txt" and "a.TXT" fail.
  // Blanks and slashes are refused, which keeps the file within the job's folder.
  for (const char* bad : {".txt", "a.mp4", "a b.txt", "../a.txt", "a/b.txt", "a.TXT"}) {
    EXPECT_FALSE(check_step_file_name(bad)) << bad;
  }
  // The characters and the extension are fine here; the 49 characters in all are what makes it
  // fail.
  EXPECT_FALSE(check_step_file_name(std::string(45, 'a') + ".txt"));
  // The base name is what stands before the stream part, so "-c:v" is checked as "-c". With only a
  // dash before the colon there is no name to cut, and the text stays as it is.
  EXPECT_EQ(option_base_name("-c:v"), "-c");
  EXPECT_EQ(option_base_name("-filter:a"), "-filter");
  EXPECT_EQ(option_base_name("-:x"), "-:x");
  EXPECT_TRUE(has_url_scheme("rtmp+x://a"));
  // A drive letter or a colon further along in a path must not be taken for a scheme, or ordinary
  // file names would be refused as addresses.
  EXPECT_FALSE(has_url_scheme("C:\\Videos"));
  EXPECT_FALSE(has_url_scheme("/a:b"));
}

TEST(ConvertLists, FfconcatListsAreReadAndWrittenAgainQuoted) {
  test::Harness h;
  ASSERT_TRUE(h.state);
  // The harness's own scope has to grant this folder: unlike the tests above, the list tests use
  // the program's path check and not context_in.
  const fs::path clips = h.state->projects_dir / "clips";
  fs::create_directories(clips);
  test::write_text(clips / "it's.mp4", "media");
  test::write_text(clips / "list.mp4", "ffconcat version 1.0\n");
  // An apostrophe can't stand inside single quotes. The quote is closed, an escaped apostrophe
  // follows and a new quote opens, giving 'it'\''s.mp4' at the end of the path.
  const std::string quoted = "'" + (clips / "it").string() + "'\\''s.mp4'";
  const ReadCheck read = [&h](std::string_view t) { return h.state->scope.check_read_path(t); };
  std::vector<fs::path> inputs;
  // Mixes a quoted absolute path with a bare step file name. The written text quotes both, so what
  // ffmpeg reads is built by the check and not passed on from the page.
  auto text = check_ffconcat_list("ffconcat version 1.0\nfile " + quoted + "\nduration 0.041667\nfile middle.ts\n",
                                  read, inputs);
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text.value(), "ffconcat version 1.0\nfile " + quoted + "\nduration 0.041667\nfile 'middle.ts'\n");
  // middle.ts is made by the job itself, so it is not counted among the user's files.
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], fs::canonical(clips / "it's.mp4"));

  const std::string list = refusal("list");
  // The version line is accepted only as the very first line, so a blank line or an entry ahead of
  // it is refused. A duration must be a finite number, and nothing may follow a closing quote. Two
  // rows answer in the words of the path check instead: a relative name that is no step file, and
  // a file outside the scope.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"\nffconcat version 1.0\n", list},
      {"file middle.ts\nffconcat version 1.0\n", list},
      {"duration inf\n", list},
      {"duration x\n", list},
      {"option safe 0\n", list},
      {"file 'unclosed\n", list},
      {"file 'a' b\n", list},
      {"file http://example.com/a.mp4\n", list},
      {"file relative.mp4\n", "Fennlow can't open that file."},
      {"file '" + (clips / "list.mp4").string() + "'\n", list},
      {"file /etc/hostname\n", "Fennlow can't open that file."},
  };
  for (const auto& [body, expected] : rows) {
    std::vector<fs::path> ignored;
    auto r = check_ffconcat_list(body, read, ignored);
    // Has to stop the test here, since the next line reads the error of a result that must not
    // have succeeded.
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(user_message(r.error()), expected) << body;
  }
}

// ffmpeg's list reader ends a line at a carriage return too, even inside
// quotes: a real folder named "D\rfile /..." would have the written list name
// a file nobody granted. Such names are refused, whether the page's text
// names them or a link leads there.
TEST(ConvertLists, LineBreaksInNamesNeverReachTheList) {
  test::Harness h;
  ASSERT_TRUE(h.state);
  const fs::path clips = h.state->projects_dir / "clips";
  // Written into a list as it stands, this path would break after "D", and the next line would
  // read as an entry of its own: file /secret/x.mp4. The last carriage return and the # would turn
  // the rest into a comment.
  const fs::path cr = clips / "D\rfile " / "secret" / "x.mp4\r#";
  const fs::path lf = clips / "E\nfile " / "y.mp4";
  fs::create_directories(cr.parent_path());
  fs::create_directories(lf.parent_path());
  // The files really exist, so the refusals below can't come from a missing file.
  test::write_text(cr, "media");
  test::write_text(lf, "media");
  // The links' own names hold no line break. These rows are refused only if the check also looks
  // at the resolved path, which is the one that would be written.
  fs::create_symlink(cr, clips / "to-cr.mp4");
  fs::create_symlink(lf, clips / "to-lf.mp4");
  const ReadCheck read = [&h](std::string_view t) { return h.state->scope.check_read_path(t); };
  const std::string list = refusal("list");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"file '" + cr.string() + "'\n", list},
      {"file '" + lf.string() + "'\n", list},
      {"file '" + (clips / "to-cr.mp4").string() + "'\n", list},
      {"file '" + (clips / "to-lf.mp4").string() + "'\n", list},
  };
  for (const auto& [body, expected] : rows) {
    std::vector<fs::path> inputs;
    auto r = check_ffconcat_list(body, read, inputs);
    ASSERT_FALSE(r.ok()) << body;
    // The reason word matters: it shows that the list check refused the name, not the scope, whose
    // answer reads differently.
    EXPECT_EQ(user_message(r.error()), expected) << body;
  }
  // A carriage return ends a line as a line feed does.
  std::vector<fs::path> inputs;
  auto text = check_ffconcat_list("ffconcat version 1.0\r\nfile middle.ts\rduration 2\r", read, inputs);
  ASSERT_TRUE(text.ok()) << text.error().text;
  // The pair \r\n leaves no blank line behind, and the lone \r parts the file entry from its
  // duration. The written list has line feeds only.
  EXPECT_EQ(text.value(), "ffconcat version 1.0\nfile 'middle.ts'\nduration 2\n");
}

}  // namespace
}  // namespace fennlow
