/*
 * Keeps a cache of pictures on disk, named by a hash of their address. A hit returns at once; a
 * miss takes the destination's lock, looks again and downloads, with `is_picture_start` as the
 * test of the content.
 */
#include "social/thumbnails.h"

#include "base/hex.h"
#include "base/json.h"
#include "net/download.h"

namespace fennlow::social {

namespace fs = std::filesystem;

namespace {

bool is_stored_picture(const fs::path& path) {
  // `symlink_status` doesn't follow links, so a link in a picture's place doesn't count as stored.
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

}  // namespace

bool is_picture_start(std::string_view b) {
  if (b.starts_with("\xFF\xD8\xFF")) return true;
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return true;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return true;
  // Bytes 4 to 7 of a RIFF file hold its length, so the format name is read from byte 8.
  return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
}

std::optional<std::string> fetch_post_thumbnails(const SocialNet& net, const std::string& address) {
  // The name ends in ".jpg" whatever the format, so the extension doesn't tell the type.
  const fs::path final_path = net.thumbs_dir / (sha256_hex(address) + ".jpg");
  if (is_stored_picture(final_path)) return path_text(final_path);
  // Two fetches of one address share one working file: the second waits and
  // then finds the picture.
  auto lock = net::lock_destination(final_path, nullptr);
  if (!lock.ok()) return std::nullopt;
  if (is_stored_picture(final_path)) return path_text(final_path);
  net::DownloadRequest request;
  request.url = address;
  request.destination = final_path;
  request.limit = kLargestThumbnail;
  request.timeout = kThumbnailTimeLimit;
  request.accept = is_picture_start;
  if (!net::download_with_progress(request).ok()) return std::nullopt;
  return path_text(final_path);
}

}  // namespace fennlow::social
