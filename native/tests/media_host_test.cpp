// The media commands through the real headless program, which finds ffmpeg
// beside itself.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "media/probe.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::ScopedEnv;
using fennlow::test::TempHome;
using fennlow::test::UseSidecars;

namespace {

struct Host {
  explicit Host(std::optional<std::filesystem::path> sidecars = std::nullopt)
      : sidecars_env("FENNLOW_SIDECAR_DIR", sidecars ? std::optional(sidecars->string()) : std::nullopt) {
    SpawnOptions options;
    options.program = fennlow::test::real_sidecars() / "fennlow-headless";
    options.err = ChildOutput::Null;
    auto started = ChildProcess::spawn(options);
    EXPECT_TRUE(started.ok());
    child.emplace(std::move(started).value());
    std::string line;
    char c;
    while (::read(child->out_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
    const Json ready = parse_json(line).value_or(Json::object());
    const std::string url = ready.value("url", "");
    port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    token = ready.value("token", "");
  }
  fennlow::test::HttpReply call(const std::string& command, const Json& args) {
    return fennlow::test::http_request(port, "POST", "/ipc/" + command,
                                       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                                       dump_json(args));
  }
  std::filesystem::path cache_dir() const { return home.path() / "cache" / "com.tolvdevelopers.fennlow"; }

  TempHome home;
  ScopedEnv sidecars_env;
  std::optional<ChildProcess> child;
  uint16_t port = 0;
  std::string token;
};

}  // namespace

TEST(MediaHost, DecodePcmAnswersRawBytes) {
  Host host;
  const auto wav = host.cache_dir() / "tone.wav";
  ASSERT_TRUE(fennlow::test::make_media({"-f", "lavfi", "-i", "sine=d=0.5", wav.string()}));
  auto r = host.call("decode_pcm", {{"path", wav.string()}, {"sampleRate", 16000}, {"channels", 2}});
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(r.body.size(), 8000u * 2 * 4);

  auto peaks = host.call("waveform", {{"path", wav.string()}, {"peaksPerSecond", 10}});
  EXPECT_EQ(peaks.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(peaks.body, "[0.125,0.125,0.125,0.125,0.125]");
}

TEST(MediaHost, SidecarsDieWithTheProgram) {
  fennlow::test::TempDir dir;
  ScopedEnv mode("FAKE_FFMPEG_MODE", "hang");
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (dir / "pid").string());
  Host host(fennlow::test::fake_sidecars());
  fennlow::test::write_text(host.cache_dir() / "a.wav", "RIFF");
  std::thread caller([&] {
    host.call("decode_pcm", {{"path", (host.cache_dir() / "a.wav").string()}, {"sampleRate", 8000}});
  });
  pid_t sidecar = 0;
  while ((sidecar = fennlow::test::read_pid(dir / "pid")) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(fennlow::test::process_is_dead(sidecar));
  host.child->kill_and_wait();  // the program dies without a chance to clean up
  caller.join();
  for (int i = 0; i < 200 && !fennlow::test::process_is_dead(sidecar); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fennlow::test::process_is_dead(sidecar));
}

TEST(MediaHost, OptimisedCopyAndFilmstripOfASilentClip) {
  Host host;
  const auto clip = host.cache_dir() / "clip.mp4";
  ASSERT_TRUE(fennlow::test::make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=0.5", "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", clip.string()}));
  auto copy = host.call("make_proxy", {{"assetId", "a"}, {"path", clip.string()}});
  ASSERT_EQ(copy.headers["x-fennlow-ipc"], "ok") << copy.body;
  const std::string proxy = parse_json(copy.body).value_or(Json()).get<std::string>();
  EXPECT_EQ(std::filesystem::path(proxy).parent_path(), host.cache_dir() / "proxies");
  UseSidecars real(fennlow::test::real_sidecars());
  Runtime runtime;
  auto probed = run_ffprobe(proxy, runtime);
  ASSERT_TRUE(probed.ok());
  EXPECT_EQ(probed->codec, "h264");
  EXPECT_FALSE(probed->has_audio) << "nothing to map, and no error";

  auto strip = host.call("filmstrip", {{"path", clip.string()}, {"count", 2}, {"height", 24}});
  ASSERT_EQ(strip.headers["x-fennlow-ipc"], "ok") << strip.body;
  const Json frames = parse_json(strip.body).value_or(Json());
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) EXPECT_TRUE(std::filesystem::exists(frame.get<std::string>()));
}
