/*
 * Checks how a media file becomes a ProbeRecord, from the smallest step outward. The first tests
 * feed hand-written JSON and packet listings to the functions that parse rates, build the record
 * and choose where to read a file's last packets, so no program runs. Later tests call
 * run_ffprobe, which joins those steps with the file's fingerprint, either against a fake ffprobe
 * answering from environment variables or against the real one on files that ffmpeg has just made.
 * UseSidecars picks the directory the programs come from and has to stay in scope while a probe
 * runs. Much of the checking concerns length: where the picture and the sound end, and what
 * happens when the container overstates or omits it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/numbers.h"
#include "core/sidecar.h"
#include "media/probe.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
namespace fs = std::filesystem;
using fennlow::test::make_media;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;

namespace {

// The exact sentence a user sees when no length can be found. Tests compare it with user_message,
// so a change of wording has to be made here as well.
constexpr const char* kUnmeasured =
    "Fennlow couldn't tell how long that file lasts. If it is still being recorded, add it again once it is "
    "finished.";

void write_bytes(const std::filesystem::path& p, const std::string& bytes) { fennlow::test::write_text(p, bytes); }

}  // namespace

// The digest is written out rather than computed, so a change of the hash algorithm or of the way
// the size is fed into it fails here. Comparing two calls of file_fingerprint could not show that,
// as both would change together.
TEST(Fingerprint, EmptyFileHashesItsSizeAlone) {
  TempDir dir;
  write_bytes(dir / "empty", "");
  auto f = file_fingerprint(dir / "empty");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->hash, "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
  EXPECT_EQ(f->size, 0u);
}

// The four files have the same size, so the size cannot explain any difference between their
// hashes. One consequence is fixed here on purpose: two files of equal size that differ only in
// the middle have the same hash.
TEST(Fingerprint, OnlyTheSizeAndTheFirstAndLastMebibyteCount) {
  TempDir dir;
  std::string big(10 * 1024 * 1024, '\0');
  // The shift by i >> 13 moves the pattern on by one every 8 KiB, so neighbouring blocks differ.
  // Byte 0 is 0, while byte 8192 is 8192 * 7 + 1 = 57345, which is 1 modulo 256.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
  write_bytes(dir / "a", big);
  std::string middle = big;
  // Flips one bit at 5 MiB of 10 MiB. The hashed parts are the first MiB and the last, from 9 MiB
  // on, so this byte lies 4 MiB away from both.
  middle[5 * 1024 * 1024] ^= 1;
  write_bytes(dir / "b", middle);
  std::string tail = big;
  // The last byte, and below the first one, are the outermost the hash has to cover; a read that
  // starts or stops one byte off would miss them.
  tail.back() ^= 1;
  write_bytes(dir / "c", tail);
  std::string head = big;
  head.front() ^= 1;
  write_bytes(dir / "d", head);

  const auto hash = [&](const char* name) { return file_fingerprint(dir / name).value().hash; };
  EXPECT_EQ(hash("a"), hash("b"));
  EXPECT_NE(hash("a"), hash("c"));
  EXPECT_NE(hash("a"), hash("d"));
  EXPECT_EQ(file_fingerprint(dir / "a")->size, big.size());
}

TEST(Fingerprint, MissingFileIsNotFound) {
  TempDir dir;
  EXPECT_EQ(file_fingerprint(dir / "gone").error(), AppError::not_found());
  // What is not a regular file is refused; a named pipe without waiting for a writer.
  EXPECT_EQ(file_fingerprint(dir.path()).error(), AppError::invalid("That is a folder, not a media file."));
  // A plain blocking open of a pipe for reading waits until somebody opens it for writing. Nobody
  // does here, so if the check for a regular file came after such an open, this test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(file_fingerprint(dir / "pipe").error(), AppError::invalid("That is a named pipe, not a media file."));
}

// A rate needs two unsigned numbers around one slash, with a denominator other than zero. A
// leading plus is accepted, a space or a minus is not. The upper limit includes 1000 itself, and
// 4294967296 is 2 to the 32nd, one more than 32 bits hold. Refused text gives an empty optional,
// so the loop can compare both outcomes with one EXPECT_EQ.
TEST(Probe, FrameRates) {
  const struct {
    const char* text;
    std::optional<FrameRate> rate;
  } cases[] = {
      {"30000/1001", FrameRate{30000, 1001}},  // kept unreduced
      {"25/1", FrameRate{25, 1}},
      {"+50/2", FrameRate{50, 2}},
      {"1000/1", FrameRate{1000, 1}},
      {"1001/1", std::nullopt},  // more than 1000 a second
      {"0/0", std::nullopt},
      {"25/0", std::nullopt},
      {"25", std::nullopt},
      {"-25/1", std::nullopt},
      {"25/1/2", std::nullopt},
      {" 25/1", std::nullopt},
      {"4294967296/1", std::nullopt},
      {"N/A", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frame_rate(c.text), c.rate) << c.text;
}

// Builds records from descriptions alone: the path is not a real file, the fingerprint is made up
// and no packet ends are passed. The length therefore has to come from the container's or the
// streams' own numbers. Lengths are rounded to the millisecond, so 12.3456 becomes 12.346 and
// 3.0005 becomes 3.001, while start times keep microseconds, so 1.4586667 becomes 1.458667.
TEST(Probe, RecordFromTheDescription) {
  const Fingerprint print{std::string(64, 'a'), 1234};
  // A full HD stream whose members a case can replace or extend through update. The two frame
  // rates differ deliberately: a record with 30000/1001 shows that avg_frame_rate was preferred,
  // and r_frame_rate counts when the average is unusable, as in the case with 0/0 and then 25/1.
  const auto video = [](Json extra) {
    Json s = {{"codec_type", "video"}, {"codec_name", "h264"},           {"width", 1920},
              {"height", 1080},        {"avg_frame_rate", "30000/1001"}, {"r_frame_rate", "30/1"}};
    s.update(extra);
    return s;
  };
  // No start or duration is given, so records built from this stream as it stands have no
  // audioStart or audioEnd. Cases that need the sound's place add the times through merged.
  const Json aac = {{"codec_type", "audio"}, {"codec_name", "aac"}, {"channels", 2}};
  const auto merged = [](Json s, const Json& extra) {
    s.update(extra);
    return s;
  };
  const auto probe = [](Json streams, Json format) { return Json{{"streams", streams}, {"format", format}}; };
  const std::string head = R"({"path":"/m/clip.mp4","name":"clip.mp4",)";
  // The hash and size stand between the kind and the duration in the JSON, which is why the
  // expected text is put together from head, kind, tail and the rest.
  const std::string tail = R"("hash":")" + std::string(64, 'a') + R"(","size":1234,)";

  // Side-data rotation is turned the other way round and brought into 0 to 359: -90 gives 90, and
  // 90 gives 270. The rotate tag keeps its direction, so -450 + 720 gives 270, and 45 is dropped
  // because it is no quarter turn. A picture file gets length 0 and neither a frame rate nor a
  // start time, whatever its container claims.
  const struct {
    const char* what;
    Json description;
    std::string record;  // the JSON, "!" and the refusal's sentence, or empty for not_media
  } cases[] = {
      {"phone video, display matrix -90",
       probe({video({{"side_data_list", {{{"side_data_type", "Display Matrix"}, {"rotation", -90}}}}}), aac},
             {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}, {"duration", "12.3456"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":12.346,"width":1920,"height":1080,"fps":{"num":30000,"den":1001},"rotation":90,"hasAudio":true,"audioChannels":2,"codec":"h264"})"},
      {"side-data rotation 90, a later entry without one is not needed",
       probe({video({{"side_data_list", {{{"side_data_type", "x"}}, {{"rotation", 90}}}}})}, {{"duration", "1"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":1.0,"width":1920,"height":1080,"fps":{"num":30000,"den":1001},"rotation":270,"hasAudio":false,"codec":"h264"})"},
      {"rotate tag -450, frame rates 0/0 then 25/1, duration from the stream",
       probe({video({{"tags", {{"rotate", "-450"}}},
                     {"avg_frame_rate", "0/0"},
                     {"r_frame_rate", "25/1"},
                     {"duration", "12.3456789"}})},
             {{"duration", "N/A"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":12.346,"width":1920,"height":1080,"fps":{"num":25,"den":1},"rotation":270,"hasAudio":false,"codec":"h264"})"},
      {"rotate tag 45 and a frame rate over 1000",
       probe({video({{"tags", {{"rotate", "45"}}}, {"avg_frame_rate", "1001/1"}, {"r_frame_rate", "0/0"}})},
             {{"duration", "3"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":3.0,"width":1920,"height":1080,"hasAudio":false,"codec":"h264"})"},
      {"png picture",
       probe({{{"codec_type", "video"},
               {"codec_name", "png"},
               {"width", 64},
               {"height", 48},
               {"avg_frame_rate", "25/1"}}},
             {{"format_name", "png_pipe"}, {"duration", "0.04"}}),
       head + R"("kind":"image",)" + tail + R"("duration":0.0,"width":64,"height":48,"hasAudio":false,"codec":"png"})"},
      {"jpeg read by image2",
       probe({{{"codec_type", "video"}, {"codec_name", "mjpeg"}, {"width", 8}, {"height", 8}}},
             {{"format_name", "image2"}, {"duration", "5"}}),
       head + R"("kind":"image",)" + tail + R"("duration":0.0,"width":8,"height":8,"hasAudio":false,"codec":"mjpeg"})"},
      {"one webp frame in a container of another name",
       probe({{{"codec_type", "video"}, {"codec_name", "webp"}, {"nb_frames", "1"}}},
             {{"format_name", "webp"}, {"duration", "2"}}),
       head + R"("kind":"image",)" + tail + R"("duration":0.0,"hasAudio":false,"codec":"webp"})"},
      {"gif stays a video",
       probe({{{"codec_type", "video"},
               {"codec_name", "gif"},
               {"width", 32},
               {"height", 32},
               {"nb_frames", "1"},
               {"avg_frame_rate", "10/1"}}},
             {{"format_name", "gif"}, {"duration", "0.01"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":0.01,"width":32,"height":32,"fps":{"num":10,"den":1},"hasAudio":false,"codec":"gif"})"},
      {"song with cover art",
       probe(
           {{{"codec_type", "audio"}, {"codec_name", "mp3"}, {"channels", 2}},
            {{"codec_type", "video"}, {"codec_name", "mjpeg"}, {"width", 500}, {"disposition", {{"attached_pic", 1}}}}},
           {{"format_name", "mp3"}, {"duration", "3.0005"}}),
       head + R"("kind":"audio",)" + tail + R"("duration":3.001,"hasAudio":true,"audioChannels":2,"codec":"mp3"})"},
      {"a camera's MPEG-TS: its start time and its first picture's to the microsecond",
       probe({video({{"start_time", "1.5000001"}}), aac},
             {{"format_name", "mpegts"}, {"duration", "2"}, {"start_time", "1.4586667"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":2.0,"startTime":1.458667,"videoStart":1.5,"width":1920,"height":1080,"fps":{"num":30000,"den":1001},"hasAudio":true,"audioChannels":2,"codec":"h264"})"},
      {"a picture has no start time",
       probe({{{"codec_type", "video"}, {"codec_name", "png"}, {"width", 8}, {"height", 8}}},
             {{"format_name", "png_pipe"}, {"start_time", "0.5"}}),
       head + R"("kind":"image",)" + tail + R"("duration":0.0,"width":8,"height":8,"hasAudio":false,"codec":"png"})"},
      {"a picture that stops at 3 s beside a sound that runs to 8 s",
       probe({video({{"start_time", "0"}, {"duration", "3"}}), merged(aac, {{"start_time", "0"}, {"duration", "8"}})},
             {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}, {"start_time", "0"}, {"duration", "8"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":8.0,"startTime":0.0,"videoStart":0.0,"audioStart":0.0,"audioEnd":8.0,"pictureEnd":3.0,"width":1920,"height":1080,"fps":{"num":30000,"den":1001},"hasAudio":true,"audioChannels":2,"codec":"h264"})"},
      {"a sound that ends a codec frame past the last picture: its padding",
       probe(
           {video({{"start_time", "0"}, {"duration", "3"}}), merged(aac, {{"start_time", "0"}, {"duration", "3.023"}})},
           {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}, {"start_time", "0"}, {"duration", "3.023"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":3.0,"startTime":0.0,"videoStart":0.0,"audioStart":0.0,"audioEnd":3.023,"width":1920,"height":1080,"fps":{"num":30000,"den":1001},"hasAudio":true,"audioChannels":2,"codec":"h264"})"},
      {"a song's cover as an mp4's one frame of picture",
       probe({video({{"start_time", "0"}, {"duration", "0.04"}, {"nb_frames", "1"}, {"avg_frame_rate", "25/1"}}),
              merged(aac, {{"start_time", "0"}, {"duration", "8"}})},
             {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}, {"start_time", "0"}, {"duration", "8"}}),
       head + R"("kind":"video",)" + tail +
           R"("duration":8.0,"startTime":0.0,"videoStart":0.0,"audioStart":0.0,"audioEnd":8.0,"pictureEnd":0.04,"width":1920,"height":1080,"fps":{"num":25,"den":1},"hasAudio":true,"audioChannels":2,"codec":"h264"})"},
      {"an mp3's cover copied into Matroska is the song's",
       probe({{{"index", 0},
               {"codec_type", "video"},
               {"codec_name", "mjpeg"},
               {"width", 64},
               {"height", 48},
               {"r_frame_rate", "1000/1"},
               {"avg_frame_rate", "0/0"},
               {"start_time", "0.025000"},
               {"tags", {{"COMMENT", "Other"}, {"DURATION", "00:00:00.025000000"}}}},
              merged(aac, {{"index", 1}, {"start_time", "0"}, {"tags", {{"DURATION", "00:00:08.046000000"}}}})},
             {{"format_name", "matroska,webm"}, {"start_time", "0"}, {"duration", "8.046"}}),
       head + R"("kind":"audio",)" + tail +
           R"("duration":8.046,"startTime":0.0,"hasAudio":true,"audioChannels":2,"codec":"aac"})"},
      {"sound without a format duration", probe({aac}, {{"format_name", "aac"}}), std::string("!") + kUnmeasured},
      {"a video whose length nothing tells",
       probe({video({{"start_time", "0"}}), aac}, {{"format_name", "matroska,webm"}, {"start_time", "0"}}),
       std::string("!") + kUnmeasured},
      {"only a cover picture", probe({{{"codec_type", "video"}, {"disposition", {{"attached_pic", 1}}}}}, {}), ""},
      {"subtitles only", probe({{{"codec_type", "subtitle"}}}, {}), ""},
      {"no streams member", Json{{"format", {{"format_name", "tty"}}}}, ""},
  };
  // With both spans known, the later end sets the length: a picture to 3 s and sound to 8 s give
  // 8.0 with pictureEnd 3.0. Sound that ends at 3.023 is within a codec frame of the picture, so
  // the length stays 3.0 and pictureEnd is left out. A stream marked attached_pic does not make
  // the file a video; with nothing else in it, the file is refused.
  for (const auto& c : cases) {
    auto r = probe_record_from("/m/clip.mp4", c.description, print);
    // An empty record and one that begins with an exclamation mark both expect a refusal. They
    // differ in the sentence: the first means that the file is not usable media, the second
    // carries its own text after the mark.
    if (c.record.empty() || c.record[0] == '!') {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(user_message(r.error()),
                c.record.empty() ? "That file doesn't look like media Fennlow can use." : c.record.substr(1))
          << c.what;
    } else {
      ASSERT_TRUE(r.ok()) << c.what;
      // Comparing the dumped text checks more than the values: the order of the members, the form
      // of the numbers (1.0, not 1) and the absence of members that do not apply.
      EXPECT_EQ(dump_json(r->to_json()), c.record) << c.what;
    }
  }
}

// Files made by ffmpeg, read by the real ffprobe.
TEST(Probe, RealFiles) {
  TempDir dir;
  // Ten pictures at 25 a second, with sound mixed down to one channel so that the channel count
  // differs from the stereo used in the table above. The phone and Matroska files below are stream
  // copies of this one.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.4", "-f", "lavfi", "-i", "sine=d=0.4", "-c:v",
                          "libx264", "-c:a", "aac", "-ac", "1", (dir / "plain.mp4").string()}));
  // A phone's portrait video: the display matrix says -90.
  ASSERT_TRUE(make_media({"-i", (dir / "plain.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=270",
                          (dir / "phone.mp4").string()}));
  // A cut kept in its source's timestamps starts 3 s in.
  ASSERT_TRUE(make_media(
      {"-i", (dir / "plain.mp4").string(), "-c", "copy", "-output_ts_offset", "3", (dir / "later.mkv").string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=32x24", "-frames:v", "1", (dir / "still.png").string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=32x32:r=10:d=0.3", (dir / "moving.gif").string()}));
  // The maps put the sound first and the still picture second, and attached_pic marks the picture
  // as a cover. That mark is what makes the file a song, so the record is expected to have no
  // width and to name the sound's codec.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=0.5", "-i", (dir / "still.png").string(), "-map", "0", "-map",
                          "1", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic",
                          (dir / "song.mp3").string()}));
  fennlow::test::write_text(dir / "notes.txt", "These are words, not media.\n");
  // The same kind of text under a video's name: what ffprobe finds inside decides, not the
  // extension.
  fennlow::test::write_text(dir / "notes.mp4", "Nor is this, whatever its name says.\n");

  UseSidecars use(fennlow::test::real_sidecars());
  Runtime runtime(1);
  const auto probe = [&](const char* name) { return run_ffprobe(dir / name, runtime); };

  auto plain = probe("plain.mp4");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->kind, "video");
  EXPECT_EQ(plain->name, "plain.mp4");
  EXPECT_EQ(plain->width, 64u);
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
  // without them the comma in FrameRate{25, 1} would split the macro's arguments.
  EXPECT_EQ(plain->fps, (FrameRate{25, 1}));
  EXPECT_FALSE(plain->rotation);
  EXPECT_TRUE(plain->has_audio);
  EXPECT_EQ(plain->audio_channels, 1u);
  EXPECT_EQ(plain->codec, "h264");
  EXPECT_NEAR(plain->duration, 0.4, 0.05);
  EXPECT_EQ(plain->hash, file_fingerprint(dir / "plain.mp4")->hash);

  EXPECT_EQ(probe("phone.mp4")->rotation, 90);
  // The fallback of -1 lies far outside the tolerance, so a record without a start time fails this
  // check instead of passing as 0. The checks below use the same device.
  EXPECT_NEAR(plain->start_time.value_or(-1), 0, 0.05);
  EXPECT_NEAR(probe("later.mkv")->start_time.value_or(-1), 3, 0.05);
  EXPECT_NEAR(probe("later.mkv")->video_start.value_or(-1), 3, 0.05);

  auto still = probe("still.png");
  EXPECT_EQ(still->kind, "image");
  EXPECT_EQ(still->duration, 0);
  EXPECT_FALSE(still->fps);
  EXPECT_EQ(still->height, 24u);

  auto gif = probe("moving.gif");
  EXPECT_EQ(gif->kind, "video");
  EXPECT_EQ(gif->fps, (FrameRate{10, 1}));

  auto song = probe("song.mp3");
  EXPECT_EQ(song->kind, "audio");
  EXPECT_FALSE(song->width);
  EXPECT_EQ(song->codec, "mp3");

  for (const char* name : {"notes.txt", "notes.mp4"}) {
    auto r = probe(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(user_message(r.error()), "That file doesn't look like media Fennlow can use.") << name;
  }
}

// Where the read of a file's last packets starts: a little before the end its description
// hints at, from the first packet where nothing does, never for pictures or where the container
// states both streams' lengths (MPEG-TS only estimates them).
TEST(Probe, WhereTheLastPacketsAreRead) {
  // The start of the read is one second before the earlier of the streams' ends. The picture here
  // ends at 1.0 + 10.0 = 11.0 and the sound at 0.5 + 11.0 = 11.5, so the MPEG-TS case reads from
  // 10.0. Taking the earlier end matters: starting near the later one would miss the last packets
  // of the stream that stops first.
  const auto probe = [](Json streams, Json format) { return Json{{"streams", streams}, {"format", format}}; };
  const Json mp4 = {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}, {"start_time", "0"}, {"duration", "12.5"}};
  const Json h264 = {
      {"index", 0}, {"codec_type", "video"}, {"codec_name", "h264"}, {"start_time", "1.0"}, {"duration", "10.0"}};
  const Json aac = {
      {"index", 1}, {"codec_type", "audio"}, {"codec_name", "aac"}, {"start_time", "0.5"}, {"duration", "11.0"}};
  // The tag's key is a parameter because Matroska files may name it DURATION or add a language to
  // it. A DURATION is taken as an end time when it lies after the stream's start: 9 s with a start
  // of 3 s reads from 8.0. When it lies before the start it is a length: 3600 + 600 - 1 gives
  // 4199.0.
  const auto tagged = [](const char* type, const char* start, const char* key, const char* value) {
    return Json{{"codec_type", type}, {"codec_name", "x"}, {"start_time", start}, {"tags", {{key, value}}}};
  };
  // The segment's duration is used as an end time without adding the start of 2.979, so a sound
  // stream with no usable tag is read from 9.0 - 1 = 8.0.
  const Json mkv = {{"format_name", "matroska,webm"}, {"start_time", "2.979"}, {"duration", "9.0"}};
  const struct {
    const char* what;
    Json description;
    std::optional<std::optional<double>> from;  // none: no read; a read from this second, or from the first packet
  } cases[] = {
      {"a picture", probe({{{"codec_type", "video"}, {"codec_name", "png"}}}, {{"format_name", "png_pipe"}}),
       std::nullopt},
      {"an mp4 without sound gives its picture's length", probe({h264}, mp4), std::nullopt},
      {"an mp4 states both streams' spans", probe({h264, aac}, mp4), std::nullopt},
      {"an mp4 whose sound states no length: a second before its end",
       probe({h264, {{"index", 1}, {"codec_type", "audio"}, {"codec_name", "aac"}, {"start_time", "0.5"}}}, mp4), 10.0},
      {"MPEG-TS's spans are estimates",
       probe({h264, aac}, {{"format_name", "mpegts"}, {"start_time", "0.5"}, {"duration", "11.0"}}), 10.0},
      {"a sound file that gives its length", probe({aac}, mp4), std::nullopt},
      {"a Matroska file: its picture's DURATION tag",
       probe({tagged("video", "3.0", "DURATION", "00:00:09.000000000")}, mkv), 8.0},
      {"a sound that ends well before the picture: before the sound's end",
       probe({tagged("video", "3.0", "DURATION", "00:00:09"), tagged("audio", "2.979", "DURATION", "00:00:06")}, mkv),
       5.0},
      {"a DURATION tag before the stream's start is its length",
       probe({tagged("video", "3600.0", "DURATION", "00:10:00")},
             {{"format_name", "matroska,webm"}, {"start_time", "3600.0"}, {"duration", "4200.0"}}),
       4199.0},
      {"a language's DURATION tag", probe({tagged("video", "3.0", "DURATION-eng", "00:01:42.5")}, mkv), 101.5},
      {"a sound file without a length: the segment's duration", probe({tagged("audio", "3.0", "title", "x")}, mkv),
       8.0},
      {"no hint of the end at all", probe({tagged("video", "3.0", "DURATION", "soon")}, {{"format_name", "webm"}}),
       std::optional<double>()},
      {"a hint within a second of the start", probe({tagged("video", "0", "DURATION", "00:00:00.800")}, {}),
       std::optional<double>()},
  };
  for (const auto& c : cases) {
    const auto read = tail_read_for(c.description);
    // The outer optional says whether there is a read, the inner one whether it has a starting
    // second. Both levels are asserted before they are dereferenced, since reading an empty
    // optional is undefined.
    ASSERT_EQ(read.has_value(), c.from.has_value()) << c.what;
    if (!read) continue;
    ASSERT_EQ(read->from.has_value(), c.from->has_value()) << c.what;
    if (read->from) {
      EXPECT_NEAR(*read->from, **c.from, 1e-9) << c.what;
    }
  }
  // With the file's size: a header that promises more than the file holds is measured too.
  const auto rated = [](Json stream, const char* bit_rate) {
    // The stream arrives by value, so h264 and aac stay without a bit rate for the other cases.
    // The rate is text, because ffprobe's JSON gives it as a string.
    stream["bit_rate"] = bit_rate;
    return stream;
  };
  // The two AVI cases share this header and the file size and differ in the stream's bit_rate
  // alone. With one, no read is expected, although 9826 s at 300,000 bits a second would come to
  // about 368 MB in a file of 1 MB; without one, the packets are read from the first. The byte
  // count that settles the mp4 cases does not settle these.
  const Json avi = {{"format_name", "avi"}, {"start_time", "0"}, {"duration", "9826.0"}};
  const Json mpeg4 = {{"index", 0},        {"codec_type", "video"}, {"codec_name", "mpeg4"},
                      {"start_time", "0"}, {"duration", "9826.0"},  {"nb_frames", "1073741824"}};
  // The file's size is weighed against the bytes its streams promise. For the cut mp4, 555,000 of
  // 1,110,000 bytes is a half, so the read starts at 12.5 * 0.5 * 0.9 - 1 = 4.625 s. With 10,000
  // bytes the same sum gives about 0.1 - 1, which is below zero, so the read has no starting
  // second and begins at the first packet.
  const struct {
    const char* what;
    Json description;
    uint64_t size;
    std::optional<std::optional<double>> from;
  } sized[] = {
      // 800,000 + 80,000 bits a second over 10 s and 11 s: 1,110,000 bytes of samples.
      {"an mp4 that holds its samples' bytes", probe({rated(h264, "800000"), rated(aac, "80000")}, mp4), 1'200'000,
       std::nullopt},
      {"an mp4 cut to half its samples' bytes: a second before 90 % of the share there",
       probe({rated(h264, "800000"), rated(aac, "80000")}, mp4), 555'000, 12.5 * 0.5 * 0.9 - 1},
      {"an mp4 cut to its first bytes: from its first packet", probe({rated(h264, "800000"), rated(aac, "80000")}, mp4),
       10'000, std::optional<double>()},
      {"an AVI with an index", probe({rated(mpeg4, "300000")}, avi), 1'000'000, std::nullopt},
      {"an AVI without one: from its first packet", probe({mpeg4}, avi), 1'000'000, std::optional<double>()},
  };
  for (const auto& c : sized) {
    // The order is fixed by the data: overstated_header_read first judges the header against the
    // size, and its result goes into tail_read_for, which otherwise decides from the description
    // alone as in the loop above.
    const auto read = tail_read_for(c.description, overstated_header_read(c.description, c.size, -1));
    ASSERT_EQ(read.has_value(), c.from.has_value()) << c.what;
    if (!read) continue;
    ASSERT_EQ(read->from.has_value(), c.from->has_value()) << c.what;
    if (read->from) {
      EXPECT_NEAR(*read->from, **c.from, 1e-3) << c.what;
    }
  }
  // A start followed by a percent sign and no end makes ffprobe read from there to the end of the
  // file. The file's path is not among these arguments.
  EXPECT_EQ(tail_read_args(TailRead{8.25}),
            (std::vector<std::string>{"-v", "error", "-print_format", "compact", "-show_entries",
                                      "packet=stream_index,pts_time,dts_time,duration_time", "-read_intervals",
                                      "8.250000%"}));
  // Without a starting second the last two of the eight arguments, the interval and its value, are
  // left out, so ffprobe lists the packets from the beginning.
  EXPECT_EQ(tail_read_args(TailRead{}).size(), 6u);
}

// The record of a description and its last packets: the picture's length from the first picture,
// the sound's place in media time.
TEST(Probe, LengthsFromTheLastPackets) {
  const Fingerprint print{std::string(64, 'a'), 1};
  // Neither stream states a length, only the container does. A record that differs from the
  // container's 9.0 has therefore taken its length from the packet listing.
  const Json description = {
      {"streams",
       {{{"index", 0},
         {"codec_type", "video"},
         {"codec_name", "h264"},
         {"start_time", "3.000000"},
         {"avg_frame_rate", "25/1"}},
        {{"index", 1}, {"codec_type", "audio"}, {"codec_name", "aac"}, {"start_time", "2.979000"}}}},
      {"format", {{"format_name", "matroska,webm"}, {"start_time", "2.979000"}, {"duration", "9.000000"}}}};
  // Runs the two steps in their real order: the listing is reduced to the end of each stream, then
  // those ends are passed by address beside the description. The ends live in this call, and the
  // record is returned by value.
  const auto record = [&](std::string_view listing) {
    const PacketEnds ends = packet_ends_from(listing);
    return probe_record_from("/m/later.mkv", description, print, &ends).value();
  };
  // Pictures out of their order (B-frames): the latest end counts, not the last packet's. Side
  // data and blank lines, and the packets of other streams, are passed over.
  auto r = record(
      "packet|stream_index=0|pts_time=8.920000|dts_time=8.840000|duration_time=0.040000\n"
      "packet|stream_index=0|pts_time=8.960000|dts_time=8.880000|duration_time=0.040000\n"
      "packet|stream_index=1|pts_time=8.981000|dts_time=8.981000|duration_time=0.021000|side_data|\n\n"
      "packet|stream_index=0|pts_time=8.880000|dts_time=8.920000|duration_time=0.040000\n"
      "packet|stream_index=1|pts_time=9.002000|dts_time=9.002000|duration_time=0.021000\n"
      "packet|stream_index=2|pts_time=12.000000|dts_time=12.000000|duration_time=1.000000\n");
  // The latest picture ends at 8.96 + 0.04 = 9.0, less the first picture's 3.0. The last picture
  // listed ends at 8.92 and would give 5.92. The sound running 0.023 s past the picture does not
  // lengthen the file, being no more than a codec frame's padding.
  EXPECT_EQ(r.duration, 6.0);
  EXPECT_EQ(r.video_start, 3.0);
  // Sound times are relative to the first picture, so they can be negative: 2.979 - 3.0 is -0.021.
  // The end below is 9.002 + 0.021 - 3.0 = 6.023.
  EXPECT_EQ(r.audio_start, -0.021);
  EXPECT_EQ(r.audio_end, 6.023);
  // A last picture whose packet gives no length lasts a frame, one without a time at all is passed
  // over; a sound not among the packets read (it ended before them) has no known end.
  r = record(
      "packet|stream_index=0|pts_time=8.920000|dts_time=8.920000|duration_time=0.040000\n"
      "packet|stream_index=0|pts_time=N/A|dts_time=8.960000|duration_time=N/A\n"
      "packet|stream_index=0|pts_time=N/A|dts_time=N/A|duration_time=0.040000\n"
      "stream_index=0|pts_time=20.000000|dts_time=20.000000|duration_time=0.040000");
  // The packet without a pts falls back on its dts of 8.96 and on one frame at 25 a second, 0.04
  // s, which again ends at 9.0. The last line lacks the leading word packet and is ignored;
  // counted, it would have given 17.04.
  EXPECT_EQ(r.duration, 6.0);
  EXPECT_FALSE(r.audio_end);
  // An unknown sound end is left out of the JSON rather than written as 0, and pictureEnd is
  // absent because the sound does not outlast the picture.
  EXPECT_EQ(dump_json(r.to_json()),
            R"({"path":"/m/later.mkv","name":"later.mkv","kind":"video","hash":")" + print.hash +
                R"(","size":1,"duration":6.0,"startTime":2.979,"videoStart":3.0,"audioStart":-0.021,)"
                R"("fps":{"num":25,"den":1},"hasAudio":true,"codec":"h264"})");
  // No packets: the container's duration stands in.
  EXPECT_EQ(probe_record_from("/m/later.mkv", description, print)->duration, 9.0);
}

// A file the read of the last packets cannot seek in (one without an index) is read from its start.
TEST(Probe, AFileThatRefusesTheSeekIsReadFromItsFirstPacket) {
  TempDir dir;
  // The contents are plain words, so they offer no Matroska clusters to measure. The description
  // and the packets both come from the environment variables set below.
  fennlow::test::write_text(dir / "later.mkv", "a file that refuses to seek");
  UseSidecars use(fennlow::test::fake_sidecars());
  Runtime runtime(1);
  fennlow::test::ScopedEnv answer(
      "FAKE_FFPROBE_JSON",
      R"({"streams":[{"index":0,"codec_type":"video","codec_name":"h264","start_time":"3.0","avg_frame_rate":"25/1"}],)"
      R"("format":{"format_name":"matroska,webm","start_time":"3.0","duration":"9.0"}})");
  fennlow::test::ScopedEnv packets("FAKE_FFPROBE_PACKETS",
                                   "packet|stream_index=0|pts_time=8.960000|dts_time=8.960000|duration_time=0.040000");
  fennlow::test::ScopedEnv no_seek("FAKE_FFPROBE_NO_SEEK", "1");
  auto r = run_ffprobe(dir / "later.mkv", runtime);
  ASSERT_TRUE(r.ok());
  // The container's end of 9.0 asks for a read from 8.0, which the fake refuses, and the packets
  // then have to come from a read without a start. The result shows that they did: 8.96 + 0.04 -
  // 3.0 is 6.0, whereas falling back on the container would have given 9.0.
  EXPECT_EQ(r->duration, 6.0);
}

// Each container, with timestamps from 0, from 3 s and with the sound 0.4 s before the picture
// (as cameras and phones write): 2 s of pictures at 25 fps and the sound beside them, made by
// ffmpeg and read by the real ffprobe.
TEST(Probe, AFilesLengthRunsFromItsFirstPictureToTheEndOfItsLast) {
  TempDir dir;
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=2"};
  const struct {
    const char* ext;
    std::vector<std::string> codecs;
  } containers[] = {
      {"mkv", {"-c:v", "libx264", "-c:a", "aac"}},
      {"webm", {"-c:v", "libvpx", "-c:a", "libopus"}},
      {"mp4", {"-c:v", "libx264", "-c:a", "aac"}},
      {"ts", {"-c:v", "libx264", "-c:a", "aac"}},
  };
  struct Case {
    std::string file;
    double length;       // the picture's, from its first frame to the end of its last
    double sound_start;  // media time (from the first picture)
    double sound_end;
  };
  std::vector<Case> cases;
  for (const auto& c : containers) {
    // Puts the command in the order ffmpeg needs: options apply to the next file named, so the
    // inputs come first, then codecs and extra output options, then the output's path. It returns
    // the bare file name, which the cases keep and join to the directory later.
    const auto make = [&](const std::string& name, std::vector<std::string> inputs, std::vector<std::string> extra) {
      std::vector<std::string> args = std::move(inputs);
      args.insert(args.end(), c.codecs.begin(), c.codecs.end());
      // A key frame every 10 pictures is one every 0.4 s at 25 a second, which the cut further
      // down relies on. Passthrough keeps the pictures' timestamps as they are, so ffmpeg neither
      // repeats nor drops pictures to even out the rate.
      for (const char* a : {"-g", "10", "-fps_mode", "passthrough"}) args.push_back(a);
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back((dir / (name + "." + c.ext)).string());
      // EXPECT_TRUE and not ASSERT_TRUE, because a fatal assertion returns without a value and
      // this lambda returns a string.
      EXPECT_TRUE(make_media(args)) << name << "." << c.ext;
      return name + "." + c.ext;
    };
    std::vector<std::string> with_sound = picture;
    for (const char* a : {"-f", "lavfi", "-i", "sine=d=2:r=48000"}) with_sound.push_back(a);
    cases.push_back({make("zero", with_sound, {}), 2.0, 0, 2.0});
    // The expected numbers equal those of the file that starts at 0: an offset shared by picture
    // and sound must not show in the length or in the sound's place.
    cases.push_back({make("later", with_sound, {"-output_ts_offset", "3"}), 2.0, 0, 2.0});
    // The offset has to stand before the input it delays. The picture then starts at 0.4 s while
    // the sound runs from 0 to 2.4 s, which in time counted from the first picture is -0.4 to 2.0.
    std::vector<std::string> sound_first = {"-itsoffset", "0.4"};
    sound_first.insert(sound_first.end(), picture.begin(), picture.end());
    for (const char* a : {"-f", "lavfi", "-i", "sine=d=2.4:r=48000"}) sound_first.push_back(a);
    cases.push_back({make("before", sound_first, {}), 2.0, -0.4, 2.0});
    std::vector<std::string> short_sound = picture;
    for (const char* a : {"-f", "lavfi", "-i", "sine=d=0.6:r=48000"}) short_sound.push_back(a);
    // The sound stops 1.4 s before the picture. Its end must be found at 0.6, and the length must
    // stay the picture's 2.0; a read that began just before the picture's end would meet no sound
    // packet.
    cases.push_back({make("short", short_sound, {"-output_ts_offset", "3"}), 2.0, 0, 0.6});
  }
  // A cut by stream copy that keeps its source's timestamps starts at the key frame before 1.1 s.
  ASSERT_TRUE(make_media(
      {"-ss", "1.1", "-copyts", "-i", (dir / "zero.webm").string(), "-c", "copy", (dir / "cut.webm").string()}));
  // Written as a live stream (as a browser records): no index and no duration anywhere in the file.
  ASSERT_TRUE(make_media(
      {"-copyts", "-i", (dir / "later.webm").string(), "-c", "copy", "-live", "1", (dir / "live.webm").string()}));
  cases.push_back({"live.webm", 2.0, 0, 2.0});
  // A sound file in Matroska, whose streams give no length either.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=2:r=48000", "-c:a", "libopus", "-output_ts_offset", "3",
                          (dir / "sound.mka").string()}));

  UseSidecars use(fennlow::test::real_sidecars());
  Runtime runtime(1);
  for (const auto& c : cases) {
    auto r = run_ffprobe(dir / c.file, runtime);
    ASSERT_TRUE(r.ok()) << c.file;
    // Lengths are whole milliseconds in the record, so the tolerance admits a result one step off
    // but not a missing or extra picture, which would be 0.04 s.
    EXPECT_NEAR(r->duration, c.length, 0.0011) << c.file;
    // Codecs put up to a frame of priming before the sound and pad its last frame.
    EXPECT_NEAR(r->audio_start.value_or(-9), c.sound_start, 0.025) << c.file;
    EXPECT_NEAR(r->audio_end.value_or(-9), c.sound_end, 0.03) << c.file;
  }
  auto whole = run_ffprobe(dir / "zero.webm", runtime);
  auto cut = run_ffprobe(dir / "cut.webm", runtime);
  ASSERT_TRUE(whole.ok() && cut.ok());
  // Key frames lie at 0, 0.4, 0.8 and 1.2 s, so a stream copy asked to start at 1.1 begins at 0.8.
  // Subtracting the whole file's first picture removes any offset the container itself adds. What
  // remains is 2.0 - 0.8 = 1.2 s, for the picture's length as for the sound's end.
  const double cut_at = cut->video_start.value_or(0) - whole->video_start.value_or(0);
  EXPECT_NEAR(cut_at, 0.8, 0.001);
  EXPECT_NEAR(cut->duration, 2.0 - cut_at, 0.0011);
  EXPECT_NEAR(cut->audio_end.value_or(-9), 2.0 - cut_at, 0.03);
  auto sound = run_ffprobe(dir / "sound.mka", runtime);
  ASSERT_TRUE(sound.ok());
  EXPECT_EQ(sound->kind, "audio");
  // The sound was written from 3 s on, so 5.0 here would mean that the end had been taken for the
  // length. With no picture to measure from, the record has no audio_start.
  EXPECT_NEAR(sound->duration, 2.0, 0.03);
  EXPECT_FALSE(sound->audio_start);
}

// A file lasts until the later of its picture and its sound: a song's cover in an mp4 or copied
// from an mp3 into Matroska, one picture (H.264 or JPEG) beside a song, and videos whose picture stops at 3 s while
// their sound runs to 8 s.
TEST(Probe, AFileLastsUntilItsPictureOrItsSoundEnds) {
  TempDir dir;
  // One picture at testsrc's default of 25 a second, which is where the 0.04 s picture end of the
  // cover.mp4 and jpeg.mp4 cases comes from.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", (dir / "cover.png").string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=8:r=44100", "-c:a", "libmp3lame", (dir / "song.mp3").string()}));
  ASSERT_TRUE(make_media({"-i", (dir / "cover.png").string(), "-i", (dir / "song.mp3").string(), "-c:v", "libx264",
                          "-c:a", "aac", (dir / "cover.mp4").string()}));
  // Copying the sound keeps the mp3 packets, so the Matroska file made from this one holds the
  // same song and the same JPEG cover.
  ASSERT_TRUE(make_media({"-i", (dir / "song.mp3").string(), "-i", (dir / "cover.png").string(), "-map", "0", "-map",
                          "1", "-c:a", "copy", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic",
                          (dir / "with_cover.mp3").string()}));
  ASSERT_TRUE(make_media({"-i", (dir / "with_cover.mp3").string(), "-c", "copy", (dir / "song.mkv").string()}));
  // The cover kept as one in an mp4; one JPEG picture beside the song, no cover, is a video.
  ASSERT_TRUE(make_media(
      {"-i", (dir / "with_cover.mp3").string(), "-c:v", "copy", "-c:a", "aac", (dir / "song_cover.mp4").string()}));
  // The counterpart of song_cover.mp4: also a JPEG beside the song, but not marked as a cover, so
  // the file has to come out as a video.
  ASSERT_TRUE(make_media({"-i", (dir / "cover.png").string(), "-i", (dir / "song.mp3").string(), "-c:v", "mjpeg",
                          "-c:a", "aac", (dir / "jpeg.mp4").string()}));
  const struct {
    const char* ext;
    std::vector<std::string> codecs;
  } containers[] = {
      {"mp4", {"-c:v", "libx264", "-c:a", "aac"}},
      {"mov", {"-c:v", "libx264", "-c:a", "aac"}},
      {"mkv", {"-c:v", "libx264", "-c:a", "aac"}},
      {"webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}},
      {"ts", {"-c:v", "libx264", "-c:a", "aac"}},
  };
  struct Case {
    std::string file;
    const char* kind;
    double length;
    double picture;  // where a video's last picture ends
  };
  // The last column is checked for videos alone, so the 0 of the two songs is a filler and not an
  // expected picture end.
  std::vector<Case> cases = {{"cover.mp4", "video", 8.0, 0.04},
                             {"song.mkv", "audio", 8.0, 0},
                             {"song_cover.mp4", "audio", 8.0, 0},
                             {"jpeg.mp4", "video", 8.0, 0.04}};
  for (const auto& c : containers) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=3", "-f", "lavfi", "-i", "sine=d=8"};
    args.insert(args.end(), c.codecs.begin(), c.codecs.end());
    const std::string name = std::string("short_picture.") + c.ext;
    args.push_back((dir / name).string());
    ASSERT_TRUE(make_media(args)) << name;
    cases.push_back({name, "video", 8.0, 3.0});
  }
  UseSidecars use(fennlow::test::real_sidecars());
  Runtime runtime(1);
  for (const auto& c : cases) {
    auto r = run_ffprobe(dir / c.file, runtime);
    ASSERT_TRUE(r.ok()) << c.file << ": " << user_message(r.error());
    EXPECT_EQ(r->kind, c.kind) << c.file;
    // Up to a codec frame of priming and padding, and an mp3's own delay.
    EXPECT_NEAR(r->duration, c.length, 0.06) << c.file;
    // Here the sound outlasts the picture in every video, so its end has to equal the length, and
    // picture_end has to be set. For cover.mp4 that means a length near 8 s with a picture that
    // ends at 0.04 s.
    if (r->kind == "video") {
      EXPECT_NEAR(r->audio_end.value_or(-9), r->duration, 0.001) << c.file;
      EXPECT_NEAR(r->picture_end.value_or(-9), c.picture, 0.0011) << c.file;
    }
  }
}

// A probe costs one ffprobe run where one run can tell: mp4 and mov state both streams' spans,
// Matroska and WebM (with or without an index) are measured from their own last clusters beside
// it, a whole FLAC by its last frame's header; only MPEG-TS, whose spans are estimates, has its
// last packets read as well.
TEST(Probe, OneReadOfAFileWhereItsContainerTells) {
  TempDir dir, bin;
  const fs::path log = dir / "ffprobe.log";
  fennlow::test::write_text(bin / "ffprobe", "#!/bin/sh\necho run >> '" + log.string() + "'\nexec '" +
                                                 (fennlow::test::real_sidecars() / "ffprobe").string() + "' \"$@\"\n");
  ::chmod((bin / "ffprobe").c_str(), 0755);
  // One run means that the description was enough or that the rest was read from the file
  // directly. The second run for MPEG-TS is the read of its last packets. A change that adds a run
  // for another container fails here even when the length stays right.
  const struct {
    const char* file;
    std::vector<std::string> codecs;
    size_t runs;
  } cases[] = {
      {"clip.mp4", {"-c:v", "libx264", "-c:a", "aac"}, 1},
      {"clip.mov", {"-c:v", "libx264", "-c:a", "aac"}, 1},
      {"clip.mkv", {"-c:v", "libx264", "-c:a", "aac"}, 1},
      {"clip.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus"}, 1},
      {"live.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", "-live", "1"}, 1},
      {"clip.ts", {"-c:v", "libx264", "-c:a", "aac"}, 2},
      // Whole files whose headers could promise more than they hold.
      {"clip.flac", {"-vn", "-c:a", "flac"}, 1},
      {"clip.aiff", {"-vn", "-c:a", "pcm_s16be"}, 1},
  };
  UseSidecars use(bin.path());
  Runtime runtime(1);
  for (const auto& c : cases) {
    // Both inputs are given for the sound formats too; their -vn drops the picture. The codec list
    // goes in before the output's path, so -live 1 reaches the file being written.
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2"};
    args.insert(args.end(), c.codecs.begin(), c.codecs.end());
    args.push_back((dir / c.file).string());
    ASSERT_TRUE(make_media(args)) << c.file;
    // The log is cleared after the file is made and just before the probe, so the count belongs to
    // this case alone. The script's append creates it again.
    fs::remove(log);
    auto r = run_ffprobe(dir / c.file, runtime);
    ASSERT_TRUE(r.ok()) << c.file << ": " << user_message(r.error());
    EXPECT_NEAR(r->duration, 2.0, 0.0011) << c.file;
    std::istringstream runs(fennlow::test::read_text(log));
    size_t n = 0;
    for (std::string line; std::getline(runs, line);) ++n;
    EXPECT_EQ(n, c.runs) << c.file;
  }
}

namespace {

// Seconds of pictures a file holds, counted by decoding them all (25 fps).
std::optional<double> decoded_picture_seconds(const fs::path& file) {
  // Counting makes ffprobe decode the stream, so the result does not depend on what the headers
  // claim. The csv form with p=0 prints the bare number without a section name. ffprobe is run by
  // name, so the caller needs a UseSidecars in scope.
  auto out = run_sidecar("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
  if (!out.ok()) return std::nullopt;
  // An MPEG-TS lists its stream twice (once in its program): the first line counts.
  const std::string_view text = out.value();
  // When there is no newline, find returns npos and substr takes the whole text. Anything that is
  // not a number, such as empty output for a file without pictures, yields no answer instead of 0.
  const auto frames = parse_u64(trim_space(text.substr(0, text.find('\n'))));
  if (!frames) return std::nullopt;
  // The division holds for files made at 25 pictures a second; another source rate would need its
  // own divisor.
  return static_cast<double>(*frames) / 25;
}

}  // namespace

// Files that hold less than their headers say are measured by what they hold, as decoding them
// counts it; ordinary files keep their lengths; a file that holds no length yet is refused.
TEST(Probe, ALengthIsWhatTheFileHolds) {
  TempDir dir;
  const std::vector<std::string> source{
      "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=6", "-f", "lavfi", "-i", "sine=d=6", "-c:v", "libx264", "-g",
      "25", "-c:a",  "aac"};
  const auto make = [&](const fs::path& out, std::vector<std::string> extra) {
    std::vector<std::string> args = source;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    return make_media(args);
  };
  // Copies the first bytes of a file to stand for an unfinished one. A count beyond the file's
  // size copies the whole file.
  const auto head_of = [](const fs::path& from, const fs::path& to, uint64_t bytes) {
    const std::string all = fennlow::test::read_text(from);
    fennlow::test::write_text(to, all.substr(0, std::min<uint64_t>(bytes, all.size())));
  };
  // faststart moves the mp4's index to the front. Without it the index would come after the
  // samples, and the half file would lose it and could not be read at all, instead of promising 6
  // s and holding less.
  ASSERT_TRUE(make(dir / "whole.mp4", {"-movflags", "+faststart"}));
  ASSERT_TRUE(make(dir / "clip.mkv", {}));
  ASSERT_TRUE(make(dir / "clip.ts", {}));
  // A download cut short: the index first, half the bytes.
  head_of(dir / "whole.mp4", dir / "half.mp4", fs::file_size(dir / "whole.mp4") / 2);
  // A recording whose copy has just begun: six transport packets.
  head_of(dir / "clip.ts", dir / "head.ts", 1128);
  // An AVI written to a pipe: its header could never be filled in.
  const std::string avi = "'" + (fennlow::test::real_sidecars() / "ffmpeg").string() +
                          "' -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=6 -f lavfi -i sine=d=6 -c:v mpeg4 "
                          "-c:a pcm_s16le -f avi pipe:1 > '" +
                          (dir / "pipe.avi").string() + "'";
  // ffmpeg cannot seek back in pipe:1, even though the shell sends it to a file, so the lengths in
  // the AVI header stay as first written. That is why this goes through a shell instead of
  // make_media.
  ASSERT_EQ(std::system(avi.c_str()), 0);

  UseSidecars use(fennlow::test::real_sidecars());
  Runtime runtime(1);
  for (const char* name : {"whole.mp4", "half.mp4", "pipe.avi", "clip.mkv", "clip.ts"}) {
    const auto held = decoded_picture_seconds(dir / name);
    // Makes sure the yardstick itself is sound: with no decoded pictures, the comparison below
    // would prove nothing.
    ASSERT_TRUE(held && *held > 0) << name;
    auto r = run_ffprobe(dir / name, runtime);
    ASSERT_TRUE(r.ok()) << name << ": " << user_message(r.error());
    // Within a frame or two: a sound may end a little past the last picture.
    EXPECT_NEAR(r->duration, *held, 0.081) << name;
  }
  // Confirms that the cut file really holds clearly less than the 6 s its index promises.
  // Otherwise the check in the loop could pass with the header's own length.
  EXPECT_LT(*decoded_picture_seconds(dir / "half.mp4"), 5.0);
  // Sound files whose headers count 10 s, cut to half their bytes, and whole.
  for (const auto& sound : fennlow::test::cut_sounds()) {
    ASSERT_TRUE(fennlow::test::make_cut_sound(sound, dir.path())) << sound.name;
    // make_cut_sound leaves two files: the cut one under the sound's name and the uncut one with
    // whole_ before it. Probing both shows that the correction for cut files does not shorten
    // whole ones.
    for (const std::string name : {sound.name, "whole_" + sound.name}) {
      const auto held = fennlow::test::decoded_sound_seconds(dir / name);
      ASSERT_TRUE(held && *held > 4) << name;
      auto r = run_ffprobe(dir / name, runtime);
      ASSERT_TRUE(r.ok()) << name << ": " << user_message(r.error());
      EXPECT_EQ(r->kind, "audio") << name;
      // Within a codec frame of priming and padding.
      EXPECT_NEAR(r->duration, *held, 0.06) << name;
    }
    // Half of 10 s is 5 s, so the decoded length must lie between 4 and 5.1 for the cut file. This
    // shows that the cut took effect and that the header's 10 s could not have passed.
    EXPECT_LT(*fennlow::test::decoded_sound_seconds(dir / sound.name), 5.1) << sound.name;
  }

  auto head = run_ffprobe(dir / "head.ts", runtime);
  // Printing the duration helps when this fails: it shows which length was invented for a file
  // that holds too little to tell one.
  ASSERT_FALSE(head.ok()) << "answered " << head->duration << " s";
  EXPECT_EQ(user_message(head.error()), kUnmeasured);
}

TEST(Probe, ProbeAnswerComesBeforeTheFingerprint) {
  TempDir dir;
  fennlow::test::write_text(dir / "clip.mp4", "not really a video");
  UseSidecars use(fennlow::test::fake_sidecars());
  Runtime runtime(1);
  {
    // The file is readable and could be hashed, yet the error is NotMedia: an answer that does not
    // parse ends the probe. The braces remove this answer from the environment before the next one
    // is set.
    fennlow::test::ScopedEnv answer("FAKE_FFPROBE_JSON", "Input #0, this is no JSON");
    EXPECT_EQ(run_ffprobe(dir / "clip.mp4", runtime).error(), AppError::of(ErrorKind::NotMedia));
  }
  fennlow::test::ScopedEnv answer(
      "FAKE_FFPROBE_JSON", R"({"streams":[{"codec_type":"audio","codec_name":"aac"}],"format":{"duration":"1"}})");
  auto r = run_ffprobe(dir / "clip.mp4", runtime);
  ASSERT_TRUE(r.ok());
  // The answer from the fake says nothing of hash or size, so both must have come from the file
  // itself. Its text is 18 bytes long.
  EXPECT_EQ(r->hash, file_fingerprint(dir / "clip.mp4")->hash);
  EXPECT_EQ(r->size, 18u);
  // What is not a regular file is refused before either starts.
  EXPECT_EQ(run_ffprobe(dir.path(), runtime).error(), AppError::invalid("That is a folder, not a media file."));
}

TEST(Probe, MissingProbeProgram) {
  TempDir dir, empty;
  // The file has to exist, so that the missing program is the one thing that can go wrong. A
  // missing file would be refused as not found, with a different message.
  fennlow::test::write_text(dir / "a.wav", "RIFF");
  UseSidecars use(empty.path());
  Runtime runtime(1);
  EXPECT_EQ(user_message(run_ffprobe(dir / "a.wav", runtime).error()),
            "The video engine is missing. Reinstall Fennlow.");
}
