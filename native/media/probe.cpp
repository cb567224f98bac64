#include "media/probe.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/lower.h"
#include "base/numbers.h"
#include "core/sidecar.h"
#include "media/matroska_tail.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFingerprintSpan = 1024 * 1024;

constexpr const char* kUnmeasured =
    "Fennlow couldn't tell how long that file lasts. If it is still being recorded, add it again once it is "
    "finished.";

// Reads exactly `n` bytes at `offset`; a file that ends sooner is an error.
Status read_exactly(int fd, char* out, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    if (got == 0) return AppError::io("unexpected end of file");
    done += static_cast<size_t>(got);
  }
  return ok_status();
}

// A JSON number, or a text that reads as one; finite only.
std::optional<double> finite_number(const Json* v) {
  if (v == nullptr) return std::nullopt;
  std::optional<double> d;
  if (v->is_number()) d = v->get<double>();
  if (v->is_string()) d = parse_decimal(v->get_ref<const std::string&>());
  if (d && std::isfinite(*d)) return d;
  return std::nullopt;
}

const Json* member(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json* object, const char* key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<uint32_t> u32_member(const Json* object, const char* key) {
  const Json* v = member(object, key);
  if (v == nullptr || !(v->is_number_integer() || v->is_number_unsigned())) return std::nullopt;
  if (v->is_number_integer() && v->get<int64_t>() < 0) return std::nullopt;
  const uint64_t u = v->get<uint64_t>();
  if (u > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(u);
}

bool is_attached_picture(const Json& stream) {
  const Json* flag = member(member(&stream, "disposition"), "attached_pic");
  if (flag == nullptr) return false;
  if (flag->is_number_unsigned()) return flag->get<uint64_t>() != 0;
  if (flag->is_number_integer()) return flag->get<int64_t>() != 0;
  return false;
}

bool codec_type_is(const Json& stream, const char* type) {
  auto t = text_member(&stream, "codec_type");
  return t && *t == type;
}

// Clockwise degrees of 90, 180 or 270 from a display rotation.
std::optional<int> quarter_turn(double degrees) {
  int64_t whole = 0;
  if (!std::isnan(degrees)) {
    const double r = std::round(degrees);
    if (r >= 9.2233720368547758e18) {
      whole = std::numeric_limits<int64_t>::max();
    } else if (r <= -9.2233720368547758e18) {
      whole = std::numeric_limits<int64_t>::min();
    } else {
      whole = static_cast<int64_t>(r);
    }
  }
  int64_t turn = whole % 360;
  if (turn < 0) turn += 360;
  if (turn == 90 || turn == 180 || turn == 270) return static_cast<int>(turn);
  return std::nullopt;
}

}  // namespace

Json ProbeRecord::to_json() const {
  Json j = Json::object();
  j["path"] = path;
  j["name"] = name;
  j["kind"] = kind;
  j["hash"] = hash;
  j["size"] = size;
  j["duration"] = duration;
  if (start_time) j["startTime"] = *start_time;
  if (video_start) j["videoStart"] = *video_start;
  if (audio_start) j["audioStart"] = *audio_start;
  if (audio_end) j["audioEnd"] = *audio_end;
  if (picture_end) j["pictureEnd"] = *picture_end;
  if (width) j["width"] = *width;
  if (height) j["height"] = *height;
  if (fps) j["fps"] = Json{{"num", fps->num}, {"den", fps->den}};
  if (rotation) j["rotation"] = *rotation;
  j["hasAudio"] = has_audio;
  if (audio_channels) j["audioChannels"] = *audio_channels;
  if (codec) j["codec"] = *codec;
  return j;
}

namespace {

// The fingerprint of the open file `fd` of `size` bytes.
Result<Fingerprint> fingerprint_of(int fd, uint64_t size) {
  const size_t n = static_cast<size_t>(std::min(size, kFingerprintSpan));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return AppError::io("out of memory");
  unsigned char size_le[8];
  for (int i = 0; i < 8; ++i) size_le[i] = static_cast<unsigned char>(size >> (8 * i));
  EVP_DigestUpdate(ctx.get(), size_le, sizeof size_le);
  // One buffer serves both reads.
  std::vector<char> buffer(n);
  FEN_CHECK(read_exactly(fd, buffer.data(), n, 0));
  EVP_DigestUpdate(ctx.get(), buffer.data(), n);
  FEN_CHECK(read_exactly(fd, buffer.data(), n, static_cast<off_t>(size - n)));
  EVP_DigestUpdate(ctx.get(), buffer.data(), n);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return Fingerprint{hex_string(std::string_view(reinterpret_cast<char*>(digest), len)), size};
}

}  // namespace

Result<Fingerprint> file_fingerprint(const fs::path& path) {
  // Opening a named pipe without O_NONBLOCK waits for a writer; it is refused just after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return io_error_from_errno(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(st.st_mode)) return not_a_file_error(st.st_mode);
  return fingerprint_of(fd, static_cast<uint64_t>(st.st_size));
}

Result<Fingerprint> file_fingerprint(const HeldFile& file) { return fingerprint_of(file.fd(), file.size()); }

std::optional<FrameRate> parse_frame_rate(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto num = parse_u32(text.substr(0, slash));
  auto den = parse_u32(text.substr(slash + 1));
  if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
  if (static_cast<uint64_t>(*num) > 1000 * static_cast<uint64_t>(*den)) return std::nullopt;
  return FrameRate{*num, *den};
}

namespace {

// Seconds a read of the last packets starts before where the end is thought to be: the
// estimates it starts from may fall short by a packet of several sound frames.
constexpr double kTailMargin = 1.0;

// Seconds past the last picture that a sound's end may lie and still be only its codec's padding.
constexpr double kSoundPadding = 0.05;

// `v` to the nearest 1/`parts` (the division makes 12.346 exactly the double written "12.346").
double round_to(double v, double parts) {
  const double r = std::round(v * parts) / parts;
  return r == 0 ? 0.0 : r;  // never "-0.0"
}

// The streams a record describes: the first picture stream that is no cover, the first sound.
struct Chosen {
  const Json* format = nullptr;
  const Json* video = nullptr;
  const Json* audio = nullptr;
};

Chosen chosen_streams(const Json& ffprobe) {
  Chosen c;
  c.format = member(&ffprobe, "format");
  const Json* streams = member(&ffprobe, "streams");
  if (streams != nullptr && streams->is_array()) {
    for (const Json& s : *streams) {
      if (c.video == nullptr && codec_type_is(s, "video") && !is_attached_picture(s)) c.video = &s;
      if (c.audio == nullptr && codec_type_is(s, "audio")) c.audio = &s;
    }
  }
  return c;
}

std::optional<double> end_hint(const Json* stream, const Json* format);

// Whether the picture stream is a single picture: one frame, or a span under a frame's length.
bool one_picture_beside(const Chosen& c) {
  if (auto nb = text_member(c.video, "nb_frames"); nb && parse_u64(*nb) == 1u) return true;
  const auto start = finite_number(member(c.video, "start_time"));
  const auto end = end_hint(c.video, nullptr);
  return start && end && *end - *start < 0.05;
}

// Whether a stream's comment is one of the kinds of picture a song's tags name (ID3's list, which
// FLAC's pictures share): what a cover copied from them keeps where its mark is lost.
bool names_a_kind_of_picture(const Json& stream) {
  static constexpr std::string_view kKinds[] = {"Other",
                                                "32x32 pixels 'file icon'",
                                                "Other file icon",
                                                "Cover (front)",
                                                "Cover (back)",
                                                "Leaflet page",
                                                "Media (e.g. label side of CD)",
                                                "Lead artist/lead performer/soloist",
                                                "Artist/performer",
                                                "Conductor",
                                                "Band/Orchestra",
                                                "Composer",
                                                "Lyricist/text writer",
                                                "Recording Location",
                                                "During recording",
                                                "During performance",
                                                "Movie/video screen capture",
                                                "A bright coloured fish",
                                                "Illustration",
                                                "Band/artist logotype",
                                                "Publisher/Studio logotype"};
  const Json* tags = member(&stream, "tags");
  if (tags == nullptr || !tags->is_object()) return false;
  for (const auto& [key, value] : tags->items()) {
    if (!value.is_string() || ascii_lower(key) != "comment") continue;
    for (const auto kind : kKinds) {
      if (value.get_ref<const std::string&>() == kind) return true;
    }
  }
  return false;
}

// The container's duration, else the picture stream's: what tells a still from a moving picture.
double container_duration(const Chosen& c) {
  if (auto fd = finite_number(member(c.format, "duration"))) return *fd;
  return finite_number(member(c.video, "duration")).value_or(0);
}

std::string kind_of(const Chosen& c) {
  const std::string format_name = text_member(c.format, "format_name").value_or("");
  const std::string video_codec = text_member(c.video, "codec_name").value_or("");
  std::optional<uint64_t> frames;
  if (auto nb = text_member(c.video, "nb_frames")) frames = parse_u64(*nb);
  const bool gif = format_name.find("gif") != std::string::npos;
  const bool image_format = format_name.find("image2") != std::string::npos || format_name.ends_with("_pipe");
  const double d = container_duration(c);
  const bool one_picture = d < 0.05 || frames == 1u;
  const bool still = is_still_codec(video_codec) && c.audio == nullptr && one_picture;
  if ((image_format || still) && !gif) return "image";
  // A song's cover kept as a picture stream of one frame (an mp3's attached picture copied into
  // Matroska loses its mark, though not its kind of picture): the file is its sound, as the mp3 it
  // came from is. One picture beside a sound that is no cover is a video that shows it throughout.
  if (c.video != nullptr && c.audio != nullptr && is_still_codec(video_codec) && !gif && one_picture_beside(c) &&
      names_a_kind_of_picture(*c.video)) {
    return "audio";
  }
  return c.video != nullptr ? "video" : "audio";
}

// The stream whose length is the file's: the picture of a video, else the sound.
const Json* timed_stream(const Chosen& c, const std::string& kind) { return kind == "video" ? c.video : c.audio; }

// A stream's own length, where its container gives one.
std::optional<double> stream_length(const Json* stream) {
  auto length = finite_number(member(stream, "duration"));
  if (length && *length > 0) return length;
  return std::nullopt;
}

// Seconds of a Matroska "DURATION" tag ("00:01:42.500000000").
std::optional<double> clock_seconds(std::string_view text) {
  const size_t a = text.find(':');
  const size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto h = parse_u64(text.substr(0, a));
  const auto m = parse_u64(text.substr(a + 1, b - a - 1));
  const auto sec = parse_decimal(text.substr(b + 1));
  if (!h || !m || !sec || !std::isfinite(*sec) || *sec < 0) return std::nullopt;
  return static_cast<double>(*h) * 3600 + static_cast<double>(*m) * 60 + *sec;
}

// Where a stream is thought to end, in the file's timestamps; only where to start reading
// its last packets. Muxers write a "DURATION" tag as the stream's end or as its length, and
// Matroska's segment duration as the end: read as ends, both are at or before the true end,
// save a tag before the stream's start, which can only be a length.
std::optional<double> end_hint(const Json* stream, const Json* format) {
  const auto start = finite_number(member(stream, "start_time"));
  if (auto length = stream_length(stream); length && start) return *start + *length;
  const Json* tags = member(stream, "tags");
  if (tags != nullptr && tags->is_object()) {
    for (const auto& [key, value] : tags->items()) {
      if (key != "DURATION" && !key.starts_with("DURATION-")) continue;
      if (!value.is_string()) continue;
      if (auto seconds = clock_seconds(value.get_ref<const std::string&>())) {
        return start && *seconds < *start ? *start + *seconds : *seconds;
      }
    }
  }
  return finite_number(member(format, "duration"));
}

// Where the packets of `stream` end; a packet of no length lasts `fallback`.
std::optional<double> packets_end(const PacketEnds* ends, const Json* stream, double fallback) {
  const Json* index = member(stream, "index");
  if (ends == nullptr || index == nullptr || !index->is_number_integer()) return std::nullopt;
  auto it = ends->find(index->get<int64_t>());
  if (it == ends->end()) return std::nullopt;
  std::optional<double> end = it->second.timed;
  if (auto last = it->second.untimed; last && (!end || *last + fallback > *end)) end = *last + fallback;
  return end;
}

}  // namespace

namespace {

// MPEG transport and program streams state no lengths: ffprobe estimates them.
bool lengths_are_estimates(const Chosen& c) {
  const std::string name = text_member(c.format, "format_name").value_or("");
  return name == "mpegts" || name == "mpeg" || name == "mpegtsraw";
}

}  // namespace

std::optional<TailRead> tail_read_for(const Json& ffprobe, std::optional<TailRead> overstated) {
  if (overstated) return overstated;
  const Chosen c = chosen_streams(ffprobe);
  if (c.video == nullptr && c.audio == nullptr) return std::nullopt;
  const std::string kind = kind_of(c);
  if (kind == "image") return std::nullopt;
  const Json* timed = timed_stream(c, kind);
  // A video's sound is read too: the later of the two ends is the file's.
  const bool sound_too = kind == "video" && c.audio != nullptr;
  if (stream_length(timed) && (!sound_too || stream_length(c.audio)) && !lengths_are_estimates(c)) return std::nullopt;
  // The read runs to the file's end, so it starts before the earlier end: a sound that stops well
  // before the picture is among the packets too.
  std::optional<double> hint = end_hint(timed, c.format);
  if (sound_too) {
    const auto sound = end_hint(c.audio, c.format);
    if (sound && (!hint || *sound < *hint)) hint = sound;
  }
  TailRead read;
  if (hint) {
    const double first = std::max(0.0, finite_number(member(c.format, "start_time")).value_or(0));
    if (*hint - kTailMargin > first) read.from = *hint - kTailMargin;
  }
  return read;
}

double first_picture(const ProbeRecord& record) {
  if (!record.start_time || !record.video_start) return 0;
  return std::max(0.0, *record.video_start - *record.start_time);
}

Result<ProbeRecord> probe_record_from(const fs::path& path, const Json& ffprobe, const Fingerprint& fingerprint,
                                      const PacketEnds* packets, bool overstated) {
  ProbeRecord r;
  r.path = path_text(path);
  r.name = path.has_filename() ? path_text(path.filename()) : std::string();

  Chosen c = chosen_streams(ffprobe);
  if (c.video == nullptr && c.audio == nullptr) return AppError::of(ErrorKind::NotMedia);
  r.kind = kind_of(c);
  // A sound's cover picture is passed over, as an attached picture is.
  if (r.kind == "audio") c.video = nullptr;
  const Json* video = c.video;
  const Json* audio = c.audio;

  if (r.kind == "video") {
    if (auto avg = text_member(video, "avg_frame_rate")) r.fps = parse_frame_rate(*avg);
    if (!r.fps) {
      if (auto rate = text_member(video, "r_frame_rate")) r.fps = parse_frame_rate(*rate);
    }
  }
  if (r.kind != "image") {
    const auto format_start = finite_number(member(c.format, "start_time"));
    const Json* timed = timed_stream(c, r.kind);
    const auto timed_start = finite_number(member(timed, "start_time"));
    if (format_start) r.start_time = round_to(*format_start, 1e6);
    if (r.kind == "video" && timed_start) r.video_start = round_to(*timed_start, 1e6);
    // Media time 0: a video's first picture, a sound file's start (as the engine counts).
    double zero = format_start.value_or(0);
    if (r.kind == "video" && timed_start) zero = format_start ? std::max(*timed_start, *format_start) : *timed_start;

    // The last picture lasts a frame where its packet does not say.
    const double frame = r.fps ? static_cast<double>(r.fps->den) / r.fps->num : 0;
    const auto stream_end = [&](const Json* stream, double fallback) -> std::optional<double> {
      if (auto at = packets_end(packets, stream, fallback)) return at;
      const auto start = finite_number(member(stream, "start_time"));
      if (auto length = stream_length(stream)) return start.value_or(zero) + *length;
      return std::nullopt;
    };
    // A header that promises more than the file holds gives way to the last packets.
    std::optional<double> end;
    if (auto length = stream_length(timed); length && !lengths_are_estimates(c) && !overstated) {
      end = timed_start.value_or(zero) + *length;
    } else {
      end = stream_end(timed, r.kind == "video" ? frame : 0);
    }

    if (r.kind == "video" && audio != nullptr) {
      const auto audio_start = finite_number(member(audio, "start_time"));
      const auto audio_end = stream_end(audio, 0);
      if (audio_start) r.audio_start = round_to(*audio_start - zero, 1e6);
      if (audio_end) r.audio_end = round_to(*audio_end - zero, 1e6);
      // Past the last picture the file goes on for as long as its sound does; a sound that ends
      // within a frame of the picture (and at most a codec frame or two) is only its last
      // frame's padding.
      const double padding = std::max(frame, kSoundPadding);
      if (audio_end && (!end || *audio_end > *end + padding)) {
        if (end) r.picture_end = round_to(std::max(0.0, *end - zero), 1e6);
        end = audio_end;
      }
    }
    std::optional<double> d;
    if (end) d = *end - zero;
    if (!d) {
      if (auto stated = container_duration(c); stated > 0) d = stated;
    }
    if (!d) return AppError::invalid(kUnmeasured);
    r.duration = round_to(std::max(0.0, *d), 1e3);
    // A picture or a sound of no length (a recording whose copy has only just begun) is nothing to use.
    if (r.duration <= 0) return AppError::invalid(kUnmeasured);
  }

  if (video != nullptr) {
    r.width = u32_member(video, "width");
    r.height = u32_member(video, "height");
    std::optional<double> source;
    const Json* side = member(video, "side_data_list");
    if (side != nullptr && side->is_array()) {
      for (const Json& entry : *side) {
        if (auto rot = finite_number(member(&entry, "rotation"))) {
          source = -*rot;
          break;
        }
      }
    }
    if (!source) source = finite_number(member(member(video, "tags"), "rotate"));
    if (source) r.rotation = quarter_turn(*source);
  }
  if (audio != nullptr) r.audio_channels = u32_member(audio, "channels");
  r.codec = text_member(video != nullptr ? video : audio, "codec_name");
  r.has_audio = audio != nullptr;
  r.hash = fingerprint.hash;
  r.size = fingerprint.size;
  return r;
}

std::optional<std::pair<uint32_t, uint32_t>> oversized_picture(std::string_view error_output) {
  constexpr std::string_view kLead = "Picture size ";
  for (size_t at = error_output.find(kLead); at != std::string_view::npos; at = error_output.find(kLead, at + 1)) {
    std::string_view rest = error_output.substr(at + kLead.size());
    const size_t x = rest.find('x');
    const size_t space = rest.find(' ');
    if (x == std::string_view::npos || space == std::string_view::npos || x > space) continue;
    if (!rest.substr(space).starts_with(" exceeds")) continue;
    const auto w = parse_u32(rest.substr(0, x));
    const auto h = parse_u32(rest.substr(x + 1, space - x - 1));
    if (w && h) return std::pair(*w, *h);
  }
  return std::nullopt;
}

namespace {

std::string megapixels(uint64_t pixels) { return std::to_string((pixels + 500'000) / 1'000'000); }

AppError too_large(std::string_view kind, const std::string& size) {
  const std::string what = kind == "video" ? "That video's frames are" : "That picture is";
  return AppError::invalid(what + " too large to use: " + size + " is more than the " + megapixels(kMaxPicturePixels) +
                           " megapixels Fennlow can show.");
}

}  // namespace

Status check_picture_size(std::string_view kind, std::optional<uint32_t> width, std::optional<uint32_t> height) {
  if (!width || !height) return ok_status();
  if (uint64_t{*width} * *height <= kMaxPicturePixels) return ok_status();
  return too_large(kind, std::to_string(*width) + " \u00d7 " + std::to_string(*height) + " pixels");
}

Status check_picture_pixels(std::string_view kind, uint64_t pixels) {
  if (pixels <= kMaxPicturePixels) return ok_status();
  return too_large(kind, megapixels(pixels) + " megapixels");
}

namespace {

// Matroska and WebM begin with an EBML header.
bool starts_as_matroska(int fd) {
  unsigned char magic[4] = {};
  if (::pread(fd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)) return false;
  return magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF && magic[3] == 0xA3;
}

bool is_matroska(const Json& ffprobe) {
  const std::string name = text_member(member(&ffprobe, "format"), "format_name").value_or("");
  return name.find("matroska") != std::string::npos || name.find("webm") != std::string::npos;
}

// A task's answer on the blocking pool; a task that never ran answers `lost`.
template <typename T>
Result<T> answer_of(std::future<Result<T>>& future, const char* lost) {
  try {
    return future.get();
  } catch (const std::future_error&) {
    return AppError::io(lost);
  }
}

// One probe of the file as it is now open, or file_changed_error() when it did not stay one file throughout.
Result<ProbeRecord> probe_once(const fs::path& path, Runtime& runtime, CancelSignal* cancel) {
  // Not blocking: a named pipe put under the name is refused below rather than waited on. The
  // name is canonical, so a link at its end is a file put there since it was admitted.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return AppError::path_not_allowed();
    return io_error_from_errno(errno);
  }
  // The tasks on the blocking pool hold the descriptor as long as they read it.
  auto held = std::shared_ptr<int>(new int(fd), [](int* d) {
    ::close(*d);
    delete d;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(st.st_mode)) return not_a_file_error(st.st_mode);
  const FileStamp before = file_stamp(st);

  auto print_promise = std::make_shared<std::promise<Result<Fingerprint>>>();
  auto fingerprint = print_promise->get_future();
  runtime.spawn_blocking([print_promise, held, size = static_cast<uint64_t>(st.st_size)] {
    print_promise->set_value(fingerprint_of(*held, size));
  });
  // Where Matroska's streams end is read from the file's own structure while ffprobe describes it.
  std::optional<std::future<Result<PacketEnds>>> own_ends;
  if (starts_as_matroska(fd)) {
    auto ends_promise = std::make_shared<std::promise<Result<PacketEnds>>>();
    own_ends = ends_promise->get_future();
    runtime.spawn_blocking([ends_promise, held] { ends_promise->set_value(matroska_packet_ends(*held)); });
  }

  // ffprobe reads this very file, through the descriptor, whatever its name leads to by then.
  FEN_TRY(input, descriptor_input(fd, path));
  std::vector<std::string> args{"-v", "error", "-print_format", "json", "-show_format", "-show_streams"};
  for (auto& a : file_input_args(input.name)) args.push_back(std::move(a));
  const auto limit = media_time_limit();
  std::string tail;
  auto out = run_sidecar("ffprobe", args, RunWatch{cancel, limit}, &tail);
  fingerprint.wait();
  if (own_ends) own_ends->wait();
  if (!out.ok()) {
    if (out.error() == time_limit_error(limit)) return out.error();
    // The demuxer's refusal of a stream beyond the cap reads as a lack of memory.
    if (out.error().kind == ErrorKind::Ffmpeg && out.error().text.ends_with("Cannot allocate memory")) {
      return AppError::invalid("That file holds more than " + std::to_string(kMaxInputStreams) +
                               " streams, more than Fennlow can read.");
    }
    if (out.error().kind == ErrorKind::Ffmpeg) return AppError::of(ErrorKind::NotMedia);
    return out.error();
  }
  auto json = parse_json(out.value());
  if (!json) return AppError::of(ErrorKind::NotMedia);

  std::optional<PacketEnds> packets;
  if (own_ends && is_matroska(*json)) {
    if (auto ends = answer_of(*own_ends, "tail"); ends.ok()) packets = std::move(ends).value();
  }
  // The ends of the picture and the sound where the container does not state both: ffprobe reads
  // the last packets (MPEG-TS, and Matroska whose structure could not be read), and where the
  // header promises more than the file holds (an mp4, an mp3 or a FLAC cut short, an AVI written
  // to a pipe). A file whose last packets cannot be read (a raw stream that cannot seek, say) keeps
  // what the description says.
  const auto overstated = overstated_header_read(*json, static_cast<uint64_t>(st.st_size), fd);
  if (!packets) {
    if (auto read = tail_read_for(*json, overstated)) {
      auto ends = read_packet_ends(input.name, *read, RunWatch{cancel, limit});
      if (ends.ok()) {
        packets = std::move(ends).value();
      } else if (ends.error().kind == ErrorKind::Cancelled) {
        return ends.error();
      }
    }
  }
  auto print = answer_of(fingerprint, "hash");
  if (!print.ok()) return print.error();

  // Every read was of one file: the same one, unchanged, still under its name.
  struct stat after {
  }, named{};
  if (::fstat(fd, &after) != 0 || file_stamp(after) != before) return file_changed_error();
  if (::stat(path.c_str(), &named) != 0 || file_stamp(named) != before) return file_changed_error();

  FEN_TRY(record, probe_record_from(path, *json, print.value(), packets ? &*packets : nullptr, overstated.has_value()));
  if (record.width.value_or(0) == 0 || record.height.value_or(0) == 0) {
    // ffprobe was not allowed to decode a picture this large; its size comes from the refusal.
    if (auto size = oversized_picture(tail); size && record.kind != "audio") {
      record.width = size->first;
      record.height = size->second;
    }
  }
  FEN_CHECK(check_picture_size(record.kind, record.width, record.height));
  record.stamp = before;
  return record;
}

}  // namespace

Result<ProbeRecord> run_ffprobe(const fs::path& path, Runtime& runtime, CancelSignal* cancel) {
  FEN_CHECK(require_regular_file(path));
  auto first = probe_once(path, runtime, cancel);
  // A file replaced or written to while it was read is measured again, once, as it is then.
  if (first.ok() || first.error() != file_changed_error()) return first;
  return probe_once(path, runtime, cancel);
}

}  // namespace fennlow
