#include "core/stream_ends.h"

#include <cmath>

#include "base/numbers.h"

namespace fennlow {

namespace {

// Seconds a read of the last packets starts before where the file is thought to end.
constexpr double kReadMargin = 1.0;

// Of the share of an mp4's length its bytes hold, how much is taken as surely there: its index
// and the data of its first seconds may be larger than the rest.
constexpr double kHeldShareTrust = 0.9;

// Bytes beyond the file's size that an mp4's bit rates may count (ffprobe prints whole bits a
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

std::optional<TailRead> overstated_header_read(const Json& ffprobe, uint64_t size) {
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
  if (!name.starts_with("mov,mp4")) return std::nullopt;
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
  return packet_ends_from(out.value());
}

bool is_still_codec(std::string_view codec) {
  for (const char* c : {"png", "mjpeg", "jpegls", "webp", "bmp", "tiff", "gif", "heif", "hevc_image", "av1_image"}) {
    if (codec == c) return true;
  }
  return false;
}

}  // namespace fennlow
