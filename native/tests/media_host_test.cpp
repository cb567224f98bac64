// The media commands through the real headless program, which finds ffmpeg
// beside itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>
#include <thread>
#include <vector>

#include "base/json.h"
#include "media/probe.h"
#include "tests/event_stream.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::EventStream;
using fennlow::test::ScopedEnv;
using fennlow::test::TempHome;
using fennlow::test::UseSidecars;

namespace {

struct HeadlessProgram {
  explicit HeadlessProgram(std::optional<std::filesystem::path> sidecars = std::nullopt)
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
  HeadlessProgram host;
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
  HeadlessProgram host(fennlow::test::fake_sidecars());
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

TEST(MediaHost, ImportAnnouncesProbesAndPostersOnTheEventStream) {
  HeadlessProgram host;
  const auto clip = host.cache_dir() / "clip.mp4";
  ASSERT_TRUE(fennlow::test::make_media(
      {"-f", "lavfi", "-i", "testsrc=s=64x36:d=1:r=10", "-pix_fmt", "yuv420p", clip.string()}));
  EventStream events(host.port, host.token);
  auto r = host.call("import_media", {{"batch", "host batch"}, {"paths", Json::array({clip.string(), "nowhere"})}});
  ASSERT_EQ(r.headers["x-fennlow-ipc"], "ok") << r.body;
  const Json answer = parse_json(r.body).value_or(Json());
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["ok"]["kind"], "video");
  EXPECT_EQ(answer[1]["error"]["code"], "path_not_allowed");

  const auto probed = events.wait_for("media-probed", 2);
  ASSERT_EQ(probed.size(), 2u);
  for (const Json& e : probed) {
    EXPECT_EQ(e["batch"], "hostbatch");
    EXPECT_EQ(e["item"], answer[e["index"].get<size_t>()]);
  }
  const auto posters = events.wait_for("media-poster", 1);
  ASSERT_EQ(posters.size(), 1u);
  const std::string hash = answer[0]["ok"]["hash"];
  EXPECT_EQ(dump_json(posters[0]), R"({"batch":"hostbatch","index":0,"hash":")" + hash + R"(","path":")" +
                                       (host.cache_dir() / "posters" / (hash + "-180.jpg")).string() + R"("})");
  EXPECT_TRUE(std::filesystem::exists(posters[0]["path"].get<std::string>()));
}

TEST(MediaHost, OptimisedCopyAndFilmstripOfASilentClip) {
  HeadlessProgram host;
  const auto clip = host.cache_dir() / "clip.mp4";
  ASSERT_TRUE(fennlow::test::make_media(
      {"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()}));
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

namespace {

// The host's peak resident memory so far, in bytes (VmHWM).
uint64_t peak_memory(pid_t pid) {
  std::istringstream status(fennlow::test::read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Posts a command and reads its answer without keeping the body: its head and the body's length.
std::pair<std::string, uint64_t> post_counting(uint16_t port, const std::string& token, const std::string& command,
                                               const Json& args) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  const std::string body = dump_json(args);
  const std::string req =
      "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  (void)!::write(fd, req.data(), req.size());
  std::string head;
  uint64_t length = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    if (head.find("\r\n\r\n") == std::string::npos) {
      head.append(buf.data(), static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      length += head.size() - (end + 4);
      head.resize(end + 4);
      continue;
    }
    length += static_cast<size_t>(n);
  }
  ::close(fd);
  return {head, length};
}

}  // namespace

// A long decode is answered from the one buffer it was read into: the host's
// memory peaks near one copy of the answer, not two.
TEST(MediaHost, LongDecodeKeepsOneCopyInMemory) {
  constexpr uint64_t kBytes = 600ull << 20;
  ScopedEnv mode("FAKE_FFMPEG_MODE", "bytes");
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", std::to_string(kBytes));
  HeadlessProgram host(fennlow::test::fake_sidecars());
  fennlow::test::write_text(host.cache_dir() / "long.wav", "RIFF");
  const uint64_t before = peak_memory(host.child->pid());
  ASSERT_GT(before, 0u);
  // 1700 s at 48 kHz in stereo may be up to 653 MB: the whole answer fits.
  const auto [head, length] = post_counting(
      host.port, host.token, "decode_pcm",
      {{"path", (host.cache_dir() / "long.wav").string()}, {"sampleRate", 48000}, {"channels", 2}, {"duration", 1700}});
  EXPECT_NE(head.find("X-Fennlow-Ipc: ok"), std::string::npos) << head;
  EXPECT_EQ(length, kBytes);
  const uint64_t grew = peak_memory(host.child->pid()) - before;
  EXPECT_LT(grew, kBytes + kBytes / 5) << "the host's peak grew by " << (grew >> 20) << " MiB";
}
