#pragma once
// The raw facts the converter and its information sheet need of a file:
// ffprobe's whole report with the file's size and the keyframes of its first
// minute, and the keyframes inside any range (for cutting without re-encoding).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/jobs.h"

namespace fennlow {

// {"probe", "keyframes", "openKeyframes", "size"} for a checked path, all of one file: read
// through one open descriptor, and made again once if the file changed meanwhile, else refused
// with a sentence. "openKeyframes" are those of the keyframes that open a GOP whose leading
// pictures lean on the pictures before the keyframe (see KeyframeList).
// A header that promises more than the file holds has its lengths measured (the report says
// what is there).
Result<Json> media_info(const std::filesystem::path& path, CancelSignal* caller_gone);

// Whose packets media_keyframes lists: the first video stream's keyframes, or the first sound
// stream's packets (each of which a copy may start on).
enum class ListedStream { Picture, Sound };

// {"keyframes", "openKeyframes"} from `from` to `to` seconds, of the stream asked for; invalid
// "That range is not possible." unless both are finite and from <= to. Never fails for ffprobe; refused with a
// sentence, as media_info is, for a file that kept changing while it was read.
Result<Json> media_keyframes(const std::filesystem::path& path, double from, double to, CancelSignal* caller_gone,
                             ListedStream stream = ListedStream::Picture);

// How long a checked file lasts as ffprobe reads it: its container's length,
// else its longest stream's; measured by its last packets where its header
// promises more than it holds. None for a file without one (a picture), one
// that is not media, or one that is not a regular file.
std::optional<double> probed_length(const std::filesystem::path& path);

// ffprobe's interval text: "12.500%42.000", negative bounds as 0, whatever the locale.
std::string keyframe_interval(double from, double to);

// The time of one "pts_time,flags" line whose flags begin with "K".
std::optional<double> parse_keyframe_csv(std::string_view line);

// The keyframes of the first video stream, and those of them that open an open GOP: a keyframe
// whose next packet in decode order is shown before it. Such a leading picture refers to the
// pictures before the keyframe, and a file that has them names its later keyframes without
// starting afresh (an H.264 I picture that is no IDR, an HEVC CRA picture), so a copy that
// starts on one of its keyframes after other pictures cannot be decoded.
struct KeyframeList {
  std::vector<double> times;
  std::vector<double> open;
};

// The keyframes of the "pts_time,flags" lines ffprobe printed for the packets of the first
// video stream, in decode order.
KeyframeList parse_keyframe_lines(std::string_view text);

// The keyframes ffprobe lists over an interval of the file handed over as `name` (a
// file_input or descriptor_input name); empty when it fails.
KeyframeList probe_keyframes(const std::filesystem::path& name, const std::string& interval, CancelSignal* caller_gone,
                             ListedStream stream = ListedStream::Picture);

}  // namespace fennlow
