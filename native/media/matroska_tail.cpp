#include "media/matroska_tail.h"

#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fennlow {

namespace {

// Element IDs, with their length markers, as the format writes them.
constexpr uint32_t kEbmlHeader = 0x1A45DFA3, kDocType = 0x4282;
constexpr uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1;
constexpr uint32_t kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83, kCodecId = 0x86,
                   kDefaultDuration = 0x23E383, kCodecDelay = 0x56AA, kTrackTimestampScale = 0x23314F, kAudio = 0xE1,
                   kSamplingFrequency = 0xB5, kChannels = 0x9F, kBitDepth = 0x6264, kContentEncodings = 0x6D80;
constexpr uint32_t kCluster = 0x1F43B675, kTimestamp = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1,
                   kBlockDuration = 0x9B;
constexpr uint32_t kVoid = 0xEC, kCrc32 = 0xBF;

// The segment's own children: where one starts, an unknown-size cluster has ended.
bool top_level(uint32_t id) {
  switch (id) {
    case kCluster:
    case kInfo:
    case kTracks:
    case 0x114D9B74 /* SeekHead */:
    case 0x1C53BB6B /* Cues */:
    case 0x1254C367 /* Tags */:
    case 0x1043A770 /* Chapters */:
    case 0x1941A469 /* Attachments */:
    case kSegment:
    case kEbmlHeader: return true;
    default: return false;
  }
}

constexpr uint64_t kUnknownSize = ~uint64_t{0};
// The head holds the track list; the tail window grows until a cluster is in it.
constexpr size_t kHeadBytes = 256 * 1024;
constexpr size_t kMaxTracksBytes = 1024 * 1024;
constexpr size_t kTailWindows[] = {256 * 1024, 1024 * 1024, 4 * 1024 * 1024};
// A track seen in the head but not the tail is taken to have stopped there only where the head
// goes on this long after it (a cover picture's single frame), not where it merely runs on.
constexpr double kStoppedInTheHead = 2.0;

// Bytes of the file from `base`, as read.
struct Span {
  const uint8_t* data = nullptr;
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t end() const { return base + size; }
  bool holds(uint64_t pos, uint64_t n) const { return pos >= base && pos <= end() && n <= end() - pos; }
  const uint8_t* at(uint64_t pos) const { return data + (pos - base); }
};

class Reader {
 public:
  Reader(int fd, MatroskaReadCost* cost) : fd_(fd), cost_(cost) {}
  // Up to `n` bytes at `pos` (fewer at the file's end).
  Result<std::vector<uint8_t>> read(uint64_t pos, size_t n) {
    std::vector<uint8_t> out(n);
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(pos + done));
      if (cost_ != nullptr) ++cost_->reads;
      if (got < 0) {
        if (errno == EINTR) continue;
        return io_error_from_errno(errno);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    out.resize(done);
    if (cost_ != nullptr) cost_->bytes += done;
    return out;
  }

 private:
  int fd_;
  MatroskaReadCost* cost_;
};

struct Element {
  uint32_t id = 0;
  uint64_t size = 0;  // kUnknownSize when the writer did not know it
  uint64_t data = 0;  // where its body starts
  uint64_t end() const { return size == kUnknownSize ? kUnknownSize : data + size; }
};

// A variable-length ID (1 to 4 bytes, its marker kept).
std::optional<std::pair<uint32_t, int>> read_id(const Span& s, uint64_t pos) {
  if (!s.holds(pos, 1)) return std::nullopt;
  const uint8_t first = *s.at(pos);
  int length = 1;
  while (length <= 4 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > 4 || !s.holds(pos, length)) return std::nullopt;
  uint32_t id = 0;
  for (int i = 0; i < length; ++i) id = (id << 8) | *s.at(pos + i);
  return std::pair{id, length};
}

// A variable-length number (1 to 8 bytes, its marker dropped); all ones is kUnknownSize.
std::optional<std::pair<uint64_t, int>> read_vint(const Span& s, uint64_t pos) {
  if (!s.holds(pos, 1)) return std::nullopt;
  const uint8_t first = *s.at(pos);
  if (first == 0) return std::nullopt;
  int length = 1;
  while (!(first & (0x80 >> (length - 1)))) ++length;
  if (!s.holds(pos, length)) return std::nullopt;
  uint64_t value = first & (0xFF >> length);
  bool all_ones = value == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    const uint8_t b = *s.at(pos + i);
    all_ones = all_ones && b == 0xFF;
    value = (value << 8) | b;
  }
  return std::pair{all_ones ? kUnknownSize : value, length};
}

std::optional<Element> read_element(const Span& s, uint64_t pos) {
  auto id = read_id(s, pos);
  if (!id) return std::nullopt;
  auto size = read_vint(s, pos + id->second);
  if (!size) return std::nullopt;
  return Element{id->first, size->first, pos + id->second + size->second};
}

// The body of an element that lies wholly within `s`.
std::optional<Span> body(const Span& s, const Element& e) {
  if (e.size == kUnknownSize || !s.holds(e.data, e.size)) return std::nullopt;
  return Span{s.at(e.data), e.data, e.size};
}

std::optional<uint64_t> uint_of(const Span& b) {
  if (b.size > 8) return std::nullopt;
  uint64_t v = 0;
  for (uint64_t i = 0; i < b.size; ++i) v = (v << 8) | b.data[i];
  return v;
}

std::optional<double> float_of(const Span& b) {
  if (b.size == 4) {
    uint32_t bits = static_cast<uint32_t>(*uint_of(b));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  if (b.size == 8) {
    uint64_t bits = *uint_of(b);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return std::nullopt;
}

// Each child of `parent`'s body, in order; stops at the first that does not fit.
template <class F>
void each_child(const Span& parent, F&& f) {
  for (uint64_t pos = parent.base; pos < parent.end();) {
    auto e = read_element(parent, pos);
    if (!e) return;
    auto b = body(parent, *e);
    if (!b) return;
    f(*e, *b);
    pos = b->end();
  }
}

struct Track {
  int64_t stream = 0;  // as ffprobe numbers it
  uint64_t type = 0;
  std::string codec;
  uint64_t default_duration_ns = 0;
  uint64_t codec_delay_ns = 0;
  double time_scale = 1.0;
  double sample_rate = 8000;  // the format's default
  uint64_t channels = 1;
  uint64_t bit_depth = 0;
  bool encoded = false;  // compressed or stripped: its blocks' bytes are not the codec's own
};

struct Head {
  uint64_t timestamp_scale = 1000000;
  std::map<uint64_t, Track> tracks;  // by track number
  uint64_t first_cluster = 0;        // 0: none seen
  uint64_t segment_end = kUnknownSize;
};

Track track_of(const Span& entry, uint64_t& number) {
  Track t;
  each_child(entry, [&](const Element& e, const Span& b) {
    switch (e.id) {
      case kTrackNumber: number = uint_of(b).value_or(0); break;
      case kTrackType: t.type = uint_of(b).value_or(0); break;
      case kCodecId: t.codec.assign(reinterpret_cast<const char*>(b.data), b.size); break;
      case kDefaultDuration: t.default_duration_ns = uint_of(b).value_or(0); break;
      case kCodecDelay: t.codec_delay_ns = uint_of(b).value_or(0); break;
      case kTrackTimestampScale: t.time_scale = float_of(b).value_or(1.0); break;
      case kContentEncodings: t.encoded = true; break;
      case kAudio:
        each_child(b, [&](const Element& a, const Span& ab) {
          if (a.id == kSamplingFrequency) t.sample_rate = float_of(ab).value_or(t.sample_rate);
          if (a.id == kChannels) t.channels = uint_of(ab).value_or(1);
          if (a.id == kBitDepth) t.bit_depth = uint_of(ab).value_or(0);
        });
        break;
      default: break;
    }
  });
  // As the demuxer does: a scale too small to be meant counts as none.
  if (!(t.time_scale >= 0.01) || !std::isfinite(t.time_scale)) t.time_scale = 1.0;
  size_t nul = t.codec.find('\0');
  if (nul != std::string::npos) t.codec.resize(nul);
  return t;
}

Result<Head> read_head(Reader& reader, uint64_t file_size) {
  const AppError not_matroska = AppError::invalid("This file is not a Matroska or WebM file.");
  FEN_TRY(bytes, reader.read(0, static_cast<size_t>(std::min<uint64_t>(file_size, kHeadBytes))));
  const Span s{bytes.data(), 0, bytes.size()};
  auto ebml = read_element(s, 0);
  if (!ebml || ebml->id != kEbmlHeader) return not_matroska;
  auto ebml_body = body(s, *ebml);
  if (!ebml_body) return not_matroska;
  std::string doc_type;
  each_child(*ebml_body, [&](const Element& e, const Span& b) {
    if (e.id == kDocType) doc_type.assign(reinterpret_cast<const char*>(b.data), b.size);
  });
  if (doc_type.find('\0') != std::string::npos) doc_type.resize(doc_type.find('\0'));
  if (doc_type != "matroska" && doc_type != "webm") return not_matroska;
  auto segment = read_element(s, ebml_body->end());
  if (!segment || segment->id != kSegment) return not_matroska;

  Head head;
  head.segment_end = segment->end();
  bool have_tracks = false;
  // The segment's children, by their sizes: read from the head where it holds them, else
  // a small read at each (a large attachment or void may come first).
  for (uint64_t pos = segment->data; pos < file_size && pos < head.segment_end;) {
    std::vector<uint8_t> piece;
    Span here = s;
    if (!s.holds(pos, 12) && pos + 2 <= file_size) {
      FEN_TRY(small, reader.read(pos, 12));
      piece = std::move(small);
      here = Span{piece.data(), pos, piece.size()};
    }
    auto e = read_element(here, pos);
    if (!e) break;
    if (e->id == kCluster) {
      if (head.first_cluster == 0) head.first_cluster = pos;
      break;
    }
    if (e->size == kUnknownSize) break;
    if (e->id == kInfo || e->id == kTracks) {
      if (e->size > kMaxTracksBytes) break;
      std::vector<uint8_t> whole;
      std::optional<Span> b = body(s, *e);
      if (!b) {
        FEN_TRY(read, reader.read(e->data, static_cast<size_t>(e->size)));
        if (read.size() != e->size) break;
        whole = std::move(read);
        b = Span{whole.data(), e->data, whole.size()};
      }
      if (e->id == kInfo) {
        each_child(*b, [&](const Element& c, const Span& cb) {
          if (c.id == kTimestampScale) head.timestamp_scale = uint_of(cb).value_or(1000000);
        });
      } else {
        have_tracks = true;
        int64_t stream = 0;
        each_child(*b, [&](const Element& c, const Span& cb) {
          if (c.id != kTrackEntry) return;
          uint64_t number = 0;
          Track t = track_of(cb, number);
          // The demuxer makes streams only of these kinds, with a codec, each number once.
          const bool kind = t.type == 1 || t.type == 2 || t.type == 0x11 || t.type == 0x21;
          if (!kind || t.codec.empty() || number == 0 || head.tracks.count(number) != 0) return;
          if (t.type == 2 && !(t.sample_rate > 0 && t.sample_rate <= 1e7)) return;
          t.stream = stream++;
          head.tracks.emplace(number, std::move(t));
        });
      }
    }
    if (e->end() <= pos) break;
    pos = e->end();
  }
  if (!have_tracks || head.tracks.empty())
    return AppError::invalid("This Matroska file has no tracks that can be read.");
  if (head.timestamp_scale == 0) head.timestamp_scale = 1000000;
  return head;
}

// One block as the demuxer gives its packets: its first frame's time, in the stream's time base.
struct BlockSeen {
  uint64_t track = 0;
  int64_t time = 0;       // of its first frame
  uint64_t duration = 0;  // of all its frames, 0 when the file does not say
  uint32_t frames = 1;
  // Frame lengths in seconds where the frames themselves tell (Opus, FLAC, PCM, …).
  std::optional<double> own_length;
};

struct ClusterSeen {
  uint64_t start = 0;
  uint64_t end = 0;
  std::vector<BlockSeen> blocks;
};

// Opus's own frame length, from its table of contents byte (RFC 6716, 3.1).
std::optional<double> opus_length(const uint8_t* p, uint64_t n) {
  if (n < 1) return std::nullopt;
  const uint8_t config = p[0] >> 3;
  static constexpr double kSilk[] = {0.010, 0.020, 0.040, 0.060}, kCelt[] = {0.0025, 0.005, 0.010, 0.020};
  double frame = 0;
  if (config < 12)
    frame = kSilk[config % 4];
  else if (config < 16)
    frame = config % 2 ? 0.020 : 0.010;
  else
    frame = kCelt[config % 4];
  int count = 1;
  switch (p[0] & 3) {
    case 0: count = 1; break;
    case 3:
      if (n < 2) return std::nullopt;
      count = p[1] & 0x3F;
      break;
    default: count = 2; break;
  }
  return frame * count;
}

// A FLAC frame's sample count, from its header.
std::optional<double> flac_length(const uint8_t* p, uint64_t n, double rate) {
  if (n < 5 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
  const int code = p[2] >> 4;
  // The frame or sample number: UTF-8-like, 1 to 7 bytes, after the fourth byte.
  uint64_t pos = 4;
  int extra = 0;
  for (uint8_t b = p[pos]; b & 0x80; b <<= 1) ++extra;
  if (extra == 1 || extra > 7) return std::nullopt;
  pos += extra == 0 ? 1 : extra;
  uint64_t samples = 0;
  if (code == 1)
    samples = 192;
  else if (code >= 2 && code <= 5)
    samples = 576u << (code - 2);
  else if (code == 6 && pos + 1 <= n)
    samples = p[pos] + 1u;
  else if (code == 7 && pos + 2 <= n)
    samples = ((p[pos] << 8) | p[pos + 1]) + 1u;
  else if (code >= 8)
    samples = 256u << (code - 8);
  if (samples == 0) return std::nullopt;
  return static_cast<double>(samples) / rate;
}

// An MPEG audio frame's sample count, from its header.
std::optional<double> mpeg_audio_length(const uint8_t* p, uint64_t n, double rate) {
  if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
  if (version == 1 || layer == 0) return std::nullopt;
  double samples = layer == 3 ? 384 : layer == 2 ? 1152 : version == 3 ? 1152 : 576;
  return samples / rate;
}

// The length the codec gives one frame of `track`, where its bytes or its kind tell.
std::optional<double> frame_length(const Track& t, const uint8_t* p, uint64_t n) {
  if (t.type != 2 || !(t.sample_rate > 0)) return std::nullopt;
  if (t.codec.starts_with("A_PCM/")) {
    const uint64_t frame = t.channels * (t.bit_depth / 8);
    if (frame == 0 || t.encoded) return std::nullopt;
    return static_cast<double>(n / frame) / t.sample_rate;
  }
  if (t.codec.starts_with("A_AAC")) return 1024 / t.sample_rate;
  if (t.codec == "A_AC3") return 1536 / t.sample_rate;
  if (t.encoded) return std::nullopt;
  if (t.codec == "A_OPUS") return opus_length(p, n);
  if (t.codec == "A_FLAC") return flac_length(p, n, t.sample_rate);
  if (t.codec.starts_with("A_MPEG/")) return mpeg_audio_length(p, n, t.sample_rate);
  return std::nullopt;
}

// A block's track, time and frames; nothing for a block the demuxer passes over.
std::optional<BlockSeen> read_block(const Span& b, const Head& head, uint64_t cluster_time, bool& known_track) {
  known_track = false;
  auto number = read_vint(b, b.base);
  if (!number || number->first == kUnknownSize) return std::nullopt;
  auto it = head.tracks.find(number->first);
  if (it == head.tracks.end()) return std::nullopt;
  known_track = true;
  const Track& t = it->second;
  uint64_t pos = b.base + number->second;
  if (!b.holds(pos, 3)) return std::nullopt;
  const int16_t relative = static_cast<int16_t>((b.at(pos)[0] << 8) | b.at(pos)[1]);
  const uint8_t flags = b.at(pos)[2];
  pos += 3;
  // A frame before the file's time 0 has no time at all for the demuxer.
  if (relative < 0 && cluster_time < static_cast<uint64_t>(-static_cast<int64_t>(relative))) return std::nullopt;

  // The frames' sizes, as each lacing writes them.
  std::vector<uint64_t> sizes;
  const int lacing = (flags >> 1) & 3;
  if (lacing == 0) {
    sizes.push_back(b.end() - pos);
  } else {
    if (!b.holds(pos, 1)) return std::nullopt;
    const uint32_t count = *b.at(pos) + 1u;
    ++pos;
    uint64_t used = 0;
    if (lacing == 1) {  // Xiph: each size a run of bytes summed, 255 meaning more
      for (uint32_t i = 0; i + 1 < count; ++i) {
        uint64_t size = 0;
        for (;;) {
          if (!b.holds(pos, 1)) return std::nullopt;
          const uint8_t v = *b.at(pos++);
          size += v;
          if (v != 255) break;
        }
        sizes.push_back(size);
        used += size;
      }
    } else if (lacing == 3) {  // EBML: the first size, then signed differences
      auto first = read_vint(b, pos);
      if (!first || first->first == kUnknownSize) return std::nullopt;
      pos += first->second;
      int64_t size = static_cast<int64_t>(first->first);
      if (count > 1) {
        sizes.push_back(static_cast<uint64_t>(size));
        used += static_cast<uint64_t>(size);
      }
      for (uint32_t i = 1; i + 1 < count; ++i) {
        auto diff = read_vint(b, pos);
        if (!diff || diff->first == kUnknownSize) return std::nullopt;
        const int64_t bias = (int64_t{1} << (7 * diff->second - 1)) - 1;
        pos += diff->second;
        size += static_cast<int64_t>(diff->first) - bias;
        if (size < 0 || static_cast<uint64_t>(size) > b.size) return std::nullopt;
        sizes.push_back(static_cast<uint64_t>(size));
        used += static_cast<uint64_t>(size);
      }
    }
    if (pos > b.end()) return std::nullopt;
    const uint64_t left = b.end() - pos;
    if (lacing == 2) {  // fixed: all of one size
      if (left % count != 0) return std::nullopt;
      sizes.assign(count, left / count);
    } else {
      if (used > left) return std::nullopt;
      sizes.push_back(left - used);
    }
  }

  BlockSeen seen;
  seen.track = number->first;
  seen.frames = static_cast<uint32_t>(sizes.size());
  // The demuxer's time: the cluster's (in the track's scale) plus the block's, less the codec's delay
  // (rounded into the stream's time base as it rounds it).
  const uint64_t cluster_in_track = static_cast<uint64_t>(static_cast<double>(cluster_time) / t.time_scale);
  const double tick_ns = static_cast<double>(static_cast<uint32_t>(head.timestamp_scale * t.time_scale));
  const int64_t delay = tick_ns > 0 ? std::llround(static_cast<double>(t.codec_delay_ns) / tick_ns) : 0;
  seen.time = static_cast<int64_t>(cluster_in_track) + relative - delay;
  if (t.default_duration_ns > 0) seen.duration = t.default_duration_ns * seen.frames / head.timestamp_scale;
  double total = 0;
  bool all = true;
  for (uint64_t size : sizes) {
    if (pos + size > b.end()) return std::nullopt;
    auto length = frame_length(t, b.at(pos), size);
    if (!length) all = false;
    total += length.value_or(0);
    pos += size;
  }
  if (all) seen.own_length = total;
  return seen;
}

// The cluster at `start` of `s`, if what follows its ID is what a cluster holds: a timestamp
// first (after a checksum or void), then blocks of the file's tracks, all fitting. An
// unknown-size cluster ends where the segment's next child starts; a cut-off one where the
// last whole element does.
std::optional<ClusterSeen> read_cluster(const Span& s, uint64_t start, const Head& head) {
  auto c = read_element(s, start);
  if (!c || c->id != kCluster) return std::nullopt;
  const uint64_t limit = c->size == kUnknownSize ? s.end() : std::min(s.end(), c->end());
  ClusterSeen seen;
  seen.start = start;
  std::optional<uint64_t> time;
  uint64_t pos = c->data;
  while (pos < limit) {
    auto e = read_element(s, pos);
    if (!e) {
      // Only the file's end may cut an element's header short.
      if (limit < s.end() || s.end() - pos >= 12) return std::nullopt;
      break;
    }
    if (top_level(e->id)) {
      if (c->size != kUnknownSize) return std::nullopt;
      break;
    }
    auto b = body(s, *e);
    if (!b || b->end() > limit) {
      // Cut off: the file ends within it.
      if (e->size != kUnknownSize && e->data + e->size > s.end() && s.end() == limit) break;
      return std::nullopt;
    }
    if (e->id == kTimestamp) {
      time = uint_of(*b);
      if (!time) return std::nullopt;
    } else if (e->id == kSimpleBlock || e->id == kBlockGroup) {
      if (!time) return std::nullopt;
      std::optional<BlockSeen> block;
      bool known = false;
      uint64_t duration = 0;
      if (e->id == kSimpleBlock) {
        block = read_block(*b, head, *time, known);
      } else {
        bool any = false;
        each_child(*b, [&](const Element& g, const Span& gb) {
          if (g.id == kBlock && !any) {
            any = true;
            block = read_block(gb, head, *time, known);
          }
          if (g.id == kBlockDuration) duration = uint_of(gb).value_or(0);
        });
        if (!any) known = true;  // a group without a block (a void one) says nothing
      }
      if (!known) return std::nullopt;
      if (block) {
        if (duration > 0) block->duration = duration;
        seen.blocks.push_back(*block);
      }
    } else if (e->id != kVoid && e->id != kCrc32 && e->id != 0xA7 && e->id != 0xAB && e->id != 0x5854 &&
               e->id != 0xAF) {
      return std::nullopt;
    }
    pos = b->end();
  }
  if (!time) return std::nullopt;
  seen.end = pos;
  return seen;
}

// Every cluster whose start lies in `s`, found from its end backwards. A cluster's own extent
// is the word on what lies within it: an ID met inside an accepted cluster's blocks is data.
std::vector<ClusterSeen> clusters_in(const Span& s, const Head& head) {
  std::vector<ClusterSeen> found;  // latest first
  if (s.size < 4) return found;
  for (uint64_t i = s.size - 4 + 1; i-- > 0;) {
    const uint8_t* p = s.data + i;
    if (p[0] != 0x1F || p[1] != 0x43 || p[2] != 0xB6 || p[3] != 0x75) continue;
    auto c = read_cluster(s, s.base + i, head);
    if (!c) continue;
    std::erase_if(found, [&](const ClusterSeen& later) { return later.start < c->end; });
    found.push_back(std::move(*c));
  }
  return found;
}

double seconds(int64_t ticks, const Head& head, const Track& t) {
  const double tick_ns = static_cast<double>(static_cast<uint32_t>(head.timestamp_scale * t.time_scale));
  return static_cast<double>(ticks) * tick_ns / 1e9;
}

// Where each track's blocks end.
std::map<uint64_t, StreamEnd> ends_of(const std::vector<const BlockSeen*>& blocks, const Head& head) {
  std::map<uint64_t, std::vector<const BlockSeen*>> by_track;
  for (const BlockSeen* b : blocks) by_track[b->track].push_back(b);
  std::map<uint64_t, StreamEnd> ends;
  for (auto& [number, list] : by_track) {
    const Track& t = head.tracks.at(number);
    std::stable_sort(list.begin(), list.end(),
                     [](const BlockSeen* a, const BlockSeen* b) { return a->time < b->time; });
    // A sound whose frames do not tell their length: as long as the spacing of its last blocks.
    std::optional<double> spacing;
    if (t.type == 2 && list.size() >= 2) {
      const size_t from = list.size() > 17 ? list.size() - 17 : 0;
      uint64_t frames = 0;
      for (size_t i = from; i + 1 < list.size(); ++i) frames += list[i]->frames;
      const double span = seconds(list.back()->time - list[from]->time, head, t);
      if (frames > 0 && span > 0) spacing = span / static_cast<double>(frames);
    }
    StreamEnd end;
    for (const BlockSeen* b : list) {
      const double start = seconds(b->time, head, t);
      std::optional<double> length;
      if (b->duration > 0)
        length = seconds(static_cast<int64_t>(b->duration), head, t);
      else if (b->own_length && *b->own_length > 0)
        length = b->own_length;
      else if (spacing)
        length = *spacing * b->frames;
      if (length) {
        if (!end.timed || start + *length > *end.timed) end.timed = start + *length;
      } else {
        if (!end.untimed || start > *end.untimed) end.untimed = start;
      }
    }
    ends[number] = end;
  }
  return ends;
}

}  // namespace

Result<PacketEnds> matroska_packet_ends(int fd) { return matroska_packet_ends(fd, nullptr); }

Result<PacketEnds> matroska_packet_ends(int fd, MatroskaReadCost* cost) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(st.st_mode)) return AppError::invalid("Only a file on disk can be measured from its end.");
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  Reader reader(fd, cost);
  FEN_TRY(head, read_head(reader, file_size));
  const uint64_t data_end = std::min(file_size, head.segment_end);

  std::map<uint64_t, StreamEnd> ends;
  std::optional<std::map<uint64_t, StreamEnd>> from_head;
  bool any = false;
  for (size_t window : kTailWindows) {
    const uint64_t from = data_end > window ? data_end - window : 0;
    FEN_TRY(bytes, reader.read(from, static_cast<size_t>(data_end - from)));
    const Span s{bytes.data(), from, bytes.size()};
    const auto clusters = clusters_in(s, head);
    std::vector<const BlockSeen*> blocks;
    for (const auto& c : clusters) {
      for (const auto& b : c.blocks) blocks.push_back(&b);
    }
    ends = ends_of(blocks, head);
    any = !ends.empty();
    const bool whole = from == 0;
    // Tracks that stopped long before the end: where the head shows them stop.
    if (any && !whole && ends.size() < head.tracks.size() && head.first_cluster != 0) {
      if (!from_head) {
        FEN_TRY(first, reader.read(head.first_cluster,
                                   static_cast<size_t>(std::min<uint64_t>(kHeadBytes, data_end - head.first_cluster))));
        const Span hs{first.data(), head.first_cluster, first.size()};
        std::vector<ClusterSeen> forward;
        for (uint64_t pos = hs.base; pos < hs.end();) {
          auto c = read_cluster(hs, pos, head);
          if (!c || c->end <= pos) break;
          pos = c->end;
          forward.push_back(std::move(*c));
        }
        std::vector<const BlockSeen*> early;
        std::optional<double> last;
        for (const auto& c : forward) {
          for (const auto& b : c.blocks) {
            early.push_back(&b);
            const double t = seconds(b.time, head, head.tracks.at(b.track));
            if (!last || t > *last) last = t;
          }
        }
        from_head.emplace();
        for (auto& [number, end] : ends_of(early, head)) {
          const auto stop = std::max(end.timed.value_or(-1e300), end.untimed.value_or(-1e300));
          if (last && *last - stop > kStoppedInTheHead) (*from_head)[number] = end;
        }
      }
      for (const auto& [number, end] : *from_head) ends.try_emplace(number, end);
    }
    if (whole || (any && ends.size() == head.tracks.size())) break;
  }
  if (!any) return AppError::invalid("The end of this Matroska file holds no cluster that can be read.");
  PacketEnds out;
  for (const auto& [number, end] : ends) out[head.tracks.at(number).stream] = end;
  return out;
}

}  // namespace fennlow
