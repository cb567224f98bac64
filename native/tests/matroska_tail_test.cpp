#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "media/matroska_tail.h"
#include "media/probe.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
namespace fs = std::filesystem;
using fennlow::test::real_sidecars;
using fennlow::test::TempDir;

namespace {

// A shell's output (the paths here are our own temporary ones, without quotes in them).
std::optional<std::string> shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::string ffmpeg() { return (real_sidecars() / "ffmpeg").string(); }

// ffprobe's listing of every packet of the file, as the probe's full read lists them.
PacketEnds listed_ends(const fs::path& file) {
  auto listing = shell((real_sidecars() / "ffprobe").string() +
                       " -v quiet -show_entries packet=stream_index,pts_time,dts_time,duration_time"
                       " -print_format compact '" +
                       file.string() + "'");
  return listing ? packet_ends_from(*listing) : PacketEnds{};
}

Result<PacketEnds> read_ends(const fs::path& file, MatroskaReadCost* cost = nullptr) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::not_found();
  auto ends = matroska_packet_ends(fd, cost);
  ::close(fd);
  return ends;
}

// Where a stream ends as the probe counts it: a packet of no length lasts a frame.
double end_of(const StreamEnd& e, double frame) {
  double end = -1e300;
  if (e.timed) end = *e.timed;
  if (e.untimed) end = std::max(end, *e.untimed + frame);
  return end;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// EBML of our own making, for what ffmpeg does not write: lacing, other timestamp scales.
std::string vint(uint64_t v) {
  int n = 1;
  while (n < 8 && v >= (uint64_t{1} << (7 * n)) - 1) ++n;
  std::string out(n, '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xFF);
  out[0] = static_cast<char>(out[0] | (0x80 >> (n - 1)));
  return out;
}
std::string id_bytes(uint32_t id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (out.empty() && (id >> shift) == 0) continue;
    out.push_back(static_cast<char>((id >> shift) & 0xFF));
  }
  return out;
}
std::string el(uint32_t id, const std::string& body) { return id_bytes(id) + vint(body.size()) + body; }
std::string uint_el(uint32_t id, uint64_t v) {
  std::string b;
  for (int shift = 56; shift >= 0; shift -= 8) {
    if (b.empty() && (v >> shift) == 0 && shift > 0) continue;
    b.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  return el(id, b);
}
std::string float_el(uint32_t id, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::string b;
  for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<char>((bits >> shift) & 0xFF));
  return el(id, b);
}
// An unknown-size element's header: the body runs on to the next element of its parent's level.
std::string open_el(uint32_t id) { return id_bytes(id) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8); }

std::string ebml_head() { return el(0x1A45DFA3, el(0x4282, "matroska") + uint_el(0x4287, 4) + uint_el(0x4285, 2)); }

// A block's header: track 1, a time relative to its cluster, flags.
std::string block_head(int16_t relative, uint8_t flags) {
  std::string out = vint(1);
  out.push_back(static_cast<char>((relative >> 8) & 0xFF));
  out.push_back(static_cast<char>(relative & 0xFF));
  out.push_back(static_cast<char>(flags));
  return out;
}

// A mono 16-bit PCM file at 8 kHz with a timestamp scale of 100 µs, in unknown-size clusters,
// whose blocks use every lacing and offsets before their cluster's time.
std::string laced_pcm_file() {
  const std::string frame(160, '\0');  // 80 samples: 10 ms
  std::string tracks =
      el(0x1654AE6B, el(0xAE, uint_el(0xD7, 1) + uint_el(0x73C5, 1) + uint_el(0x83, 2) + el(0x86, "A_PCM/INT/LIT") +
                                  el(0xE1, float_el(0xB5, 8000) + uint_el(0x9F, 1) + uint_el(0x6264, 16))));
  std::string info = el(0x1549A966, uint_el(0x2AD7B1, 100000) + el(0x4D80, "t") + el(0x5741, "t"));
  std::string clusters;
  int64_t at = 0;  // in 100 µs ticks
  for (int c = 0; c < 40; ++c) {
    const int64_t cluster_time = at + 50;  // a little past its first block
    std::string body = uint_el(0xE7, static_cast<uint64_t>(cluster_time));
    for (int b = 0; b < 5; ++b) {
      const int lacing = (c * 5 + b) % 4;
      const int16_t rel = static_cast<int16_t>(at - cluster_time);
      std::string block = block_head(rel, static_cast<uint8_t>(0x80 | (lacing << 1)));
      if (lacing == 0) {
        block += frame;
        at += 100;
      } else if (lacing == 1) {  // Xiph: three frames
        block += std::string("\x02\xA0\xA0", 3) + frame + frame + frame;
        at += 300;
      } else if (lacing == 2) {  // fixed: two frames
        block += std::string("\x01", 1) + frame + frame;
        at += 200;
      } else {  // EBML: three frames of 160, 80 and 240 bytes
        block += std::string("\x02", 1) + vint(160) + vint(static_cast<uint64_t>(-80 + 8191));
        block += frame + std::string(80, '\0') + std::string(240, '\0');
        at += 100 + 50 + 150;
      }
      body += el(0xA3, block);
    }
    clusters += open_el(0x1F43B675) + body;
  }
  return ebml_head() + open_el(0x18538067) + info + tracks + clusters;
}

// cover.mkv and cover-piped.mkv: 8 s of MP3 and its cover, remuxed from an MP3 file as users do.
bool make_cover_song(const fs::path& dir) {
  const std::string f = ffmpeg() + " -v error -y ";
  const std::string d = dir.string() + "/";
  return shell(f + "-f lavfi -i testsrc=size=64x64 -frames:v 1 '" + d + "cover.png'") &&
         shell(f + "-f lavfi -i sine=f=440:sample_rate=44100:d=8 -i '" + d +
               "cover.png' -map 0 -map 1 -c:a libmp3lame -c:v copy -disposition:v attached_pic '" + d + "song.mp3'") &&
         shell(f + "-i '" + d + "song.mp3' -c copy '" + d + "cover.mkv'") &&
         shell(f + "-i '" + d + "song.mp3' -c copy -f matroska pipe:1 > '" + d + "cover-piped.mkv'");
}

struct Case {
  std::string name;
  std::string make;  // the ffmpeg arguments before the output, or a shell line with {out}
  double tolerance = 0.0015;
  bool piped = false;
};

}  // namespace

// Every file here is also listed whole by ffprobe: the ends read from the tail are those of its
// full packet listing, within a millisecond (a frame where the sound's own length is estimated).
TEST(MatroskaTail, EndsAreThoseOfTheWholeFilesPackets) {
  TempDir dir;
  const std::string pic = "-f lavfi -i testsrc=size=64x48:rate=25 ";
  const std::string tone = "-f lavfi -i sine=f=440:sample_rate=48000 ";
  const std::string tone44 = "-f lavfi -i sine=f=440:sample_rate=44100 ";
  const std::vector<Case> cases{
      {"indexed.webm", pic + tone + "-t 3 -c:v libvpx -c:a libopus"},
      {"piped-vp9-opus.webm", pic + tone + "-t 3 -c:v libvpx-vp9 -c:a libopus -f webm", 0.0015, true},
      {"piped-vp8-vorbis.webm", pic + tone44 + "-t 3 -c:v libvpx -c:a libvorbis -f webm", 0.025, true},
      {"indexed-h264-aac.mkv", pic + tone44 + "-t 3 -c:v libx264 -c:a aac"},
      {"piped-h264-flac.mkv", pic + tone44 + "-t 3 -c:v libx264 -c:a flac -f matroska", 0.0015, true},
      {"late.mkv", pic + tone + "-t 3 -c:v libvpx-vp9 -c:a libopus -output_ts_offset 3"},
      {"late-piped.webm", pic + tone + "-t 3 -c:v libvpx -c:a libopus -output_ts_offset 3 -f webm", 0.0015, true},
      {"sound-longer.mkv",
       "-f lavfi -i testsrc=size=64x48:rate=25:d=2 -f lavfi -i sine=f=440:sample_rate=44100:d=4 -c:v libx264 -c:a "
       "aac"},
      {"sound-longer-piped.webm",
       "-f lavfi -i testsrc=size=64x48:rate=25:d=2 -f lavfi -i sine=f=440:sample_rate=48000:d=4 -c:v libvpx -c:a "
       "libopus -f webm",
       0.0015, true},
      {"sound-shorter-piped.webm",
       "-f lavfi -i testsrc=size=64x48:rate=25:d=4 -f lavfi -i sine=f=440:sample_rate=48000:d=2.5 -c:v libvpx "
       "-c:a libopus -f webm",
       0.0015, true},
  };
  for (const Case& c : cases) {
    const fs::path out = dir / c.name;
    const std::string line =
        ffmpeg() + " -v error -y " + c.make + (c.piped ? " pipe:1 > '" : " '") + out.string() + "'";
    ASSERT_TRUE(shell(line)) << line;
  }
  // A song with its cover picture, remuxed: the picture a one-frame track beside the sound.
  ASSERT_TRUE(make_cover_song(dir.path()));
  // A recording cut off by a kill, in the middle of its last cluster.
  {
    const std::string whole = bytes_of(dir / "piped-vp9-opus.webm");
    write_bytes(dir / "cut.webm", whole.substr(0, whole.size() * 7 / 10 + 3));
  }
  write_bytes(dir / "laced.mkv", laced_pcm_file());

  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  names.push_back("cover.mkv");
  names.push_back("cover-piped.mkv");
  names.push_back("cut.webm");
  names.push_back("laced.mkv");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    double tolerance = 0.0015;
    for (const Case& c : cases) {
      if (c.name == name) tolerance = c.tolerance;
    }
    const PacketEnds listed = listed_ends(dir / name);
    ASSERT_FALSE(listed.empty());
    auto ends = read_ends(dir / name);
    ASSERT_TRUE(ends.ok()) << ends.error().text;
    EXPECT_EQ(ends->size(), listed.size());
    for (const auto& [stream, expected] : listed) {
      SCOPED_TRACE(stream);
      ASSERT_EQ(ends->count(stream), 1u);
      EXPECT_NEAR(end_of(ends->at(stream), 0.04), end_of(expected, 0.04), tolerance);
    }
  }
}

// However large the file, the read is of its head and a few MiB of its tail: 8 GiB files made of a
// recording's head and clusters, a hole, then its clusters again (all of a recording's; only the
// last of a song's, whose cover picture is then found where the head shows it stop).
TEST(MatroskaTail, ReadsAFewMiBWhateverTheFilesSize) {
  TempDir dir;
  ASSERT_TRUE(shell(ffmpeg() +
                    " -v error -y -f lavfi -i testsrc=size=64x48:rate=25:d=3 -f lavfi -i sine=d=3 -c:v libvpx "
                    "-c:a libopus -f webm pipe:1 > '" +
                    (dir / "small.webm").string() + "'"));
  ASSERT_TRUE(make_cover_song(dir.path()));
  for (const auto& [name, last_only] : {std::pair{"small.webm", false}, {"cover-piped.mkv", true}}) {
    SCOPED_TRACE(name);
    auto expected = read_ends(dir / name);
    ASSERT_TRUE(expected.ok());
    ASSERT_GE(expected->size(), 2u);
    const std::string bytes = bytes_of(dir / name);
    const size_t clusters = last_only ? bytes.rfind("\x1F\x43\xB6\x75") : bytes.find("\x1F\x43\xB6\x75");
    ASSERT_NE(clusters, std::string::npos);
    if (last_only) ASSERT_NE(bytes.find("\x1F\x43\xB6\x75"), clusters) << "one cluster only";
    const fs::path large = dir / "large.mkv";
    {
      std::ofstream out(large, std::ios::binary | std::ios::trunc);
      out << bytes;
      out.seekp(static_cast<std::streamoff>(8ull << 30));
      out << bytes.substr(clusters);
    }
    MatroskaReadCost cost;
    auto ends = read_ends(large, &cost);
    ASSERT_TRUE(ends.ok()) << ends.error().text;
    EXPECT_LE(cost.bytes, 6u << 20);
    EXPECT_LE(cost.reads, 16u);
    ASSERT_EQ(ends->size(), expected->size());
    for (const auto& [stream, end] : *expected) {
      EXPECT_EQ(ends->at(stream).timed, end.timed) << stream;
      EXPECT_EQ(ends->at(stream).untimed, end.untimed) << stream;
    }
  }
}

// Input from outside: a damaged file is answered with a sentence or with ends, never a crash or a
// read of all of it.
TEST(MatroskaTail, DamagedFilesAreAnsweredWithASentence) {
  TempDir dir;
  const fs::path good = dir / "good.webm";
  ASSERT_TRUE(shell(ffmpeg() +
                    " -v error -y -f lavfi -i testsrc=size=64x48:rate=25:d=2 -f lavfi -i sine=d=2 -c:v libvpx "
                    "-c:a libopus -f webm pipe:1 > '" +
                    good.string() + "'"));
  const std::string bytes = bytes_of(good);

  write_bytes(dir / "text.mkv", "not a recording at all");
  EXPECT_EQ(read_ends(dir / "text.mkv").error(), AppError::invalid("This file is not a Matroska or WebM file."));
  write_bytes(dir / "empty.mkv", "");
  EXPECT_FALSE(read_ends(dir / "empty.mkv").ok());

  // Its head, then nothing that is a cluster.
  const size_t first_cluster = bytes.find("\x1F\x43\xB6\x75");
  write_bytes(dir / "no-clusters.webm", bytes.substr(0, first_cluster) + std::string(300000, '\x1F'));
  EXPECT_EQ(read_ends(dir / "no-clusters.webm").error(),
            AppError::invalid("The end of this Matroska file holds no cluster that can be read."));

  // Sizes of every length claiming up to the largest numbers, at every place of the tail.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string damaged = bytes;
    for (int k = 0; k < 8; ++k) {
      const size_t at = first_cluster + random() % (damaged.size() - first_cluster);
      damaged[at] = static_cast<char>(k % 2 ? 0x01 : random() & 0xFF);
    }
    write_bytes(dir / "damaged.webm", damaged);
    MatroskaReadCost cost;
    auto ends = read_ends(dir / "damaged.webm", &cost);
    EXPECT_LE(cost.bytes, 6u << 20);
    if (ends.ok()) {
      for (const auto& [stream, end] : *ends) {
        EXPECT_TRUE(end.timed || end.untimed);
        EXPECT_TRUE(std::isfinite(end.timed.value_or(0)) && std::isfinite(end.untimed.value_or(0)));
      }
    }
  }
}
