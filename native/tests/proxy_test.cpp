#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <regex>

#include "media/probe.h"
#include "media/proxy.h"
#include "tests/harness.h"
#include "tests/logged_sidecars.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::kGuard;
using fennlow::test::LoggedSidecars;
using fennlow::test::make_media;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;
using fennlow::test::wait_until;
using fennlow::test::with_guard;
using fennlow::test::write_text;

namespace fs = std::filesystem;

namespace {

// The program's start-up with a recording shell whose window is not looked
// at, so that finish notifications are shown (and recorded).
struct ProxyHarness : fennlow::test::BasicHarness<fennlow::test::EventRecorder> {
  ProxyHarness() { shell.main_window()->set_focused(false); }
  Reply proxy(const std::string& asset_id, const fs::path& path) {
    return call("make_proxy", Json{{"assetId", asset_id}, {"path", path.string()}});
  }
  bool call_cancel(const std::string& id) { return call("cancel_job", Json{{"id", id}}).value == true; }
  std::vector<Json> progress() { return shell.taken("proxy-progress"); }
  fs::path proxies() const { return state->cache_dir / "proxies"; }
  // The names in the proxies folder.
  std::vector<std::string> proxy_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proxies(), ec)) names.push_back(e.path().filename().string());
    return names;
  }
  // Encoders as if ffmpeg had listed them, so that fake sidecars are never asked.
  void set_encoders(std::vector<std::string> names) {
    (void)state->encoders.get_or_init([&]() -> Result<std::vector<std::string>> { return names; });
  }
};

const char* kFakeVideo =
    R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"1.000000"},)"
    R"("streams":[{"codec_type":"video","codec_name":"h264","width":64,"height":36,"avg_frame_rate":"25/1"}]})";

std::string message_of(const Reply& r) { return r.is_error() ? user_message(r.error) : dump_json(r.value); }

}  // namespace

TEST(Proxy, EncoderChoiceAndItsArguments) {
  const struct {
    std::vector<std::string> usable;
    std::string encoder;
    std::vector<std::string> quality;
    double first_picture = 0;
    std::string sound_from = "1.000000";  // the first picture in the sound read's count
  } cases[] = {
      {{"libx264", "h264_qsv", "aac"}, "h264_qsv", {"-b:v", "6M"}},
      {{"libopenh264", "h264_nvenc", "h264_videotoolbox"}, "h264_videotoolbox", {"-b:v", "6M"}},
      {{"h264_amf", "libx264"}, "h264_amf", {"-b:v", "6M"}},
      {{"libopenh264", "libx264"}, "libx264", {"-preset", "veryfast", "-crf", "23", "-tune", "fastdecode"}},
      {{"libx264"}, "libx264", {"-preset", "veryfast", "-crf", "23", "-tune", "fastdecode"}, 0.4, "1.400000"},
      {{"libopenh264", "h264_vaapi"}, "libopenh264", {"-b:v", "6M"}, 0.0333667, "1.033367"},
      {{"h264_vaapi", "libx265", "aac"}, "mpeg4", {"-q:v", "4"}, -2},
      {{}, "mpeg4", {"-q:v", "4"}, 0.4, "1.400000"},
  };
  for (const auto& c : cases) {
    const std::string encoder = pick_proxy_encoder(c.usable);
    EXPECT_EQ(encoder, c.encoder);
    std::vector<std::string> expected = with_guard(
        {"-hide_banner", "-v", "error", "-y", "-itsoffset", "1", kGuard, "-i", "/in/a b.mov", "-map", "0:v:0", "-map",
         "0:a:0?", "-vf", "setpts=PTS-STARTPTS,scale=-2:'min(720,ih)',format=yuv420p", "-fps_mode", "passthrough"});
    // Frames keep the source's times, except where the encoder takes no time base that fine.
    if (encoder != "mpeg4") expected.insert(expected.end(), {"-enc_time_base:v", "-1"});
    expected.insert(expected.end(), {"-c:v", encoder});
    expected.insert(expected.end(), c.quality.begin(), c.quality.end());
    expected.insert(expected.end(), {"-g", "15", "-af",
                                     "atrim=start=" + c.sound_from + ",asetpts=PTS-" + c.sound_from +
                                         "/TB,aresample=min_comp=0.005:min_hard_comp=0.005:first_pts=0",
                                     "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1",
                                     "-nostats", "/out/x.part.mp4"});
    EXPECT_EQ(proxy_ffmpeg_args("/in/a b.mov", "/out/x.part.mp4", encoder, c.first_picture), expected) << encoder;
  }
}

TEST(Proxy, ProgressIsThinned) {
  const auto at = [](double seconds, bool end = false) { return FfmpegProgress{seconds, 1, end}; };
  const auto fractions = [](double duration, const std::vector<FfmpegProgress>& samples) {
    ProxyProgress progress(duration);
    std::vector<double> sent;
    for (const auto& s : samples) {
      if (auto f = progress.next(s)) sent.push_back(*f);
    }
    return sent;
  };
  // Without a duration: 0 at the first block, then nothing until the end.
  EXPECT_EQ(fractions(0, {at(0.5), at(1), at(2), at(3, true)}), (std::vector<double>{0, 1}));
  // Steps below a hundredth wait; past the duration is 1, every time.
  EXPECT_EQ(fractions(10, {at(0.05), at(0.1), at(0.2), at(5), at(5.05), at(11), at(12), at(12, true)}),
            (std::vector<double>{0.005, 0.02, 0.5, 1, 1, 1}));
  EXPECT_EQ(fractions(10, {at(-1)}), (std::vector<double>{0}));
}

TEST(Proxy, WorkingNamesAreTheRunsOwn) {
  const std::string hash(64, 'a');
  const fs::path a = proxy_working_path("/c", hash);
  const fs::path b = proxy_working_path("/c", hash);
  EXPECT_NE(a, b);
  // Named by the count they were made with: an older copy's name is never a newer's.
  EXPECT_EQ(proxy_final_path("/c", hash), fs::path("/c/proxies") / (hash + "-v2.mp4"));
  EXPECT_EQ(proxy_file_name(hash, 1), hash + ".mp4");
  const std::regex final_name("[0-9a-f]{64}(-v[0-9]+)?\\.mp4");
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.parent_path(), fs::path("/c/proxies"));
    const std::string name = p.filename().string();
    EXPECT_TRUE(name.starts_with(hash + "-v2.")) << name;
    EXPECT_TRUE(name.ends_with(".part.mp4")) << name;
    EXPECT_FALSE(std::regex_match(name, final_name)) << name;
  }
}

TEST(Proxy, HeavyClipBecomesA720LineH264CopyOnce) {
  UseSidecars real(fennlow::test::real_sidecars());
  ProxyHarness h;
  const fs::path clip = h.state->cache_dir / "media" / "clip.mp4";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=60:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                          "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip.string()}));

  Reply made = h.proxy("a1", clip);
  ASSERT_EQ(made.kind, Reply::Kind::Value) << message_of(made);
  const std::string hash = file_fingerprint(clip)->hash;
  EXPECT_EQ(made.value, (h.proxies() / (hash + "-v2.mp4")).string());
  EXPECT_EQ(h.proxy_files(), std::vector<std::string>{hash + "-v2.mp4"}) << "no working file is left";
  auto copy = run_ffprobe(made.value.get<std::string>(), h.runtime);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->codec, "h264");
  EXPECT_EQ(copy->height, 720u);
  EXPECT_EQ(copy->width, 1280u);
  EXPECT_TRUE(copy->has_audio);

  const auto progress = h.progress();
  ASSERT_FALSE(progress.empty());
  double last = -1;
  for (const auto& p : progress) {
    EXPECT_EQ(p["assetId"], "a1");
    EXPECT_GE(p["fraction"].get<double>(), last);
    last = p["fraction"].get<double>();
  }
  EXPECT_EQ(last, 1.0);
  EXPECT_EQ(h.shell.notifications(),
            Json::parse(R"([{"title":"Optimised copy ready","body":"\u2068clip.mp4\u2069 now plays smoothly."}])"));
  EXPECT_EQ(h.state->jobs.size(), 0u);

  // Asked again, and for a file with the same bytes under another name: the
  // same copy at once, without ffmpeg or progress, and ready as before.
  const fs::path twin = clip.parent_path() / "twin.mov";
  fs::copy_file(clip, twin);
  LoggedSidecars logged;
  UseSidecars use(logged.folder());
  EXPECT_EQ(h.proxy("a1", clip).value, made.value);
  EXPECT_EQ(h.proxy("a2", twin).value, made.value);
  EXPECT_TRUE(logged.runs().empty());
  EXPECT_EQ(h.progress().size(), progress.size());
  EXPECT_EQ(h.shell.notifications(), Json::parse(R"([
    {"title":"Optimised copy ready","body":"\u2068clip.mp4\u2069 now plays smoothly."},
    {"title":"Optimised copy ready","body":"\u2068clip.mp4\u2069 now plays smoothly."},
    {"title":"Optimised copy ready","body":"\u2068twin.mov\u2069 now plays smoothly."}])"));
  // While the user is in the window (as when a project opens), none is shown.
  h.shell.main_window()->set_focused(true);
  EXPECT_EQ(h.proxy("a1", clip).value, made.value);
  EXPECT_EQ(h.shell.notifications().size(), 3u);
}

TEST(Proxy, RequestsForTheSameBytesShareOneEncode) {
  TempDir dir;
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", kFakeVideo);
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  ScopedEnv slow("FAKE_FFMPEG_SLEEP", "0.3");
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  ProxyHarness h;
  h.set_encoders({"libx264"});
  const fs::path a = h.state->cache_dir / "a.mov";
  const fs::path b = h.state->cache_dir / "b.mov";
  write_text(a, "the same bytes");
  write_text(b, "the same bytes");

  auto first = h.start("make_proxy", Json{{"assetId", "a"}, {"path", a.string()}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "log"); }));
  // Another asset with these bytes, and the same asset asked again, while the copy is made.
  auto other = h.start("make_proxy", Json{{"assetId", "b"}, {"path", b.string()}});
  auto again = h.start("make_proxy", Json{{"assetId", "a"}, {"path", a.string()}});

  const std::string final_path = (h.proxies() / (file_fingerprint(a)->hash + "-v2.mp4")).string();
  for (auto* answer : {&first, &other, &again}) {
    Reply r = answer->get();
    EXPECT_EQ(r.value, final_path) << message_of(r);
  }
  EXPECT_EQ(fennlow::test::read_text(dir / "log").find("-progress"),
            fennlow::test::read_text(dir / "log").rfind("-progress"))
      << "one encode";
  EXPECT_EQ(h.proxy_files().size(), 1u);
  // Each asset's copy is ready once; the repeated request shared its run.
  std::vector<std::string> ready;
  for (const auto& n : h.shell.notifications()) ready.push_back(n["body"].get<std::string>());
  std::sort(ready.begin(), ready.end());
  EXPECT_EQ(ready, (std::vector<std::string>{"\u2068a.mov\u2069 now plays smoothly.",
                                             "\u2068b.mov\u2069 now plays smoothly."}));
  for (const auto& p : h.progress()) EXPECT_EQ(p["assetId"], "a");
  EXPECT_EQ(h.state->jobs.size(), 0u);
}

TEST(Proxy, CancelStopsTheEncodeAndItsWaiters) {
  TempDir dir;
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", kFakeVideo);
  ScopedEnv mode("FAKE_FFMPEG_MODE", "endless");
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (dir / "pid").string());
  ProxyHarness h;
  h.set_encoders({"libx264"});
  const fs::path a = h.state->cache_dir / "a.mov";
  const fs::path b = h.state->cache_dir / "b.mov";
  write_text(a, "some bytes");
  write_text(b, "some bytes");

  auto encoding = h.start("make_proxy", Json{{"assetId", "a"}, {"path", a.string()}});
  ASSERT_TRUE(wait_until([&] { return fennlow::test::read_pid(dir / "pid") != 0; }));
  const pid_t ffmpeg = fennlow::test::read_pid(dir / "pid");
  ASSERT_TRUE(wait_until([&] { return !h.progress().empty(); }));

  // The other asset waits for the copy of its bytes; cancelling it ends only its wait.
  auto waiting = h.start("make_proxy", Json{{"assetId", "b"}, {"path", b.string()}});
  ASSERT_TRUE(wait_until([&] { return h.state->jobs.contains("proxy:b"); }));
  EXPECT_EQ(h.call_cancel("proxy:b"), true);
  EXPECT_EQ(message_of(waiting.get()), "Cancelled.");
  EXPECT_EQ(encoding.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(fennlow::test::process_is_dead(ffmpeg));

  EXPECT_EQ(h.call_cancel("proxy:a"), true);
  EXPECT_EQ(message_of(encoding.get()), "Cancelled.");
  EXPECT_TRUE(fennlow::test::process_is_dead(ffmpeg));
  EXPECT_TRUE(h.proxy_files().empty()) << "neither a copy nor a working file";
  EXPECT_TRUE(h.shell.notifications().empty());
  EXPECT_EQ(h.state->jobs.size(), 0u);
  EXPECT_EQ(h.call_cancel("proxy:a"), false);
}

TEST(Proxy, WorkingFilesNeverOutliveTheirRun) {
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", kFakeVideo);
  ScopedEnv mode("FAKE_FFMPEG_MODE", "fail");
  ScopedEnv reason("FAKE_FFMPEG_STDERR", "frame 1\\nInvalid data found when processing input\\n");
  ProxyHarness h;
  h.set_encoders({});
  const fs::path a = h.state->cache_dir / "a.mov";
  write_text(a, "bytes");
  const std::string hash = file_fingerprint(a)->hash;

  EXPECT_EQ(message_of(h.proxy("a", a)), "The video engine stopped: Invalid data found when processing input");
  EXPECT_TRUE(h.proxy_files().empty());
  EXPECT_TRUE(h.shell.notifications().empty());

  // What a run stopped with the program left behind goes with the next run of
  // the same bytes, whichever count it was made by; the working files of other
  // content stay.
  write_text(h.proxies() / (hash + "-v2.0123456789abcdef.part.mp4"), "stale");
  write_text(h.proxies() / (hash + ".fedcba9876543210.part.mp4"), "stale, of the first count");
  write_text(h.proxies() / (std::string(64, 'f') + "-v2.0123456789abcdef.part.mp4"), "another run's");
  ScopedEnv works("FAKE_FFMPEG_MODE", "encode");
  Reply made = h.proxy("a", a);
  EXPECT_EQ(made.value, (h.proxies() / (hash + "-v2.mp4")).string()) << message_of(made);
  auto files = h.proxy_files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{hash + "-v2.mp4", std::string(64, 'f') + "-v2.0123456789abcdef.part.mp4"}));
  EXPECT_EQ(fennlow::test::read_text(h.proxies() / (hash + "-v2.mp4")), "copy\n");
}

// A copy made by the first count (its picture late by any sound that started first) is never
// answered: the content is copied again under the new name, and the old copy goes.
TEST(Proxy, CopiesOfAnEarlierCountAreMadeAgain) {
  TempDir dir;
  UseSidecars fake(fake_sidecars());
  ScopedEnv probe("FAKE_FFPROBE_JSON", kFakeVideo);
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  ScopedEnv log("FAKE_FFMPEG_LOG", (dir / "log").string());
  ProxyHarness h;
  h.set_encoders({"libx264"});
  const fs::path a = h.state->cache_dir / "a.mov";
  write_text(a, "bytes");
  const std::string hash = file_fingerprint(a)->hash;
  write_text(h.proxies() / (hash + ".mp4"), "a copy of the first count");

  Reply made = h.proxy("a", a);
  EXPECT_EQ(made.value, (h.proxies() / (hash + "-v2.mp4")).string()) << message_of(made);
  EXPECT_NE(fennlow::test::read_text(dir / "log").find("-progress"), std::string::npos) << "encoded again";
  EXPECT_EQ(h.proxy_files(), std::vector<std::string>{hash + "-v2.mp4"});
}

TEST(Proxy, OnlyVideosInScopeAreCopied) {
  UseSidecars real(fennlow::test::real_sidecars());
  ProxyHarness h;
  const fs::path picture = h.state->cache_dir / "still.png";
  const fs::path sound = h.state->cache_dir / "tone.wav";
  const fs::path text = h.state->cache_dir / "notes.mp4";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", picture.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=0.2", sound.string()}));
  write_text(text, "not a video at all");
  // A job of the same id that a registration would cancel.
  JobGuard bystander = h.state->jobs.register_job("proxy:x");

  EXPECT_EQ(message_of(h.proxy("x", picture)), "Only videos need an optimised copy.");
  EXPECT_EQ(message_of(h.proxy("x", sound)), "Only videos need an optimised copy.");
  EXPECT_EQ(message_of(h.proxy("x", text)), "That file doesn't look like media Fennlow can use.");
  EXPECT_EQ(h.proxy("x", "/etc/hostname").error, AppError::path_not_allowed());
  EXPECT_EQ(h.proxy("x", h.state->cache_dir / "gone.mp4").error, AppError::not_found());
  EXPECT_FALSE(bystander.cancelled()) << "no job was registered";
  EXPECT_FALSE(fs::exists(h.proxies()));
  EXPECT_TRUE(h.shell.notifications().empty());
}

namespace {

// ffmpeg's arguments for a click of 10 ms at `at` seconds into `seconds` of sound.
std::vector<std::string> click_input(const std::string& at, const std::string& seconds) {
  return {"-f", "lavfi", "-i", "aevalsrc='if(between(t," + at + "," + at + "+0.01),0.8,0)':s=48000:d=" + seconds};
}

// Where the click of a file is heard in the viewer's decoded sound, in seconds from its start.
std::optional<double> heard_click(ProxyHarness& h, const fs::path& file) {
  constexpr uint32_t kRate = 48000;
  Reply r = h.call("decode_pcm", Json{{"path", file.string()}, {"sampleRate", kRate}});
  EXPECT_EQ(r.kind, Reply::Kind::Bytes) << file << ": " << message_of(r);
  for (size_t i = 0; i + 4 <= r.bytes.size(); i += 4) {
    float v;
    std::memcpy(&v, r.bytes.data() + i, 4);
    if (std::fabs(v) > 0.3f) return double(i / 4) / kRate;
  }
  return std::nullopt;
}

}  // namespace

// Frame-coded files of the kinds met every day, whose picture starts elsewhere than their file
// (timestamps from 3 s, a cut that kept its timestamps, sound 0.4 s before the picture or 0.3 s
// after it, an MPEG stream whose sound starts a little first, one without sound) and a plain one: a copy shows at
// its time t the frame its source shows at media time t (from the first picture), each frame
// once, and its click is heard where the source's is heard beside its picture.
TEST(Proxy, ACopyShowsItsSourcesFramesAtTheirMediaTimesWithTheSoundInPlace) {
  UseSidecars real(fennlow::test::real_sidecars());
  ProxyHarness h;
  const fs::path media = h.state->cache_dir / "media";
  fs::create_directories(media);
  const std::string picture = fennlow::test::coded_picture_source("25", "3");
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "25"};
  const auto args = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const auto with_picture = [&](const std::vector<std::string>& before, const std::vector<std::string>& sound,
                                const std::vector<std::string>& rest) {
    auto a = args(before, {"-f", "lavfi", "-i", picture});
    a = args(a, sound);
    a = args(a, {"-map", "0:v", "-map", "1:a"});
    return args(a, rest);
  };
  const struct {
    std::string name;
    std::vector<std::vector<std::string>> makes;  // the last one's output is the file
  } kinds[] = {
      {"plain.mp4",
       {with_picture({}, click_input("2", "3"), args(x264, {"-c:a", "aac", (media / "plain.mp4").string()}))}},
      {"at3.mkv",
       {with_picture({}, click_input("2", "3"),
                     args(x264, {"-c:a", "aac", "-output_ts_offset", "3", (media / "at3.mkv").string()}))}},
      {"cut.webm",
       {{"-f", "lavfi", "-i", fennlow::test::coded_picture_source("25", "5"), "-f", "lavfi", "-i",
         "aevalsrc='if(between(t,4,4.01),0.8,0)':s=48000:d=5", "-c:v", "libvpx", "-deadline", "realtime", "-g", "25",
         "-c:a", "libopus", (media / "long.webm").string()},
        {"-ss", "2.3", "-i", (media / "long.webm").string(), "-copyts", "-c", "copy", (media / "cut.webm").string()}}},
      {"soundfirst.mp4",
       {with_picture({"-itsoffset", "0.4"}, click_input("2.4", "3.4"),
                     args(x264, {"-c:a", "aac", "-fps_mode", "passthrough", (media / "soundfirst.mp4").string()}))}},
      {"soundlate.mp4",
       {with_picture({}, args({"-itsoffset", "0.3"}, click_input("1.7", "2.7")),
                     args(x264, {"-c:a", "aac", "-fps_mode", "passthrough", (media / "soundlate.mp4").string()}))}},
      {"stream.ts",
       {with_picture({}, click_input("2", "3"), args(x264, {"-c:a", "aac", (media / "stream.ts").string()}))}},
      // Without sound, whose copy is silent.
      {"silent.ts",
       {args({"-f", "lavfi", "-i", picture}, args(x264, {"-output_ts_offset", "2", (media / "silent.ts").string()}))}},
  };
  for (const auto& kind : kinds) {
    for (const auto& make : kind.makes) ASSERT_TRUE(make_media(make)) << kind.name;
  }
  // Each kind copied and read at once, as the viewer may ask for several copies together.
  const auto check = [&](const std::string& name) {
    SCOPED_TRACE(name);
    const fs::path source = media / name;
    auto source_record = run_ffprobe(source, h.runtime);
    ASSERT_TRUE(source_record.ok());
    Reply made = h.proxy(name, source);
    ASSERT_EQ(made.kind, Reply::Kind::Value) << message_of(made);
    const fs::path copy = made.value.get<std::string>();
    auto copy_record = run_ffprobe(copy, h.runtime);
    ASSERT_TRUE(copy_record.ok());
    // The copy's own times start at its picture: nothing in it says to take a lead.
    EXPECT_EQ(first_picture(*copy_record), 0);
    EXPECT_NEAR(copy_record->video_start.value_or(-1), 0, 1e-6);

    const auto shown = fennlow::test::read_coded_frames(source);
    const auto copied = fennlow::test::read_coded_frames(copy);
    ASSERT_GE(shown.size(), 70u);
    std::vector<int> numbers, copied_numbers;
    for (const auto& f : shown) numbers.push_back(f.number);
    for (const auto& f : copied) copied_numbers.push_back(f.number);
    EXPECT_EQ(copied_numbers, numbers) << "each frame once, in its order";
    const double picture_start = source_record->video_start.value_or(0);
    for (size_t i = 0; i < std::min(shown.size(), copied.size()); ++i) {
      EXPECT_NEAR(copied[i].time, shown[i].time - picture_start, 5e-4) << "frame " << shown[i].number;
    }

    EXPECT_EQ(copy_record->has_audio, source_record->has_audio);
    if (!source_record->has_audio) return;
    // Heard as the viewer hears each: the source's decoded sound with its lead, the copy's without.
    const auto source_click = heard_click(h, source);
    const auto copy_click = heard_click(h, copy);
    ASSERT_TRUE(source_click && copy_click);
    EXPECT_NEAR(*copy_click, *source_click - first_picture(*source_record), 0.002);
  };
  std::vector<std::future<void>> checks;
  for (const auto& kind : kinds) checks.push_back(std::async(std::launch::async, check, kind.name));
  for (auto& c : checks) c.get();
}
