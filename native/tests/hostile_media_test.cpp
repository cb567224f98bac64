// Media that would keep ffmpeg busy for nobody: runs end when their caller
// goes away or their time is up, files with absurd stream counts or picture
// sizes are refused before anything decodes them, and no child stays behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/json.h"
#include "core/sidecar.h"
#include "media/filmstrip.h"
#include "media/pcm.h"
#include "media/probe.h"
#include "media/slots.h"
#include "tests/harness.h"
#include "tests/logged_sidecars.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::process_is_dead;
using fennlow::test::read_pid;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;
using fennlow::test::wait_until;
using fennlow::test::write_huge_png;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;

namespace {

// Shortens every media time limit for the life of the object.
class ScaleLimits {
 public:
  explicit ScaleLimits(double scale) { set_media_time_scale(scale); }
  // Puts back 1.0, not the scale found at the start, so one of these inside another would end the
  // outer one's effect early.
  ~ScaleLimits() { set_media_time_scale(1.0); }
};

// A call whose caller can go away, as the shells report it.
struct GoneCall {
  std::future<Reply> answer;
  std::shared_ptr<CancelSignal> gone;
};
// Hands the invocation straight to the dispatcher and keeps a share of its caller_gone signal, so
// that a test can cancel a call still waiting or running. The answer arrives through the future.
GoneCall start_call(Harness& h, const std::string& command, Json args) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // respond callback may run once: a second set_value would throw.
  auto promise = std::make_shared<std::promise<Reply>>();
  GoneCall call{promise->get_future(), nullptr};
  Invocation inv;
  inv.command = command;
  inv.body = std::move(args);
  inv.window = h.shell.main_window();
  inv.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
  call.gone = inv.caller_gone;
  EXPECT_TRUE(h.dispatcher.invoke_handler(inv));
  return call;
}

// Gives an empty string for a reply that is no error, so comparing it with an expected refusal
// fails plainly.
std::string message_of(const Reply& r) { return r.kind == Reply::Kind::Error ? user_message(r.error) : ""; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A sidecar folder whose ffmpeg hangs while the file "hang" is in it (writing
// its pid to "pid"), and otherwise writes eight bytes of silence; ffprobe
// knows nothing.
class SwitchableSidecars {
 public:
  // `exec` makes sleep take over the shell's pid, so the number written to "pid" is that of the
  // process that hangs, and killing it leaves no sleep behind. The script looks for "hang" once,
  // at its start.
  SwitchableSidecars() {
    const auto ffmpeg = dir_ / "ffmpeg";
    fennlow::test::write_text(ffmpeg, "#!/bin/sh\nif [ -e '" + (dir_ / "hang").string() + "' ]; then echo $$ > '" +
                                          (dir_ / "pid").string() + "'; exec sleep 1000; fi\nhead -c 8 /dev/zero\n");
    const auto ffprobe = dir_ / "ffprobe";
    fennlow::test::write_text(ffprobe, "#!/bin/sh\nexit 1\n");
    ::chmod(ffmpeg.c_str(), 0755);
    ::chmod(ffprobe.c_str(), 0755);
  }
  const fs::path& folder() const { return dir_.path(); }
  // Affects runs started from now on; a child already asleep stays asleep until it is killed.
  void hang(bool on) {
    std::error_code ec;
    if (on) {
      fennlow::test::write_text(dir_ / "hang", "");
    } else {
      fs::remove(dir_ / "hang", ec);
    }
  }
  // Polls for up to 30 seconds and returns 0 if no child wrote its pid. The file is removed
  // afterwards so that the next call waits for the next child; as there is one file, start hanging
  // children one at a time and call this after each.
  pid_t wait_for_pid() {
    pid_t pid = 0;
    wait_until([&] { return (pid = read_pid(dir_ / "pid")) != 0; }, seconds(30));
    fs::remove(dir_ / "pid");
    return pid;
  }

 private:
  TempDir dir_;
};

}  // namespace

TEST(HostileMedia, TimeLimitsFitTheWork) {
  EXPECT_EQ(media_time_limit(), seconds(30));
  // The expected limits are a floor of 30 seconds plus time for the work: 3600 / 20 adds 180 and
  // gives 210. A negative length adds nothing.
  EXPECT_EQ(media_time_limit(3600, 20), seconds(210));
  EXPECT_EQ(media_time_limit(-5, 10), seconds(30));
  EXPECT_EQ(pcm_time_limit(pcm_settings({48000, std::nullopt, 60.0, 2})), seconds(33));
  ProbeRecord record;
  record.kind = "video";
  record.duration = 1800;
  EXPECT_EQ(single_run_time_limit(record), seconds(210));
  // 120 frames add 240 seconds to the floor of 30, two for each frame.
  EXPECT_EQ(frame_runs_time_limit(120), seconds(270));

  // The text rounds up: 300 ms reads as 1 second, and 210 seconds, three and a half minutes, as 4
  // minutes. 90 seconds is still told in seconds.
  const struct {
    milliseconds limit;
    const char* text;
  } cases[] = {
      {milliseconds(300), "The video engine stopped: it took longer than 1 second"},
      {seconds(90), "The video engine stopped: it took longer than 90 seconds"},
      {seconds(210), "The video engine stopped: it took longer than 4 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_message(time_limit_error(c.limit)), c.text);
}

TEST(HostileMedia, PictureSizesFarBeyondAnyScreenAreRefused) {
  EXPECT_TRUE(check_picture_size("image", 11648, 8736).ok());  // a 102-megapixel camera
  // An unknown size passes this check; a refusal needs both numbers to multiply.
  EXPECT_TRUE(check_picture_size("image", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(user_message(check_picture_size("image", 16000, 16000).error()),
            "That picture is too large to use: 16000 \u00d7 16000 pixels is more than the 120 megapixels Fennlow "
            "can show.");
  EXPECT_EQ(user_message(check_picture_size("video", 15360, 15360).error()),
            "That video's frames are too large to use: 15360 \u00d7 15360 pixels is more than the 120 megapixels "
            "Fennlow can show.");
  EXPECT_TRUE(check_picture_pixels("video", 3840 * 2160).ok());
  // With a pixel count alone there are no sides to name, but the same cap holds: 256 million is
  // over 120 million, while the 3840 by 2160 frame above is about 8.3 million.
  EXPECT_EQ(check_picture_pixels("image", 256'000'000).error().kind, ErrorKind::Invalid);

  // What ffmpeg prints counts as a report of an oversized picture when a numeric size is followed
  // by "exceeds". In the second case the 0x0 line is passed over and the later 20000x9000 is
  // found; a size called invalid gives nothing, however large.
  const struct {
    const char* err;
    std::optional<std::pair<uint32_t, uint32_t>> size;
  } reports[] = {
      {"[png @ 0x5] [IMGUTILS @ 0x7] Picture size 16000x16000 exceeds specified max pixel count 120000000, see",
       std::pair(16000u, 16000u)},
      {"Picture size 0x0 is invalid\nPicture size 20000x9000 exceeds specified max", std::pair(20000u, 9000u)},
      {"Picture size 16000x16000 is invalid", std::nullopt},
      {"Picture size axb exceeds", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : reports) EXPECT_EQ(oversized_picture(r.err), r.size) << r.err;
}

TEST(HostileMedia, RunsEndAtTheirLimitOrWhenTheCallerGoes) {
  TempDir dir;
  UseSidecars use(fennlow::test::fake_sidecars());
  // Both variables reach the fake ffmpeg through the environment, so they must be set before any
  // run starts.
  ScopedEnv mode("FAKE_FFMPEG_MODE", "hang");
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (dir / "pid").string());

  // The time limit: the child is killed and the run says why.
  auto start = Clock::now();
  auto timed = run_sidecar("ffmpeg", {"-i", "x"}, RunWatch{nullptr, milliseconds(300)});
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(user_message(timed.error()), "The video engine stopped: it took longer than 1 second");
  EXPECT_LT(seconds_since(start), 10);
  EXPECT_TRUE(process_is_dead(read_pid(dir / "pid")));
  // Without this the poll below would find the first child's pid and the test would cancel before
  // the second child had started.
  fs::remove(dir / "pid");

  // The caller goes: the run ends at once as cancelled.
  CancelSignal gone;
  auto run = std::async(std::launch::async, [&] { return run_sidecar("ffmpeg", {"-i", "x"}, RunWatch{&gone, {}}); });
  pid_t child = 0;
  // Cancelling before the child exists would test the case at the end, where nothing is started,
  // instead of the killing of a running child.
  ASSERT_TRUE(wait_until([&] { return (child = read_pid(dir / "pid")) != 0; }, seconds(30)));
  start = Clock::now();
  gone.cancel();
  const auto cancelled = run.get();
  EXPECT_LT(seconds_since(start), 8);  // not the time limit
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(process_is_dead(child));

  // A caller already gone starts nothing.
  fs::remove(dir / "pid");
  // The signal stays cancelled once set, so the same one serves here as that of a caller who left
  // earlier.
  EXPECT_EQ(run_sidecar("ffmpeg", {"-i", "x"}, RunWatch{&gone, {}}).error().kind, ErrorKind::Cancelled);
  EXPECT_FALSE(fs::exists(dir / "pid"));
}

// One slot, one holder and two in line. The waiter must give up while the slot is still held, and
// the slot freed afterwards must reach the other one rather than be lost on the waiter that left.
TEST(HostileMedia, AWaiterWhoseCallerWentGivesUpItsPlaceInLine) {
  MediaSlots slots(1);
  // Kept in an optional so that reset() can free the slot in the middle of the test.
  auto held = std::make_optional(slots.acquire());
  CancelSignal gone;
  auto waiter = std::async(std::launch::async, [&] { return slots.acquire(&gone).has_value(); });
  auto next = std::async(std::launch::async, [&] { return slots.acquire(nullptr).has_value(); });
  // Gives both threads time to get in line, so the cancel meets a waiter that is already blocked.
  std::this_thread::sleep_for(milliseconds(50));
  gone.cancel();
  EXPECT_FALSE(waiter.get());
  held.reset();
  ASSERT_EQ(next.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_TRUE(next.get());
}

TEST(HostileMedia, AbandonedCallsReleaseTheirSlotsAndChildren) {
  SwitchableSidecars sidecars;
  UseSidecars use(sidecars.folder());
  Harness h;
  const auto sound = h.state->cache_dir / "ten-hours.wav";
  fennlow::test::write_text(sound, "RIFF");
  const Json args{{"path", sound.string()}, {"sampleRate", 8000}};

  // Every slot taken by waveforms and decodes whose pages went away, and more waiting.
  sidecars.hang(true);
  // Takes the count from the machine's threads, so the loop fills all the slots on any computer;
  // the call after it then has to queue.
  const size_t slots = media_slot_count(std::thread::hardware_concurrency());
  std::vector<GoneCall> calls;
  std::vector<pid_t> children;
  for (size_t i = 0; i < slots; ++i) {
    calls.push_back(start_call(h, i % 2 ? "decode_pcm" : "waveform",
                               i % 2 ? args : Json{{"path", sound.string()}, {"peaksPerSecond", 50}}));
    // Waiting here shows that this call got its slot and started a child, and empties the pid file
    // before the next call starts.
    children.push_back(sidecars.wait_for_pid());
    ASSERT_NE(children.back(), 0);
  }
  calls.push_back(start_call(h, "decode_pcm", args));  // waits for a slot
  const auto start = Clock::now();
  // All are cancelled before any answer is awaited, so the 8 seconds below cover the whole group,
  // including the queued call that has no child.
  for (auto& c : calls) c.gone->cancel();
  for (auto& c : calls) {
    ASSERT_EQ(c.answer.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(c.answer.get().error.kind, ErrorKind::Cancelled);
  }
  EXPECT_LT(seconds_since(start), 8);  // not the time limit
  for (pid_t child : children) EXPECT_TRUE(process_is_dead(child)) << child;

  // The next decode runs at once.
  sidecars.hang(false);
  // If the abandoned calls still held the slots, this one would queue and miss its 10 seconds. The
  // eight bytes are all that the script writes when it doesn't hang.
  auto next = h.start("decode_pcm", args);
  ASSERT_EQ(next.wait_for(seconds(10)), std::future_status::ready);
  const Reply r = next.get();
  ASSERT_EQ(r.kind, Reply::Kind::Bytes) << message_of(r);
  EXPECT_EQ(r.bytes.size(), 8u);
}

TEST(HostileMedia, EndlessSoundEndsAtItsLimit) {
  SwitchableSidecars sidecars;
  UseSidecars use(sidecars.folder());
  // Declared before the harness, so the normal limits return after the harness is gone.
  ScaleLimits quick(0.01);  // a waveform that never writes a sample: its floor, 30 s / 100
  Harness h;
  const auto sound = h.state->cache_dir / "endless.wav";
  fennlow::test::write_text(sound, "RIFF");
  sidecars.hang(true);
  const auto start = Clock::now();
  auto wave = h.start("waveform", Json{{"path", sound.string()}, {"peaksPerSecond", 50}});
  // The pid file outlives the child, so the pid can be read even if the limit has already struck.
  const pid_t child = sidecars.wait_for_pid();
  // 20 seconds is less than the unscaled floor of 30, so a limit that ignored the scale would fail
  // here.
  ASSERT_EQ(wave.wait_for(seconds(20)), std::future_status::ready);
  const Reply r = wave.get();
  EXPECT_EQ(message_of(r), "The video engine stopped: it took longer than 1 second");
  EXPECT_LT(seconds_since(start), 15);
  EXPECT_TRUE(process_is_dead(child));

  sidecars.hang(false);
  auto next = h.start("decode_pcm", Json{{"path", sound.string()}, {"sampleRate", 8000}});
  ASSERT_EQ(next.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(next.get().bytes.size(), 8u);
}

TEST(HostileMedia, FilesWithAThousandStreamsAreRefusedQuickly) {
  UseSidecars use(fennlow::test::real_sidecars());
  Harness h;
  const auto base = h.state->cache_dir / "base.mkv";
  ASSERT_TRUE(fennlow::test::make_media({"-f", "lavfi", "-i", "sine=d=0.2", "-f", "lavfi", "-i",
                                         "testsrc2=s=64x48:d=0.2", "-c:a", "aac", "-c:v", "mjpeg", base.string()}));
  // 999 copies of the sound beside the picture, without encoding anything.
  const auto many = h.state->cache_dir / "many.mkv";
  // The picture and 999 sounds make 1000 streams, far over the cap of 128. Each extra "-map 0:a"
  // adds the same sound again.
  std::vector<std::string> copy{"-i", base.string(), "-map", "0:v"};
  for (int i = 0; i < 999; ++i) copy.insert(copy.end(), {"-map", "0:a"});
  copy.insert(copy.end(), {"-c", "copy", many.string()});
  ASSERT_TRUE(fennlow::test::make_media(copy));

  const std::string refusal = "That file holds more than 128 streams, more than Fennlow can read.";
  const auto start = Clock::now();
  const Reply probed = h.call("probe_media", Json{{"paths", Json::array({many.string()})}});
  ASSERT_EQ(probed.kind, Reply::Kind::Value);
  // Probing answers with one entry for each path, so the refusal sits inside a successful reply;
  // the filmstrip, asked about a single file, fails as a whole.
  EXPECT_EQ(probed.value[0]["error"]["message"], refusal);
  const Reply strip = h.call("filmstrip", Json{{"path", many.string()}, {"count", 120}, {"height", 360}});
  EXPECT_EQ(message_of(strip), refusal);
  // Sound is read under the same cap: no decoder opens for each stream.
  const Reply pcm = h.call("decode_pcm", Json{{"path", many.string()}, {"sampleRate", 8000}});
  EXPECT_EQ(message_of(pcm), "The video engine stopped: couldn't read the sound");
  EXPECT_LT(seconds_since(start), 30);

  // A file within the cap is read as before.
  const Reply fine = h.call("decode_pcm", Json{{"path", base.string()}, {"sampleRate", 8000}});
  // Shows that the refusals above come from the stream count and not from the format, since the
  // large file was copied from this one.
  EXPECT_EQ(fine.kind, Reply::Kind::Bytes) << message_of(fine);
}

TEST(HostileMedia, HugePicturesAreRefusedBeforeDecoding) {
  fennlow::test::LoggedSidecars logged;
  UseSidecars use(logged.folder());
  Harness h;
  const auto png = h.state->cache_dir / "huge.png";
  write_huge_png(png);
  const std::string refusal =
      "That picture is too large to use: 16000 \u00d7 16000 pixels is more than the 120 megapixels Fennlow can show.";

  const auto start = Clock::now();
  const Reply probed = h.call("probe_media", Json{{"paths", Json::array({png.string()})}});
  ASSERT_EQ(probed.kind, Reply::Kind::Value);
  EXPECT_EQ(probed.value[0]["error"]["message"], refusal);
  EXPECT_EQ(probed.value[0]["error"]["code"], "invalid");
  const Reply strip = h.call("filmstrip", Json{{"path", png.string()}, {"count", 120}, {"height", 360}});
  EXPECT_EQ(message_of(strip), refusal);
  // The poster is told the pixel count by its caller, here 256 million, and has no sides to show;
  // hence its message speaks of megapixels where the other two give 16000 × 16000.
  const Reply poster =
      h.call("poster_frame",
             Json{{"path", png.string()}, {"kind", "image"}, {"height", 180}, {"pixels", uint64_t{16000} * 16000}});
  EXPECT_EQ(message_of(poster),
            "That picture is too large to use: 256 megapixels is more than the 120 megapixels "
            "Fennlow can show.");
  EXPECT_LT(seconds_since(start), 30);
  EXPECT_TRUE(logged.runs().empty());  // ffmpeg never ran
}

TEST(HostileMedia, HeadlessRequestClosedMidRunKillsItsChild) {
  SwitchableSidecars sidecars;
  fennlow::test::TempHome home;
  // The program is a separate process and finds its sidecars through the environment, so this must
  // stand before the spawn.
  ScopedEnv sidecar_dir("FENNLOW_SIDECAR_DIR", sidecars.folder().string());
  SpawnOptions options;
  options.program = fennlow::test::real_sidecars() / "fennlow-headless";
  options.err = ChildOutput::Null;
  auto started = ChildProcess::spawn(options);
  ASSERT_TRUE(started.ok());
  ChildProcess host = std::move(started).value();
  std::string line;
  char c;
  while (::read(host.out_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
  // Falls back to an empty object, so a program that printed nothing usable stops at the check on
  // the address instead of throwing in stoi.
  const Json ready = parse_json(line).value_or(Json::object());
  const std::string url = ready.value("url", "");
  ASSERT_FALSE(url.empty());
  const auto port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  const std::string token = ready.value("token", "");
  const auto sound = home.path() / "cache" / "com.tolvdevelopers.fennlow" / "a.wav";
  fennlow::test::write_text(sound, "RIFF");
  const std::string body = dump_json(Json{{"path", sound.string()}, {"sampleRate", 8000}});

  sidecars.hang(true);
  // A raw socket, because the test has to close the connection while the request is still
  // unanswered.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "POST /ipc/decode_pcm HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const pid_t child = sidecars.wait_for_pid();
  ASSERT_NE(child, 0);
  // Proves that the child was alive before the close, so its end below can be put down to the
  // closed request.
  ASSERT_FALSE(process_is_dead(child));

  const auto start = Clock::now();
  ::close(fd);  // the page reloads: its request is gone
  // Ten seconds is well under the 30-second floor of the time limits, so a child that merely ran
  // out its time would fail this.
  EXPECT_TRUE(wait_until([&] { return process_is_dead(child); }, seconds(10)));
  const double took = seconds_since(start);
  std::printf("the child ended %.3f s after its request closed\n", took);

  // The slot came back: the next decode answers at once.
  sidecars.hang(false);
  auto next =
      fennlow::test::http_request(port, "POST", "/ipc/decode_pcm",
                                  {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, body);
  EXPECT_EQ(next.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(next.body.size(), 8u);
  host.kill_and_wait();
}
