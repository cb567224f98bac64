#pragma once
// What a media file is: the probe record made from ffprobe's description of it
// and its content fingerprint, which names cached copies and finds moved files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/file_io.h"
#include "core/held_file.h"
#include "core/jobs.h"
#include "core/stream_ends.h"
#include "ipc/runtime.h"

namespace fennlow {

struct FrameRate {
  uint32_t num = 0;
  uint32_t den = 0;
  bool operator==(const FrameRate&) const = default;
};

struct ProbeRecord {
  std::string path;
  std::string name;
  std::string kind;  // "video", "image" or "audio"
  std::string hash;
  uint64_t size = 0;
  double duration = 0;
  // Seconds: the container's time of the file's first frame or sample (ffprobe's format
  // start_time, to the microsecond), which times in the file's own timestamps start from.
  std::optional<double> start_time;
  // Seconds, in the same timestamps: the time of the first picture (the video stream's
  // start_time), later than start_time where the sound starts first.
  std::optional<double> video_start;
  // A video's sound, in seconds of media time (from the first picture, as clips' in and out
  // points count): where it starts (negative when it starts before the picture) and where it
  // ends. Absent where the file does not tell.
  std::optional<double> audio_start;
  std::optional<double> audio_end;
  // Seconds of media time where a video's last picture ends, where its sound goes on past it
  // (and so the file's length does): beyond it the last picture is held.
  std::optional<double> picture_end;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<FrameRate> fps;
  std::optional<int> rotation;  // 90, 180 or 270
  bool has_audio = false;
  std::optional<uint32_t> audio_channels;
  std::optional<std::string> codec;
  // What fstat said of the file that was read (never sent to the page): a record answers for a
  // file held open only when the stamps agree.
  FileStamp stamp;

  // Members in the record's order; absent ones are left out, never null.
  Json to_json() const;
};

// Seconds from a file's start time, where ffmpeg's times count from, to its first picture, where
// media time does: more than 0 where the sound starts first; 0 for a sound file or when unknown.
double first_picture(const ProbeRecord& record);

struct Fingerprint {
  std::string hash;  // 64 lower-case hexadecimal digits
  uint64_t size = 0;
};

// SHA-256 over the size (8 bytes, little-endian), the first and the last
// min(size, 1 MiB) bytes: at most 2 MiB read, whatever the file's size.
Result<Fingerprint> file_fingerprint(const std::filesystem::path& path);
// The same of a file held open, read through its descriptor.
Result<Fingerprint> file_fingerprint(const HeldFile& file);

// "30000/1001" and the like; nothing for zero parts or more than 1000 frames a second.
std::optional<FrameRate> parse_frame_rate(std::string_view text);

// Whether the record of ffprobe's description needs the file's last packets, and from where: where
// the container does not state both streams' spans (MPEG-TS's are estimates; Matroska and WebM
// state none, and are measured from their own structure instead, this read standing in only where
// that cannot be read), and where its header promises more than it holds (`overstated`, what
// overstated_header_read answered of the file), which comes first.
std::optional<TailRead> tail_read_for(const Json& ffprobe, std::optional<TailRead> overstated = std::nullopt);

// The record of ffprobe's JSON description and the ends of the file's last packets (null: none);
// not_media when it has neither sound nor a usable picture stream. A video's length runs from its
// first picture to the later of its last picture's end (the first picture's start plus its
// stream's length, else the last packet's end) and its sound's end, where that lies more than its
// codec's padding past the picture; a sound file's is its sound's. A song's cover beside a sound
// (an attached picture, or a single still picture that still names its kind of picture) makes a
// sound file; any other single picture beside a sound makes a video that shows it throughout.
// The container's duration only stands in where neither end is known, and a header that promises
// more than the file holds (`overstated`, as overstated_header_read tells) is measured by the
// packets instead; where nothing tells the length, or it is 0 (the first bytes of a recording),
// the record is refused with a sentence.
Result<ProbeRecord> probe_record_from(const std::filesystem::path& path, const Json& ffprobe,
                                      const Fingerprint& fingerprint, const PacketEnds* ends = nullptr,
                                      bool overstated = false);

// Probes an admitted, canonical path of a regular file, opened once: ffprobe reads that open file
// (through its descriptor) while the fingerprint and, for Matroska and WebM, the ends of its
// streams are read from it on the blocking pool. A file replaced or written to while it was read
// is probed again once, then refused with a sentence. Files with more streams than any real
// footage has, and pictures far larger than any screen, are refused with a
// sentence that says so. A set `cancel` (the caller went away) stops ffprobe.
Result<ProbeRecord> run_ffprobe(const std::filesystem::path& path, Runtime& runtime, CancelSignal* cancel = nullptr);

// The size of a picture that ffprobe was not allowed to decode, from its
// error output ("Picture size 16000x16000 exceeds ...").
std::optional<std::pair<uint32_t, uint32_t>> oversized_picture(std::string_view error_output);

// Refuses media whose pictures are far larger than any screen (more than
// kMaxPicturePixels), before anything decodes them.
Status check_picture_size(std::string_view kind, std::optional<uint32_t> width, std::optional<uint32_t> height);
// The same from the page's width × height alone.
Status check_picture_pixels(std::string_view kind, uint64_t pixels);

}  // namespace fennlow
