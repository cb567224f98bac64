#pragma once
// Library thumbnails in the cache folder "library-thumbs", named by a digest
// of the file's path, size, modification time and the picture's height, so
// that each is made once per file state and found again afterwards.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/index.h"

namespace fennlow {

inline constexpr const char* kLibraryThumbsFolder = "library-thumbs";
// Embedded pictures of this size or more are not taken.
inline constexpr size_t kCoverPictureLimit = 20 * 1024 * 1024;

uint32_t clamp_library_thumb_height(uint64_t height);  // 48..720

// Thumbnails are named by the way their pictures are taken: one of an earlier generation (a
// video's frame at 1 s of the container's time) is never found in place of this one's.
inline constexpr uint32_t kLibraryThumbGeneration = 2;

// 64 hexadecimal digits: SHA-256 of path, size, time and height (and the generation after the
// first) joined by NUL bytes.
std::string library_thumb_key(std::string_view path, uint64_t size, std::optional<int64_t> modified, uint32_t height,
                              uint32_t generation = kLibraryThumbGeneration);
std::filesystem::path library_thumb_path(const std::filesystem::path& cache_dir, std::string_view key);

// ffmpeg's arguments for the frame at `seek` seconds of media time (from the first picture),
// `height` pixels high at most; the input is read with the guards of every user file (no
// picture far beyond any screen is decoded).
std::vector<std::string> library_thumb_args(const std::string& input, const std::string& output, double seek,
                                            uint32_t height);

struct CoverPicture {
  std::string bytes;
  std::string media_type;  // "image/png" or "image/jpeg"
};
// The embedded front cover (else the first picture) of a sound file, PNG or
// JPEG under 20 MiB; none without one.
std::optional<CoverPicture> read_cover_picture(const std::filesystem::path& path);

// The thumbnail of a file: an existing one at once, else made (ffmpeg for
// pictures and videos, the embedded cover for sounds). None when the file has
// no picture to give. ffmpeg runs end when `cancel` fires (cancelled) or
// after the time one picture may take.
Result<std::optional<std::filesystem::path>> make_library_thumbs(const LibraryMediaTools& tools,
                                                                 const std::filesystem::path& cache_dir,
                                                                 const std::filesystem::path& path, uint64_t size,
                                                                 std::optional<int64_t> modified, ItemKind kind,
                                                                 uint64_t height, CancelSignal* cancel = nullptr);

}  // namespace fennlow
