// media_info and media_keyframes on files made by ffmpeg, and the sibling
// path of an export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>

#include "convert/media_info.h"
#include "convert/sibling_path.h"
#include "core/sidecar.h"
#include "tests/harness.h"
#include "tests/locale_support.h"
#include "tests/logged_sidecars.h"
#include "tests/media_support.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;

using test::CommaLocale;

// Each test gets a harness of its own, with the projects folder as the place for its clips, and
// puts commands to it by name as the page would. The clips are encoded on the spot with chosen
// keyframe spacing, so the expected counts follow from frame arithmetic and not from stored sample
// files.
class MediaInfoTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests can use dir and h.state
  // without checking them again.
  void SetUp() override {
    ASSERT_TRUE(h.state);
    dir = h.state->projects_dir;
    fs::create_directories(dir);
  }
  // For files that should be readable: an error is recorded as a failure, but the test goes on
  // with whatever value the reply holds. Tests that expect a refusal use h.call directly and look
  // at the wire JSON.
  Json info(const fs::path& p) {
    const Reply r = h.call("media_info", Json{{"path", p.string()}});
    EXPECT_FALSE(r.is_error()) << r.wire_json().dump();
    return r.value;
  }
  // Declared before the harness because members are built in order and torn down in reverse: the
  // real tools are chosen before the harness exists and stay chosen until it is gone.
  test::UseSidecars sidecars{test::real_sidecars()};
  test::Harness h;
  fs::path dir;
};

// At 25 frames a second, keyint and min-keyint of 25 with scene cuts off put a keyframe on exactly
// every 25th frame. Four seconds therefore give keyframes at 0, 1, 2 and 3, the four counted
// below.
TEST_F(MediaInfoTest, ReportsStreamsSizeAndFirstMinuteKeyframes) {
  const fs::path video = dir / "clip.mp4";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4",
                                "-c:v", "libx264", "-x264-params", "keyint=25:min-keyint=25:scenecut=0", "-c:a", "aac",
                                "-shortest", video.string()}));
  const Json j = info(video);
  ASSERT_TRUE(j["probe"].is_object());
  // The order of the keys is part of the answer. It is not alphabetical, so this also fails if the
  // JSON type starts sorting its keys.
  EXPECT_EQ(std::vector<std::string>({"probe", "keyframes", "openKeyframes", "size"}),
            std::vector<std::string>({j.begin().key(), std::next(j.begin()).key(), std::next(j.begin(), 2).key(),
                                      std::next(j.begin(), 3).key()}));
  EXPECT_EQ(j["size"], fs::file_size(video));
  EXPECT_EQ(j["probe"]["streams"].size(), 2u);
  EXPECT_TRUE(j["probe"].contains("chapters"));
  ASSERT_EQ(j["keyframes"].size(), 4u) << j["keyframes"].dump();
  EXPECT_EQ(j["keyframes"][0], 0.0);
  EXPECT_NEAR(j["keyframes"][1].get<double>(), 1.0, 0.001);

  // 1.5 lies between the keyframes at 1 and 2. Reading has to begin at a keyframe, so the one at 1
  // may be listed though it is before the range asked for.
  const Reply some = h.call("media_keyframes", Json{{"path", video.string()}, {"from", 1.5}, {"to", 3.5}});
  ASSERT_FALSE(some.is_error());
  ASSERT_FALSE(some.value["keyframes"].empty());
  for (const auto& t : some.value["keyframes"])
    EXPECT_GE(t.get<double>(), 1.0);  // ffprobe starts at the keyframe before
  // An empty list, not null: comparing with Json::array() would fail on a null or an absent value.
  EXPECT_EQ(some.value["openKeyframes"], Json::array());
  // A range that ends before it starts is an error with its own message, not an empty list.
  const Reply bad = h.call("media_keyframes", Json{{"path", video.string()}, {"from", 10}, {"to", 5}});
  EXPECT_EQ(bad.wire_json()["message"], "That range is not possible.");
}

// (Rotation is read by the page from ffprobe's side data; Debian's ffmpeg no
// longer writes a rotation from metadata, so no rotated file is made here.)
TEST_F(MediaInfoTest, HdrSoundAndPictureFiles) {
  // Ten-bit HEVC tagged with the PQ transfer curve. The tag has to come through in the probe's
  // stream entry, which is where the first expectation looks for it.
  const fs::path hdr = dir / "hdr.mkv";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-c:v", "libx265", "-pix_fmt",
                                "yuv420p10le", "-x265-params", "log-level=error", "-color_trc", "smpte2084",
                                "-color_primaries", "bt2020", "-colorspace", "bt2020nc", hdr.string()}));
  const fs::path sound = dir / "sound.wav";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=d=1", sound.string()}));
  const fs::path picture = dir / "still.png";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-frames:v", "1", picture.string()}));

  EXPECT_EQ(info(hdr)["probe"]["streams"][0]["color_transfer"], "smpte2084");
  const Json s = info(sound);
  EXPECT_EQ(s["probe"]["streams"][0]["codec_type"], "audio");
  // With no picture stream there is nothing to list, and that is an empty list and not a failure
  // of the whole report.
  EXPECT_TRUE(s["keyframes"].empty());
  const Json p = info(picture);
  // ffprobe names the format of a single picture after its image reader, such as png_pipe, so this
  // ending tells a still from a video.
  EXPECT_TRUE(p["probe"]["format"]["format_name"].get<std::string>().ends_with("_pipe"));
}

// A comma locale makes the C library write 12.5 as 12,5 and stop reading "1.5" at the point. Both
// directions matter here: the interval is written for ffprobe, and the times are read back from
// its output.
TEST_F(MediaInfoTest, SameAnswersUnderACommaLocale) {
  const fs::path video = dir / "clip.mp4";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=3", "-c:v", "libx264", "-x264-params",
                                "keyint=25:min-keyint=25:scenecut=0", video.string()}));
  // Both reference answers are taken before CommaLocale is set up. Made after it, they could be
  // wrong in the same way as the answers they are compared with.
  const Json plain = info(video);
  const Reply plain_range = h.call("media_keyframes", Json{{"path", video.string()}, {"from", -3}, {"to", 1.5}});
  CommaLocale comma;
  ASSERT_TRUE(CommaLocale::active()) << "the de_DE.UTF-8 locale is missing; scripts/setup generates it";
  // Start and end are both absolute seconds with three decimals, joined by the percent sign of
  // ffprobe's interval syntax.
  EXPECT_EQ(keyframe_interval(12.5, 42), "12.500%42.000");
  // A start before the file is raised to zero, so -3 to 5 becomes 0 to 5. The range request below
  // relies on the same rule.
  EXPECT_EQ(keyframe_interval(-3, 5), "0.000%5.000");
  EXPECT_EQ(info(video)["keyframes"], plain["keyframes"]);
  const Reply range = h.call("media_keyframes", Json{{"path", video.string()}, {"from", -3}, {"to", 1.5}});
  EXPECT_EQ(range.value, plain_range.value);
  // Keyframes are one second apart, so 0 to 1.5 holds those at 0 and 1. Times misread under the
  // locale would change this count or the values compared above.
  EXPECT_EQ(range.value["keyframes"].size(), 2u) << range.value.dump();
}

// Three different refusals: the kind of file, the place it is in, and what it contains.
TEST_F(MediaInfoTest, RefusesPipesOutsidePathsAndNonMedia) {
  const fs::path pipe = dir / "pipe.mp4";
  // Opening a pipe for reading normally blocks until something writes to it, and nothing here
  // does. The refusal has to come before a reader gets that far, or the test would hang.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(h.call("media_info", Json{{"path", pipe.string()}}).wire_json()["message"],
            "That is a named pipe, not a media file.");
  EXPECT_EQ(h.call("media_keyframes", Json{{"path", pipe.string()}, {"from", 0}, {"to", 1}}).wire_json()["message"],
            "That is a named pipe, not a media file.");
  // This is refused for where it is. The text file below lies in an allowed folder and so gets as
  // far as being judged by its content, which gives a different code.
  EXPECT_EQ(h.call("media_info", Json{{"path", "/etc/hostname"}}).wire_json()["code"], "path_not_allowed");
  test::write_text(dir / "notes.mp4", "not media at all");
  EXPECT_EQ(h.call("media_info", Json{{"path", (dir / "notes.mp4").string()}}).wire_json()["code"], "not_media");
  // A playlist under a media name is never followed.
  test::write_text(dir / "list.mp4", "#EXTM3U\n#EXTINF:1,\n/etc/hostname\n");
  EXPECT_EQ(h.call("media_info", Json{{"path", (dir / "list.mp4").string()}}).wire_json()["code"], "not_media");
}

// The report and the keyframes are two ffprobe runs over the file's index;
// they run side by side, so a long file costs about one run.
TEST(MediaInfoRuns, BothProbesRunAtOnce) {
  test::TempDir dir;
  test::UseSidecars fake{test::fake_sidecars()};
  test::ScopedEnv answer{"FAKE_FFPROBE_JSON", R"({"streams":[],"format":{"format_name":"mov,mp4"}})"};
  test::ScopedEnv count{"FAKE_FFPROBE_RUNS", (dir / "runs").string()};
  // Counts the runs begun so far from the log named in FAKE_FFPROBE_RUNS. Only lines that are
  // exactly "start" count, and a log not yet made means zero, since this is polled before the
  // first run has written anything.
  const auto starts = [&] {
    if (!fs::exists(dir / "runs")) return 0;
    std::istringstream in(test::read_text(dir / "runs"));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "start";
    return n;
  };
  const fs::path clip = fs::canonical(dir.path()) / "clip.mp4";
  test::write_text(clip, "a video");
  // While this file exists the fake runs do not finish. It has to be in place before media_info
  // starts, or the first run could end before the second begins and the overlap would go unseen.
  test::write_text(clip.string() + ".hold", "");
  // On a thread of its own, because the call cannot return while the runs are held and this thread
  // has to watch the log and then let them go.
  auto info = std::async(std::launch::async, [&] { return media_info(clip, nullptr); });
  // Kept in a variable and checked only after the hold is lifted. A fatal assertion here would
  // leave the test with the runs still held, and the destructor of a future from std::async waits
  // for its task.
  const bool together = test::wait_until([&] { return starts() == 2; });
  fs::remove(clip.string() + ".hold");
  const auto answer_json = info.get();
  EXPECT_TRUE(together) << "the second run waited for the first";
  ASSERT_TRUE(answer_json.ok());
  EXPECT_EQ(answer_json.value()["probe"]["format"]["format_name"], "mov,mp4");
  // The bytes of "a video" on disk: the size comes from the file, as the fake JSON gives none.
  EXPECT_EQ(answer_json.value()["size"], 7u);
  // Still two after the answer is in, so no third run was needed to finish the report.
  EXPECT_EQ(starts(), 2);

  // Not media: the keyframe run beside it is stopped, and the answer says so.
  test::ScopedEnv broken{"FAKE_FFPROBE_JSON", "not json"};
  // The hold file is gone by now, so this call can run on the test's own thread. The clip is
  // unchanged; only the fake's reply, which no longer parses as JSON, makes it not media.
  const auto refused = media_info(clip, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::NotMedia);
}

// A file replaced at its name while media_info reads it (as a sync tool or a copy over it does):
// the real ffprobe behind a wrapper whose keyframe run, once done, puts another file at the name
// before the report run starts. The report and the keyframes are of one file, or the answer says
// the file changed; never one file's report with the other's keyframes.
TEST_F(MediaInfoTest, AFileReplacedMeanwhileGivesOneFilesReportAndKeyframes) {
  const fs::path clip = dir / "clip.mp4";
  const fs::path other = dir / "other.mp4";
  // 160 wide with a keyframe each second; 320 wide with one each two seconds.
  const auto make = [](const fs::path& out, const char* size, const char* keyint) {
    return test::make_media({"-f", "lavfi", "-i", std::string("testsrc=s=") + size + ":r=25:d=6", "-c:v", "libx264",
                             "-x264-params", std::string("keyint=") + keyint + ":min-keyint=" + keyint + ":scenecut=0",
                             out.string()});
  };
  // Six seconds with a keyframe every 25 frames give six keyframes; every 50 frames, at 0, 2 and
  // 4, give three. Width and count together tell which file each half of an answer came from.
  ASSERT_TRUE(make(clip, "160x120", "25"));
  ASSERT_TRUE(make(other, "320x240", "50"));
  // Kept in memory because the wrapper replaces the clip in each round, and the next round needs
  // the first file back.
  const std::string clip_bytes = test::read_text(clip);
  test::TempDir bin;
  const fs::path swapped = bin / "swapped";
  // The keyframe run, known by its packet=pts_time,flags argument, reads the old file first, then
  // swaps in the other and makes the marker. Every other run waits for the marker, so it opens the
  // new file. Copying to a .new name and renaming makes the swap one step, with no half-written
  // clip to be seen. A later keyframe run finds the marker and swaps nothing. If the report had to
  // finish before the keyframe run began, it would wait for a marker that nobody makes.
  test::write_text(bin / "ffprobe", "#!/bin/bash\nreal='" + (test::real_sidecars() / "ffprobe").string() +
                                        "'\n"
                                        "if [[ \" $* \" == *\" packet=pts_time,flags \"* ]]; then\n"
                                        "  \"$real\" \"$@\"; rc=$?\n"
                                        "  if [ ! -e '" +
                                        swapped.string() +
                                        "' ]; then\n"
                                        "    cp '" +
                                        other.string() + "' '" + clip.string() + ".new' && mv -f '" + clip.string() +
                                        ".new' '" + clip.string() +
                                        "'\n"
                                        "    touch '" +
                                        swapped.string() +
                                        "'\n"
                                        "  fi\n"
                                        "  exit $rc\n"
                                        "fi\n"
                                        "while [ ! -e '" +
                                        swapped.string() +
                                        "' ]; do sleep 0.01; done\n"
                                        "exec \"$real\" \"$@\"\n");
  ::chmod((bin / "ffprobe").c_str(), 0755);
  test::UseSidecars wrapped{bin.path()};
  const auto width_and_keyframes = [](const Json& j) {
    return std::pair(j["probe"]["streams"][0]["width"].get<int>(), j["keyframes"].size());
  };
  for (const char* command : {"media_info", "media_keyframes"}) {
    SCOPED_TRACE(command);
    // Both are needed for a fresh round: the first file back at the name, and no marker. With the
    // marker left over, the wrapper would swap nothing and the second command would be tested on a
    // file that stays put.
    test::write_text(clip, clip_bytes);
    fs::remove(swapped);
    const Reply r = h.call(command, Json{{"path", clip.string()}, {"from", 0}, {"to", 6}});
    // Refusing is a correct outcome, but only with this message; any other error fails the test.
    if (r.is_error()) {
      EXPECT_EQ(r.wire_json()["message"],
                "That file changed while Fennlow was reading it. Add it again once it is finished.");
      continue;
    }
    // Of the file now at the name: the other one.
    if (std::string(command) == "media_info") {
      // A mixed answer would show here as 320 wide with six keyframes, the new file's report
      // beside the old one's list.
      EXPECT_EQ(width_and_keyframes(r.value), std::pair(320, size_t{3})) << r.value["keyframes"].dump();
      EXPECT_EQ(r.value["size"], fs::file_size(other));
    } else {
      // This answer carries no width, so the count alone has to show which file was read: three
      // for the other one, six for the first.
      EXPECT_EQ(r.value["keyframes"].size(), 3u) << r.value.dump();
    }
  }
}

// A file that holds less than its header says reports the length of what is there.
TEST_F(MediaInfoTest, AFileCutShortReportsTheLengthItHolds) {
  // faststart puts the index ahead of the media data. Half of the file then still holds the whole
  // index, which promises six seconds, while part of the pictures and sound it points to is gone.
  // With the index at the end, the cut would have removed it.
  const fs::path whole = dir / "whole.mp4";
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=6", "-f", "lavfi", "-i", "sine=d=6", "-c:v",
                        "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart", whole.string()}));
  const fs::path half = dir / "half.mp4";
  const std::string bytes = test::read_text(whole);
  test::write_text(half, bytes.substr(0, bytes.size() / 2));
  // The expected length is measured apart from the code under test: count_frames decodes what is
  // there instead of trusting the header.
  const auto frames = run_sidecar("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                              "stream=nb_read_frames", "-of", "csv=p=0", half.string()});
  ASSERT_TRUE(frames.ok());
  // Only the first line of the output is read. Frames over 25 a second give seconds, so 75 frames
  // would be 3.0.
  const double held = static_cast<double>(std::stoi(frames.value().substr(0, frames.value().find('\n')))) / 25;
  // Makes sure the cut took away a good part. If nearly six seconds were left, the header's own
  // length would pass the checks below.
  ASSERT_LT(held, 5.0);
  const Json j = info(half);
  // Frames last 0.04 s, so the container's length may be off by about two of them and the picture
  // stream's by about one.
  EXPECT_NEAR(std::stod(j["probe"]["format"]["duration"].get<std::string>()), held, 0.081) << j["probe"].dump();
  EXPECT_NEAR(std::stod(j["probe"]["streams"][0]["duration"].get<std::string>()), held, 0.041);
  // So is the length a conversion's generated source is made to.
  ASSERT_TRUE(probed_length(half));
  EXPECT_NEAR(*probed_length(half), held, 0.081);
  // The uncut file as a control: measuring what is held must not shorten a file that is complete.
  EXPECT_NEAR(std::stod(info(whole)["probe"]["format"]["duration"].get<std::string>()), 6.0, 0.05);
  // Sound files whose headers count 10 s, cut to half their bytes.
  for (const auto& sound : test::cut_sounds()) {
    ASSERT_TRUE(test::make_cut_sound(sound, dir)) << sound.name;
    const auto decoded = test::decoded_sound_seconds(dir / sound.name);
    // Half of ten seconds is about five. The bounds show that the cut worked and that the decoder
    // read nearly all of the rest, before that figure is used as the yardstick.
    ASSERT_TRUE(decoded && *decoded > 4 && *decoded < 5.1) << sound.name;
    const Json report = info(dir / sound.name)["probe"];
    EXPECT_NEAR(std::stod(report["format"]["duration"].get<std::string>()), *decoded, 0.06) << report.dump();
    // With no length at all, -1 is compared with a value above 4, so it shows as a plain failure
    // instead of reading an empty optional.
    EXPECT_NEAR(probed_length(dir / sound.name).value_or(-1), *decoded, 0.06) << sound.name;
  }

  // The first bytes of a recording whose copy has just begun hold no length yet.
  const fs::path ts = dir / "recording.ts";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2",
                                "-c:v", "libx264", "-c:a", "aac", (dir / "whole.ts").string()}));
  test::write_text(ts, test::read_text(dir / "whole.ts").substr(0, 1128));
  const Reply head = h.call("media_info", Json{{"path", ts.string()}});
  // Too little to measure gives a refusal that says what to do, not a report with a length of zero
  // or none.
  ASSERT_TRUE(head.is_error()) << head.value.dump();
  EXPECT_EQ(head.wire_json()["message"],
            "Fennlow couldn't tell how long that file lasts. If it is still being recorded, add it again once it is "
            "finished.");
}

// A line needs a number before the comma and a K among the flags after it. A leading space and a
// trailing carriage return are tolerated; a missing K, an N/A time or a missing flags field gives
// no value.
TEST(KeyframeLines, OnlyKeyframesWithTimes) {
  EXPECT_EQ(parse_keyframe_csv("1.500000,K__"), 1.5);
  EXPECT_EQ(parse_keyframe_csv(" 2,K_\r"), 2.0);
  EXPECT_FALSE(parse_keyframe_csv("1.5,__"));
  EXPECT_FALSE(parse_keyframe_csv("N/A,K_"));
  EXPECT_FALSE(parse_keyframe_csv("1.5"));
}

// Packets in decode order: a keyframe followed by a picture shown before it opens an open GOP.
TEST(KeyframeLines, KeyframesFollowedByAnEarlierPictureOpenAnOpenGop) {
  // The packet right after a keyframe decides. In "open", 0.88 follows 0.96 and is shown earlier,
  // so 0.96 is listed; in "closed", 0.04 comes before 0.12 but not before the keyframe at 0. A
  // packet with an N/A time still counts as the next one and settles it as not open, though 0.88
  // comes later, while text that is no packet is passed over. A keyframe with nothing after it is
  // not listed as open.
  const struct {
    const char* what;
    const char* lines;
    std::vector<double> times;
    std::vector<double> open;
  } cases[] = {
      {"closed, with B pictures",
       "0.000000,K__\n0.120000,___\n0.040000,___\n0.960000,K__\n1.080000,___\n",
       {0, 0.96},
       {}},
      {"open",
       "0.000000,K__\n0.080000,___\n0.960000,K__\n0.880000,___\n0.920000,___\n1.000000,___\n",
       {0, 0.96},
       {0.96}},
      {"the last packet listed", "0.000000,K__\n0.040000,___\n0.960000,K__", {0, 0.96}, {}},
      {"a time ffprobe could not give", "0.960000,K__\nN/A,___\n0.880000,___\n", {0.96}, {}},
      {"keyframes in a row", "1.000000,K__\n0.900000,K__\n0.800000,___\n", {1, 0.9}, {1, 0.9}},
      {"text that is no packet", "\n0.960000,K__\r\nnoise\n0.880000,___\r\n", {0.96}, {0.96}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = parse_keyframe_lines(c.lines);
    // Compared in order: the times stay in the order of the packets, as the row with 1 before 0.9
    // shows, and are not sorted.
    EXPECT_EQ(got.times, c.times);
    EXPECT_EQ(got.open, c.open);
  }
}

// x264's open GOPs and x265's usual CRA keyframes have leading pictures; a closed GOP has none.
TEST_F(MediaInfoTest, ListsTheKeyframesThatOpenAnOpenGop) {
  // Four seconds are 100 frames, and a keyframe every 24 puts them at frames 0, 24, 48, 72 and 96,
  // the five expected below. B pictures are asked for because only reordered pictures can follow a
  // keyframe in the file and still be shown before it.
  const std::vector<std::string> source{"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-g", "24", "-bf", "3"};
  const struct {
    const char* name;
    std::vector<std::string> codec;
    bool open;
  } files[] = {
      {"open.mp4", {"-c:v", "libx264", "-sc_threshold", "0", "-x264-params", "open-gop=1:b-adapt=0"}, true},
      {"cra.mkv", {"-c:v", "libx265", "-x265-params", "log-level=error:b-adapt=0"}, true},
      {"closed.mp4", {"-c:v", "libx264", "-sc_threshold", "0", "-x264-params", "b-adapt=0"}, false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const fs::path path = dir / f.name;
    auto args = source;
    // ffmpeg applies options to the file named after them, so the codec's go behind the input and
    // ahead of the output path.
    args.insert(args.end(), f.codec.begin(), f.codec.end());
    args.push_back(path.string());
    ASSERT_TRUE(test::make_media(args));
    const Json whole = info(path);
    const Reply range = h.call("media_keyframes", Json{{"path", path.string()}, {"from", 0}, {"to", 4}});
    ASSERT_FALSE(range.is_error()) << range.wire_json().dump();
    // The range covers the whole clip, so the two commands have to agree on both lists.
    EXPECT_EQ(range.value["keyframes"], whole["keyframes"]);
    EXPECT_EQ(range.value["openKeyframes"], whole["openKeyframes"]);
    ASSERT_EQ(whole["keyframes"].size(), 5u) << whole.dump();
    if (!f.open) {
      EXPECT_EQ(whole["openKeyframes"], Json::array());
      continue;
    }
    // Every keyframe after the first, which starts the file afresh.
    EXPECT_EQ(whole["openKeyframes"].size(), 4u) << whole["openKeyframes"].dump();
    // The second keyframe is frame 24, at 0.96 s, so anything above 0.5 rules out the one at the
    // start.
    for (const auto& t : whole["openKeyframes"]) EXPECT_GT(t.get<double>(), 0.5);
  }
}

// A copy of the sound starts on one of its packets: those around a mark are listed on asking.
TEST_F(MediaInfoTest, ListsTheSoundsPacketsOnAsking) {
  const fs::path clip = dir / "sound.mp4";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=3", "-f", "lavfi", "-i",
                                "sine=d=3:r=48000", "-c:v", "libx264", "-c:a", "aac", "-shortest", clip.string()}));
  // With "stream" set to "sound" the reply keeps its shape, but the keyframes field holds the
  // times of the sound's packets.
  const Reply r =
      h.call("media_keyframes", Json{{"path", clip.string()}, {"from", 1}, {"to", 1.1}, {"stream", "sound"}});
  ASSERT_FALSE(r.is_error()) << r.wire_json().dump();
  const auto& times = r.value["keyframes"];
  // AAC's packets of 1024 samples, each 21.3 ms after the one before, on both sides of 1 s.
  ASSERT_GE(times.size(), 4u) << times.dump();
  // The list has to reach back to the mark or before it, so that a copy can start on a packet that
  // does not come too late.
  EXPECT_LE(times.front().get<double>(), 1.0);
  EXPECT_GE(times.back().get<double>(), 1.06);
  for (size_t i = 1; i < times.size(); ++i) {
    // 1024 samples at 48000 a second are 0.021333 s. The tolerance leaves room for times rounded
    // to microseconds but not for a skipped packet, which would double the step.
    EXPECT_NEAR(times[i].get<double>() - times[i - 1].get<double>(), 1024.0 / 48000, 1e-5) << times.dump();
  }
  EXPECT_EQ(r.value["openKeyframes"], Json::array());
  // The same range without "stream" lists the picture's keyframes, which lie much further apart
  // than sound packets. A stream setting that was ignored would give equal counts.
  const Reply picture = h.call("media_keyframes", Json{{"path", clip.string()}, {"from", 1}, {"to", 1.1}});
  EXPECT_LT(picture.value["keyframes"].size(), times.size()) << picture.value.dump();
  // A stream name it does not know is refused instead of falling back to the picture.
  const Reply bad =
      h.call("media_keyframes", Json{{"path", clip.string()}, {"from", 1}, {"to", 2}, {"stream", "subs"}});
  EXPECT_EQ(bad.wire_json()["message"], "That stream is not one Fennlow lists.");
}

// Only names are worked out here: none of the files is ever created, so the command must answer
// without the source or the copy being there.
TEST(SiblingPath, NamesTheCopyBesideTheFile) {
  test::Harness h;
  ASSERT_TRUE(h.state);
  // Answers are compared as text, so the folder is resolved first; a link on the way to it would
  // otherwise make equal paths look different.
  const fs::path dir = fs::canonical(h.state->projects_dir);
  // The rows fix how a suffix is cleaned: outer spaces, the star and the exclamation mark go, 60
  // letters are cut to 40, and accented and Cyrillic letters stay. The extension keeps its case
  // and may have five characters. A name with nothing before its dot becomes "Video".
  const struct {
    std::string file, suffix, extension, answer;
  } rows[] = {
      {"Trip.mp4", "TikTok", "mp4", "Trip (TikTok).mp4"},
      {"Trip.mp4", "  Tik*Tok! ", "mp4", "Trip (TikTok).mp4"},
      {"Trip.mp4", std::string(60, 'a'), "mp4", "Trip (" + std::string(40, 'a') + ").mp4"},
      {"Trip.mp4", "Café Ünï", "mov", "Trip (Café Ünï).mov"},
      {"Trip.mp4", "Ютуб 2", "MP4", "Trip (Ютуб 2).MP4"},
      {"Trip.mp4", "Shorts", "m4v12", "Trip (Shorts).m4v12"},
      {".mp4", "X", "mp4", "Video (X).mp4"},
  };
  for (const auto& row : rows) {
    const Reply r =
        h.call("social_sibling_path",
               Json{{"path", (dir / row.file).string()}, {"suffix", row.suffix}, {"extension", row.extension}});
    ASSERT_FALSE(r.is_error()) << row.suffix << r.wire_json().dump();
    EXPECT_EQ(r.value, (dir / row.answer).string());
  }
  // Refused, not repaired: a suffix that is empty or has nothing left after cleaning, and an
  // extension that is empty, holds a hyphen or runs to six characters. Unlike a long suffix, a
  // long extension is not cut to fit.
  for (const auto& [suffix, extension] : std::vector<std::pair<std::string, std::string>>{
           {"***", "mp4"}, {"", "mp4"}, {"X", "mp-4"}, {"X", "mp4mp4"}, {"X", ""}}) {
    const Reply r = h.call("social_sibling_path",
                           Json{{"path", (dir / "Trip.mp4").string()}, {"suffix", suffix}, {"extension", extension}});
    EXPECT_EQ(r.wire_json()["message"], "That file name isn't allowed.") << suffix << extension;
  }
  // Suffix and extension are both fine here, so the refusal is for the folder alone: a name is not
  // given out for a place the app may not use.
  EXPECT_EQ(h.call("social_sibling_path", Json{{"path", "/etc/x.mp4"}, {"suffix", "X"}, {"extension", "mp4"}})
                .wire_json()["code"],
            "path_not_allowed");
}

}  // namespace
}  // namespace fennlow
