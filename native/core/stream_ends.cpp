#include "core/stream_ends.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "base/numbers.h"

namespace fennlow {

namespace {

// Seconds a read of the last packets starts before where the file is thought to end.
constexpr double kReadMargin = 1.0;

// Of the share of a file's length its bytes hold, how much is taken as surely there: its index
// and the data of its first seconds may be larger than the rest.
constexpr double kHeldShareTrust = 0.9;

// Bytes beyond the file's size that the bit rates may count (ffprobe prints whole bits a
// second and lengths to the microsecond) before its samples are taken to lie past its end.
constexpr double kSampleBytesSlack = 1024;

const Json* member(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A JSON number, or a text that reads as one; finite only.
std::optional<double> number_member(const Json* object, const char* key) {
  const Json* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  std::optional<double> d;
  if (v->is_number()) d = v->get<double>();
  if (v->is_string()) d = parse_decimal(v->get_ref<const std::string&>());
  if (d && std::isfinite(*d)) return d;
  return std::nullopt;
}

std::string text_of(const Json* object, const char* key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// The bytes at a file's end that a FLAC's last frame header is looked for in: several of its
// largest frames.
constexpr uint64_t kFlacTailSpan = 1024 * 1024;

// Formats whose streams' bit rates are their bytes over their lengths, so that a file holding
// fewer bytes than they add up to lacks what its header counts: mp4's sample tables, an mp3's
// frame count and bytes (a LAME or Xing header, else its size), the sample count of plain PCM.
bool rates_count_bytes(const std::string& name) {
  return name.starts_with("mov,mp4") || name == "mp3" || name == "aiff" || name == "au";
}

bool is_cover(const Json& stream) {
  const Json* flag = member(member(&stream, "disposition"), "attached_pic");
  return flag != nullptr && flag->is_number() && flag->get<double>() != 0;
}

}  // namespace

std::vector<std::string> tail_read_args(const TailRead& read) {
  std::vector<std::string> args{"-v",      "error",         "-print_format",
                                "compact", "-show_entries", "packet=stream_index,pts_time,dts_time,duration_time"};
  if (read.from) {
    args.push_back("-read_intervals");
    args.push_back(fixed_decimal(*read.from, 6) + "%");
  }
  return args;
}

PacketEnds packet_ends_from(std::string_view listing) {
  PacketEnds ends;
  while (!listing.empty()) {
    const size_t eol = listing.find('\n');
    add_packet_line(ends, listing.substr(0, eol));
    listing = eol == std::string_view::npos ? std::string_view() : listing.substr(eol + 1);
  }
  return ends;
}

void add_packet_line(PacketEnds& ends, std::string_view line) {
  if (!line.starts_with("packet|")) return;
  std::optional<int64_t> index;
  std::optional<double> pts, dts, length;
  for (std::string_view rest = line.substr(7); !rest.empty();) {
    const size_t bar = rest.find('|');
    const std::string_view field = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
    const auto number = [&] {
      auto d = parse_decimal(value);
      return d && std::isfinite(*d) ? d : std::nullopt;
    };
    if (key == "stream_index") index = parse_i64(value);
    if (key == "pts_time") pts = number();
    if (key == "dts_time") dts = number();
    if (key == "duration_time") length = number();
  }
  const auto time = pts ? pts : dts;
  if (!index || !time) return;
  StreamEnd& end = ends[*index];
  auto& slot = length && *length > 0 ? end.timed : end.untimed;
  const double e = *time + (length && *length > 0 ? *length : 0);
  if (!slot || e > *slot) slot = e;
  ++end.packets;
  if (!end.first || *time < *end.first) end.first = time;
}

namespace {

// FLAC's whole frame's check: CRC-16, polynomial x^16 + x^15 + x^2 + 1.
uint16_t flac_crc16(const unsigned char* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// FLAC's frame header check: CRC-8, polynomial x^8 + x^2 + x + 1.
uint8_t flac_crc8(const unsigned char* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

struct FlacFrame {
  uint64_t first = 0;  // its first sample
  uint32_t samples = 0;
};

// The frame whose header starts at `p` (`n` bytes readable), where its CRC holds; `block` is the
// stream's block size, which a frame number counts in.
std::optional<FlacFrame> flac_frame_at(const unsigned char* p, size_t n, uint32_t block) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
  const bool variable = (p[1] & 1) != 0;
  const unsigned size_code = p[2] >> 4, rate_code = p[2] & 0x0F, channels = p[3] >> 4, depth = (p[3] >> 1) & 7;
  if (size_code == 0 || rate_code == 0x0F || channels > 10 || depth == 3 || (p[3] & 1) != 0) return std::nullopt;
  // The frame's number (or, of a variable block size, its first sample's), coded as UTF-8 is.
  size_t at = 4;
  uint64_t number = p[at++];
  int more = 0;
  if (number >= 0x80) {
    while (more < 7 && (number & (0x40u >> more)) != 0) ++more;
    if (more == 0 || more == 7 || (!variable && more > 5)) return std::nullopt;
    number &= 0x3Fu >> more;
  }
  for (int i = 0; i < more; ++i) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return std::nullopt;
    number = number << 6 | (p[at++] & 0x3F);
  }
  uint32_t samples = 0;
  if (size_code == 1) {
    samples = 192;
  } else if (size_code <= 5) {
    samples = 576u << (size_code - 2);
  } else if (size_code == 6) {
    if (at >= n) return std::nullopt;
    samples = p[at++] + 1u;
  } else if (size_code == 7) {
    if (at + 1 >= n) return std::nullopt;
    samples = (static_cast<uint32_t>(p[at]) << 8 | p[at + 1]) + 1u;
    at += 2;
  } else {
    samples = 256u << (size_code - 8);
  }
  if (rate_code == 12) at += 1;
  if (rate_code == 13 || rate_code == 14) at += 2;
  if (at >= n || flac_crc8(p, at) != p[at]) return std::nullopt;
  return FlacFrame{variable ? number : number * block, samples};
}

// A FLAC's STREAMINFO counts its samples but not its bytes: where the file's last frame, found
// in its last bytes, ends short of that count, the read of its last packets starts a little
// before that frame, and ends where it starts if the file ends inside it. Nothing where the file
// is whole or cannot be read so.
std::optional<TailRead> flac_cut_short(int fd, uint64_t size) {
  unsigned char info[26];
  if (size < sizeof info || ::pread(fd, info, sizeof info, 0) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(info), 4) != "fLaC" || (info[4] & 0x7F) != 0) return std::nullopt;
  const uint32_t block = static_cast<uint32_t>(info[10]) << 8 | info[11];
  const uint32_t rate = static_cast<uint32_t>(info[18]) << 12 | static_cast<uint32_t>(info[19]) << 4 | info[20] >> 4;
  uint64_t stated = info[21] & 0x0F;
  for (int i = 22; i < 26; ++i) stated = stated << 8 | info[i];
  if (block == 0 || rate == 0 || stated == 0) return std::nullopt;
  const uint64_t span = std::min(size, kFlacTailSpan);
  std::string tail(span, '\0');
  for (size_t done = 0; done < span;) {
    const ssize_t got = ::pread(fd, tail.data() + done, span - done, static_cast<off_t>(size - span + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  for (size_t at = span - 1; at-- > 0;) {
    const auto frame = flac_frame_at(bytes + at, span - at, block);
    // A frame that starts past the count is audio data that happens to read as a header.
    if (!frame || frame->first >= stated) continue;
    if (frame->first + frame->samples >= stated) return std::nullopt;
    TailRead read;
    const double seconds = static_cast<double>(frame->first) / rate;
    if (seconds - kReadMargin > 0) read.from = seconds - kReadMargin;
    // Cut inside this frame, the file's sound ends where the frame starts.
    const size_t length = span - at;
    const bool whole = length > 2 && flac_crc16(bytes + at, length - 2) == (bytes[span - 2] << 8 | bytes[span - 1]);
    if (!whole) read.until = seconds;
    return read;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TailRead> overstated_header_read(const Json& ffprobe, uint64_t size, int fd) {
  const Json* format = member(&ffprobe, "format");
  const Json* streams = member(&ffprobe, "streams");
  if (streams == nullptr || !streams->is_array()) return std::nullopt;
  const std::string name = text_of(format, "format_name");
  if (name == "avi") {
    for (const Json& s : *streams) {
      if (text_of(&s, "codec_type") != "video" || is_cover(s)) continue;
      // The demuxer tells a stream's bit rate from the index; none read means none there.
      if (!number_member(&s, "bit_rate")) return TailRead{};
      return std::nullopt;
    }
    return std::nullopt;
  }
  if (name == "flac") return fd < 0 ? std::nullopt : flac_cut_short(fd, size);
  if (!rates_count_bytes(name)) return std::nullopt;
  double sample_bytes = 0;
  for (const Json& s : *streams) {
    const auto rate = number_member(&s, "bit_rate");
    const auto length = number_member(&s, "duration");
    if (rate && length && *rate > 0 && *length > 0) sample_bytes += *rate * *length / 8;
  }
  if (sample_bytes <= static_cast<double>(size) + kSampleBytesSlack) return std::nullopt;
  TailRead read;
  const auto length = number_member(format, "duration");
  const double start = std::max(0.0, number_member(format, "start_time").value_or(0));
  if (length && *length > 0) {
    const double held = *length * (static_cast<double>(size) / sample_bytes) * kHeldShareTrust;
    if (held - kReadMargin > 0) read.from = start + held - kReadMargin;
  }
  return read;
}

Result<PacketEnds> read_packet_ends(const std::filesystem::path& name, const TailRead& read, const RunWatch& watch) {
  const auto run = [&](const TailRead& from) {
    std::vector<std::string> args = tail_read_args(from);
    for (auto& a : file_input_args(name)) args.push_back(std::move(a));
    return run_sidecar("ffprobe", args, watch);
  };
  auto out = run(read);
  const bool timed_out = watch.time_limit && !out.ok() && out.error() == time_limit_error(*watch.time_limit);
  if (read.from && !timed_out &&
      (out.ok() ? packet_ends_from(out.value()).empty() : out.error().kind == ErrorKind::Ffmpeg)) {
    out = run(TailRead{});
  }
  if (!out.ok()) return out.error();
  PacketEnds ends = packet_ends_from(out.value());
  if (read.until) {
    for (auto& [index, end] : ends) {
      for (auto* slot : {&end.timed, &end.untimed}) {
        if (*slot && **slot > *read.until) *slot = read.until;
      }
    }
  }
  return ends;
}

bool is_still_codec(std::string_view codec) {
  for (const char* c : {"png", "mjpeg", "jpegls", "webp", "bmp", "tiff", "gif", "heif", "hevc_image", "av1_image"}) {
    if (codec == c) return true;
  }
  return false;
}

}  // namespace fennlow
