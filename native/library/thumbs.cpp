#include "library/thumbs.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/hex.h"
#include "base/random.h"
#include "core/atomic_write.h"
#include "core/sidecar.h"
#include "library/audio_tags.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMinHeight = 48;
constexpr uint32_t kMaxHeight = 720;

bool is_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Seconds with exactly two decimals, whatever the user's locale.
std::string two_decimals(double seconds) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.00");
}

// One ffmpeg run into a working file of its own, which takes the thumbnail's
// name only when the run ended well, so a half-written picture is never
// found. A run that ends well without a picture leaves no file.
Status draw_thumb(const LibraryMediaTools& tools, const fs::path& path, const fs::path& thumb, double seek,
                  uint32_t height, const RunWatch& watch) {
  if (!tools.run_ffmpeg) return AppError::of(ErrorKind::FfmpegMissing);
  const fs::path part = thumb.parent_path() / (thumb.stem().native() + "." + random_token(8) + ".part.jpg");
  FEN_TRY(input, file_input(path));
  Status run = tools.run_ffmpeg(library_thumb_args(input.name.native(), part.native(), seek, height), watch);
  std::error_code ec;
  if (run.ok() && is_file(part)) {
    fs::rename(part, thumb, ec);
    if (!ec) return run;
  }
  fs::remove(part, ec);
  return run;
}

}  // namespace

uint32_t clamp_library_thumb_height(uint64_t height) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(height, kMinHeight, kMaxHeight));
}

std::string library_thumb_key(std::string_view path, uint64_t size, std::optional<int64_t> modified, uint32_t height,
                              uint32_t generation) {
  std::string text = lossy_utf8(path);
  text += '\0';
  text += std::to_string(size);
  text += '\0';
  text += std::to_string(modified.value_or(0));
  text += '\0';
  text += std::to_string(height);
  if (generation > 1) {
    text += '\0';
    text += std::to_string(generation);
  }
  return sha256_hex(text);
}

fs::path library_thumb_path(const fs::path& cache_dir, std::string_view key) {
  return cache_dir / kLibraryThumbsFolder / (std::string(key) + ".jpg");
}

std::vector<std::string> library_thumb_args(const std::string& input, const std::string& output, double seek,
                                            uint32_t height) {
  const std::string h = std::to_string(height);
  std::vector<std::string> args{"-v", "error", "-y"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  std::string filter = "scale=-2:'min(" + h + ",ih)':flags=bilinear";
  // Counted from the first picture, as media time is: a seek would count from the container's
  // start, which is the sound's where the sound starts first. The first second decodes quickly.
  if (seek > 0) filter = "select='gte(t-start_t," + two_decimals(seek) + ")'," + filter;
  args.insert(args.end(), {"-frames:v", "1", "-vf", filter, "-q:v", "6", output});
  return args;
}

std::optional<CoverPicture> read_cover_picture(const fs::path& path) {
  auto pictures = embedded_pictures(path);
  std::stable_partition(pictures.begin(), pictures.end(), [](const EmbeddedPicture& p) { return p.front_cover; });
  for (auto& p : pictures) {
    if (p.bytes.size() >= kCoverPictureLimit) continue;
    if (picture_is_png(p.bytes)) return CoverPicture{std::move(p.bytes), "image/png"};
    if (picture_is_jpeg(p.bytes)) return CoverPicture{std::move(p.bytes), "image/jpeg"};
  }
  return std::nullopt;
}

Result<std::optional<fs::path>> make_library_thumbs(const LibraryMediaTools& tools, const fs::path& cache_dir,
                                                    const fs::path& path, uint64_t size,
                                                    std::optional<int64_t> modified, ItemKind kind, uint64_t height,
                                                    CancelSignal* cancel) {
  const uint32_t h = clamp_library_thumb_height(height);
  const fs::path thumb = library_thumb_path(cache_dir, library_thumb_key(path.native(), size, modified, h));
  if (is_file(thumb)) return std::optional<fs::path>(thumb);
  std::error_code ec;
  fs::create_directories(thumb.parent_path(), ec);
  if (ec) return io_error_value(ec);
  // A thumbnail of an earlier generation (a video's taken at the container's time) goes.
  for (uint32_t g = 1; g < kLibraryThumbGeneration; ++g) {
    fs::remove(library_thumb_path(cache_dir, library_thumb_key(path.native(), size, modified, h, g)), ec);
  }

  if (cancel != nullptr && cancel->is_cancelled()) return AppError::cancelled();
  // One picture: the floor of a media run's limit is ample.
  const RunWatch watch{cancel, media_time_limit()};
  switch (kind) {
    case ItemKind::Audio: {
      auto cover = read_cover_picture(path);
      if (!cover) return std::optional<fs::path>();
      FEN_CHECK(write_file_atomic(thumb, cover->bytes));
      return std::optional<fs::path>(thumb);
    }
    case ItemKind::Video: {
      // A video shorter than a second has no frame at 1 s: the first frame
      // then, unless the first run was stopped (its caller went, or it ran
      // out of time), which a second run would only repeat.
      const Status first = draw_thumb(tools, path, thumb, 1.0, h, watch);
      if (first.ok() && is_file(thumb)) return std::optional<fs::path>(thumb);
      if (!first.ok() &&
          (first.error().kind == ErrorKind::Cancelled || first.error() == time_limit_error(*watch.time_limit))) {
        return first.error();
      }
      FEN_CHECK(draw_thumb(tools, path, thumb, 0.0, h, watch));
      break;
    }
    case ItemKind::Photo: FEN_CHECK(draw_thumb(tools, path, thumb, 0.0, h, watch)); break;
  }
  if (is_file(thumb)) return std::optional<fs::path>(thumb);
  return std::optional<fs::path>();
}

}  // namespace fennlow
