#pragma once
// Posters: one small JPEG that stands for a media file in the page's lists (an
// early key frame of a video, the picture scaled down, the cover of a song),
// made once per file content and height into the cache folder's "posters".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/held_file.h"
#include "core/jobs.h"

namespace fennlow {

class Call;
struct Reply;

// Heights within 48 to 720 pixels.
uint32_t poster_height(uint32_t requested);

// Frames of at least this many pixels (2560 x 1440) are decoded by the graphics chip when it can.
inline constexpr uint64_t kHardwareDecodePixels = 3'686'400;

// How many poster runs the whole program has going at once: half the
// processors (4 when the count is unknown, 0), rounded up, within 2 to 6.
size_t poster_concurrency(unsigned processors);
size_t poster_concurrency();

// ffmpeg's arguments for one poster of `kind` ("video", "image" or "audio").
std::vector<std::string> poster_ffmpeg_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                            std::string_view kind, uint32_t height, uint64_t pixels);

// The poster of a media file held open whose content fingerprint is `hash` (taken from it, or
// from its probe record of the same stamp), made now unless the cache folder has it already.
// ffmpeg reads the held file; the poster is kept only if that file stayed unchanged under its
// name throughout, else the answer is file_changed_error() and nothing is kept. Nothing for a
// sound file without a picture; ffmpeg "no picture came out" for a video or picture that gave
// none. A made poster takes its name only once it is whole. Pictures far larger than any screen
// are refused before anything decodes them; a set `cancel` (the caller went away) stops the wait
// for a slot and the run.
Result<std::optional<std::filesystem::path>> make_poster(const std::filesystem::path& cache_dir, const HeldFile& media,
                                                         std::string_view kind, const std::string& hash,
                                                         uint32_t height, uint64_t pixels,
                                                         CancelSignal* cancel = nullptr);

// Page command `poster_frame` {path, kind, height, pixels}: the poster's path, or null.
Reply poster_frame_command(Call& call);

}  // namespace fennlow
