#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "media/probe.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::make_media;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;

namespace {

void write_bytes(const std::filesystem::path& p, const std::string& bytes) { fennlow::test::write_text(p, bytes); }

}  // namespace

TEST(Fingerprint, EmptyFileHashesItsSizeAlone) {
  TempDir dir;
  write_bytes(dir / "empty", "");
  auto f = file_fingerprint(dir / "empty");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->hash, "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
  EXPECT_EQ(f->size, 0u);
}

TEST(Fingerprint, OnlyTheSizeAndTheFirstAndLastMebibyteCount) {
  TempDir dir;
  std::string big(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
  write_bytes(dir / "a", big);
  std::string middle = big;
  middle[5 * 1024 * 1024] ^= 1;
  write_bytes(dir / "b", middle);
  std::string tail = big;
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
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(file_fingerprint(dir / "pipe").error(), AppError::invalid("That is a named pipe, not a media file."));
}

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

TEST(Probe, RecordFromTheDescription) {
  const Fingerprint print{std::string(64, 'a'), 1234};
  const auto video = [](Json extra) {
    Json s = {{"codec_type", "video"}, {"codec_name", "h264"},           {"width", 1920},
              {"height", 1080},        {"avg_frame_rate", "30000/1001"}, {"r_frame_rate", "30/1"}};
    s.update(extra);
    return s;
  };
  const Json aac = {{"codec_type", "audio"}, {"codec_name", "aac"}, {"channels", 2}};
  const auto probe = [](Json streams, Json format) { return Json{{"streams", streams}, {"format", format}}; };
  const std::string head = R"({"path":"/m/clip.mp4","name":"clip.mp4",)";
  const std::string tail = R"("hash":")" + std::string(64, 'a') + R"(","size":1234,)";

  const struct {
    const char* what;
    Json description;
    std::string record;  // the JSON, or empty for not_media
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
       probe({video({{"tags", {{"rotate", "45"}}}, {"avg_frame_rate", "1001/1"}, {"r_frame_rate", "0/0"}})}, {}),
       head + R"("kind":"video",)" + tail +
           R"("duration":0.0,"width":1920,"height":1080,"hasAudio":false,"codec":"h264"})"},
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
      {"sound without a format duration", probe({aac}, {{"format_name", "aac"}}),
       head + R"("kind":"audio",)" + tail + R"("duration":0.0,"hasAudio":true,"audioChannels":2,"codec":"aac"})"},
      {"only a cover picture", probe({{{"codec_type", "video"}, {"disposition", {{"attached_pic", 1}}}}}, {}), ""},
      {"subtitles only", probe({{{"codec_type", "subtitle"}}}, {}), ""},
      {"no streams member", Json{{"format", {{"format_name", "tty"}}}}, ""},
  };
  for (const auto& c : cases) {
    auto r = probe_record_from("/m/clip.mp4", c.description, print);
    if (c.record.empty()) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(user_message(r.error()), "That file doesn't look like media Fennlow can use.");
    } else {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(dump_json(r->to_json()), c.record) << c.what;
    }
  }
}

// Files made by ffmpeg, read by the real ffprobe.
TEST(Probe, RealFiles) {
  TempDir dir;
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
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=0.5", "-i", (dir / "still.png").string(), "-map", "0", "-map",
                          "1", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic",
                          (dir / "song.mp3").string()}));
  fennlow::test::write_text(dir / "notes.txt", "These are words, not media.\n");
  fennlow::test::write_text(dir / "notes.mp4", "Nor is this, whatever its name says.\n");

  UseSidecars use(fennlow::test::real_sidecars());
  Runtime runtime(1);
  const auto probe = [&](const char* name) { return run_ffprobe(dir / name, runtime); };

  auto plain = probe("plain.mp4");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->kind, "video");
  EXPECT_EQ(plain->name, "plain.mp4");
  EXPECT_EQ(plain->width, 64u);
  EXPECT_EQ(plain->fps, (FrameRate{25, 1}));
  EXPECT_FALSE(plain->rotation);
  EXPECT_TRUE(plain->has_audio);
  EXPECT_EQ(plain->audio_channels, 1u);
  EXPECT_EQ(plain->codec, "h264");
  EXPECT_NEAR(plain->duration, 0.4, 0.05);
  EXPECT_EQ(plain->hash, file_fingerprint(dir / "plain.mp4")->hash);

  EXPECT_EQ(probe("phone.mp4")->rotation, 90);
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

TEST(Probe, ProbeAnswerComesBeforeTheFingerprint) {
  TempDir dir;
  fennlow::test::write_text(dir / "clip.mp4", "not really a video");
  UseSidecars use(fennlow::test::fake_sidecars());
  Runtime runtime(1);
  {
    fennlow::test::ScopedEnv answer("FAKE_FFPROBE_JSON", "Input #0, this is no JSON");
    EXPECT_EQ(run_ffprobe(dir / "clip.mp4", runtime).error(), AppError::of(ErrorKind::NotMedia));
  }
  fennlow::test::ScopedEnv answer("FAKE_FFPROBE_JSON", R"({"streams":[{"codec_type":"audio","codec_name":"aac"}]})");
  auto r = run_ffprobe(dir / "clip.mp4", runtime);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->hash, file_fingerprint(dir / "clip.mp4")->hash);
  EXPECT_EQ(r->size, 18u);
  // What is not a regular file is refused before either starts.
  EXPECT_EQ(run_ffprobe(dir.path(), runtime).error(), AppError::invalid("That is a folder, not a media file."));
}

TEST(Probe, MissingProbeProgram) {
  TempDir dir, empty;
  fennlow::test::write_text(dir / "a.wav", "RIFF");
  UseSidecars use(empty.path());
  Runtime runtime(1);
  EXPECT_EQ(user_message(run_ffprobe(dir / "a.wav", runtime).error()),
            "The video engine is missing. Reinstall Fennlow.");
}
