#pragma once
// What a media file is: the probe record made from ffprobe's description of it
// and its content fingerprint, which names cached copies and finds moved files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "core/file_io.h"
#include "core/jobs.h"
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
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<FrameRate> fps;
  std::optional<int> rotation;  // 90, 180 or 270
  bool has_audio = false;
  std::optional<uint32_t> audio_channels;
  std::optional<std::string> codec;

  // Members in the record's order; absent ones are left out, never null.
  Json to_json() const;
};

struct Fingerprint {
  std::string hash;  // 64 lower-case hexadecimal digits
  uint64_t size = 0;
};

// SHA-256 over the size (8 bytes, little-endian), the first and the last
// min(size, 1 MiB) bytes: at most 2 MiB read, whatever the file's size.
Result<Fingerprint> file_fingerprint(const std::filesystem::path& path);

// "30000/1001" and the like; nothing for zero parts or more than 1000 frames a second.
std::optional<FrameRate> parse_frame_rate(std::string_view text);

// The record of ffprobe's JSON description; not_media when it has neither sound nor a usable picture stream.
Result<ProbeRecord> probe_record_from(const std::filesystem::path& path, const Json& ffprobe,
                                      const Fingerprint& fingerprint);

// Probes an admitted, canonical path of a regular file: ffprobe here and the fingerprint on the
// blocking pool, at the same time. Files with more streams than any real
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
