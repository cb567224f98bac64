// Media read by content: a playlist, a manifest or a list of files hidden under
// a media name is never followed, whichever command reads it, and a name
// holding "%" is one file, never a frame pattern. Real ffmpeg throughout; an
// inotify watch on the files such a list names proves they were never opened.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "core/sidecar.h"
#include "library/thumbs.h"
#include "media/probe.h"
#include "tests/harness.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::make_media;
using fennlow::test::real_sidecars;
using fennlow::test::UseSidecars;
using fennlow::test::write_text;
namespace fs = std::filesystem;

namespace {

// Reports whether any of the watched files was opened, read or written.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<fs::path>& files) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& f : files) {
      EXPECT_GE(::inotify_add_watch(fd_, f.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0) << f;
    }
  }
  ~OpenWatch() { ::close(fd_); }
  // Whether anything happened to them since the last call.
  bool touched() {
    char buf[4096];
    bool any = false;
    while (::read(fd_, buf, sizeof buf) > 0) any = true;
    return any;
  }

 private:
  int fd_;
};

// The lists that name other files, as ffmpeg 5.1 would follow them: each
// names "secret.ts" or "secret.mp4" beside it.
struct Hostile {
  const char* what;
  std::string text;
};
std::vector<Hostile> hostile_texts() {
  const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsecret.ts\n#EXT-X-ENDLIST\n";
  // An ID3v2 tag (10 bytes of header, 10 of padding) that ffmpeg skips before probing.
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0');
  const std::string dash = fennlow::test::kDashManifest;
  return {{"an HLS playlist", hls},
          {"an HLS playlist behind an ID3 tag", id3 + hls},
          {"a DASH manifest", dash},
          {"a concat list", "ffconcat version 1.0\nfile secret.mp4\n"}};
}

// The secret files, real media that a followed list would read.
struct Secrets {
  explicit Secrets(const fs::path& folder) : ts(folder / "secret.ts"), mp4(folder / "secret.mp4") {
    EXPECT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-f", "lavfi", "-i", "sine=d=1", "-shortest",
                            "-c:v", "libx264", "-c:a", "aac", ts.string()}));
    EXPECT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-f", "lavfi", "-i", "sine=d=1", "-shortest",
                            "-c:v", "libx264", "-c:a", "aac", mp4.string()}));
  }
  fs::path ts, mp4;
};

// ffprobe as it ran before every input had its format allow-list.
bool probe_follows(const fs::path& file) {
  SpawnOptions options;
  options.program = real_sidecars() / "ffprobe";
  options.args = {"-v", "error", "-protocol_whitelist", "file", "-show_entries", "format=format_name", file.string()};
  options.out = ChildOutput::Null;
  options.err = ChildOutput::Null;
  auto child = ChildProcess::spawn(options);
  return child.ok() && child.value().wait().success();
}

std::string message_of(const Reply& r) { return r.is_error() ? user_message(r.error) : std::string(); }

}  // namespace

TEST(MediaByContent, TheInputGuardAllowsFilesAndMediaFormatsOnly) {
  const auto args = file_input_guard_args();
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"-protocol_whitelist", "file", "-format_whitelist",
                                      std::string(media_format_allow_list())}));
  std::vector<std::string> formats;
  std::string_view list = media_format_allow_list();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    formats.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  for (const char* ours :
       {"mov", "matroska", "mpegts", "mp3", "wav", "flac", "ogg", "image2", "png_pipe", "jpeg_pipe"}) {
    EXPECT_NE(std::find(formats.begin(), formats.end(), ours), formats.end()) << ours;
  }
  for (const char* lists : {"hls", "dash", "concat", "webm_dash_manifest", "lavfi", "sdp", "rtsp", "image2pipe"}) {
    EXPECT_EQ(std::find(formats.begin(), formats.end(), lists), formats.end()) << lists;
  }
}

// Every command that reads a user's file refuses a list under a media name,
// and the files it names are never opened.
TEST(MediaByContent, ListsUnderMediaNamesAreNeverFollowed) {
  UseSidecars use(real_sidecars());
  Harness h;
  const fs::path folder = h.state->cache_dir / "media";
  fs::create_directories(folder);
  const Secrets secrets(folder);
  LibraryMediaTools tools;
  tools.run_ffmpeg = [](const std::vector<std::string>& args, const RunWatch& watch) -> Status {
    auto run = run_sidecar("ffmpeg", args, watch);
    if (!run.ok()) return run.error();
    return ok_status();
  };

  for (const auto& hostile : hostile_texts()) {
    for (const char* name : {"x.mp4", "x.jpg", "x.wav"}) {
      SCOPED_TRACE(std::string(hostile.what) + " as " + name);
      const fs::path file = folder / name;
      write_text(file, hostile.text);
      OpenWatch watch({secrets.ts, secrets.mp4});
      // The fixture is what it claims: ffmpeg without the allow-list follows it.
      EXPECT_TRUE(probe_follows(file));
      EXPECT_TRUE(watch.touched());

      // The six readers at once, as a page opening the file would start them.
      auto probing = h.start("probe_media", Json{{"paths", Json::array({file.string()})}});
      auto pcm = h.start("decode_pcm", Json{{"path", file.string()}, {"sampleRate", 8000}});
      auto wave = h.start("waveform", Json{{"path", file.string()}, {"peaksPerSecond", 50}});
      auto posting = h.start("poster_frame",
                             Json{{"path", file.string()}, {"kind", "video"}, {"height", 180}, {"pixels", 64 * 64}});
      auto strip = h.start("filmstrip", Json{{"path", file.string()}, {"count", 4}, {"height", 36}});
      auto thumbing = std::async(std::launch::async, [&] {
        return make_library_thumbs(tools, h.state->cache_dir, file, fs::file_size(file), 1, ItemKind::Video, 90);
      });

      const Reply probed = probing.get();
      ASSERT_EQ(probed.kind, Reply::Kind::Value);
      EXPECT_EQ(probed.value[0]["error"]["code"], "not_media") << dump_json(probed.value);
      EXPECT_TRUE(pcm.get().is_error());
      EXPECT_TRUE(wave.get().is_error());
      const Reply poster = posting.get();
      EXPECT_TRUE(poster.is_error() || poster.value.is_null()) << dump_json(poster.wire_json());
      EXPECT_TRUE(strip.get().is_error());
      auto thumb = thumbing.get();
      EXPECT_TRUE(!thumb.ok() || !thumb.value().has_value());
      EXPECT_FALSE(watch.touched()) << "a file the list names was opened";
    }
  }
}

// A "%" in a name is a character of that name: the file itself is read,
// never the pictures a frame pattern would name.
TEST(MediaByContent, NamesWithAPercentSignAreOneFile) {
  UseSidecars use(real_sidecars());
  Harness h;
  const fs::path folder = h.state->cache_dir / "media";
  fs::create_directories(folder);
  const fs::path clip = folder / "clip 100%.mp4";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x48:d=1", "-f", "lavfi", "-i", "sine=d=1", "-shortest",
                          "-c:v", "libx264", "-c:a", "aac", clip.string()}));
  // "a%03d.png" as a pattern would be "a001.png", a picture of another size.
  const fs::path picture = folder / "a%03d.png";
  ASSERT_TRUE(make_media(
      {"-f", "lavfi", "-i", "color=c=red:s=32x24", "-frames:v", "1", "-update", "1", (folder / "still.png").string()}));
  fs::rename(folder / "still.png", picture);
  ASSERT_TRUE(make_media(
      {"-f", "lavfi", "-i", "color=c=blue:s=96x72", "-frames:v", "1", "-update", "1", (folder / "a001.png").string()}));
  OpenWatch watch({folder / "a001.png"});

  const Reply probed = h.call("probe_media", Json{{"paths", Json::array({clip.string(), picture.string()})}});
  ASSERT_EQ(probed.kind, Reply::Kind::Value);
  EXPECT_EQ(probed.value[0]["ok"]["width"], 64) << dump_json(probed.value);
  EXPECT_EQ(probed.value[1]["ok"]["width"], 32) << dump_json(probed.value);
  const Reply pcm = h.call("decode_pcm", Json{{"path", clip.string()}, {"sampleRate", 8000}});
  ASSERT_EQ(pcm.kind, Reply::Kind::Bytes) << message_of(pcm);
  EXPECT_GT(pcm.bytes.size(), 4u * 7000);
  const Reply wave = h.call("waveform", Json{{"path", clip.string()}, {"peaksPerSecond", 10}});
  ASSERT_EQ(wave.kind, Reply::Kind::Value) << message_of(wave);
  // One second of sound, give or take the encoder's priming samples.
  EXPECT_NEAR(static_cast<double>(wave.value.size()), 10.0, 1.0);
  const Reply poster =
      h.call("poster_frame", Json{{"path", picture.string()}, {"kind", "image"}, {"height", 24}, {"pixels", 32 * 24}});
  ASSERT_EQ(poster.kind, Reply::Kind::Value) << message_of(poster);
  EXPECT_TRUE(fs::exists(poster.value.get<std::string>()));
  EXPECT_FALSE(watch.touched()) << "the name was read as a pattern";

  // The links were the runs' own: none is left behind.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(h.state->cache_dir / "tmp", ec), end; !ec && it != end; it.increment(ec)) {
    EXPECT_FALSE(it->path().filename().string().starts_with("input-")) << it->path();
  }
}
