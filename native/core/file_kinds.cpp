#include "core/file_kinds.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "core/path_scope.h"

namespace fennlow {

namespace {

constexpr std::array<std::string_view, 14> kVideo = {"mp4", "mov", "m4v", "mkv", "webm", "avi", "mts",
                                                      "m2ts", "mxf", "3gp", "mpg", "mpeg", "wmv", "flv"};
constexpr std::array<std::string_view, 11> kPicture = {"png", "jpg", "jpeg", "webp", "heic", "heif",
                                                        "tif", "tiff", "bmp", "gif", "avif"};
constexpr std::array<std::string_view, 11> kSound = {"mp3", "wav", "aac", "m4a", "flac", "ogg",
                                                      "opus", "aif", "aiff", "wma", "caf"};
constexpr std::array<std::string_view, 8> kSkippedFolders = {
    "node_modules", "$recycle.bin", "system volume information", "__macosx", "cache", "caches", "temp", "tmp"};
constexpr std::array<std::string_view, 13> kPackageExtensions = {
    "app", "photoslibrary", "photolibrary", "fcpbundle", "imovielibrary", "tvlibrary", "musiclibrary",
    "aplibrary", "lrdata", "framework", "bundle", "xcodeproj", "git"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

const char* media_kind_name(MediaKind kind) {
  switch (kind) {
    case MediaKind::Video: return "video";
    case MediaKind::Picture: return "picture";
    case MediaKind::Sound: return "sound";
  }
  return "video";
}

std::optional<std::string> extension_of(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::optional<MediaKind> media_kind_of_path(const std::filesystem::path& path) {
  auto ext = extension_of(path.filename().native());
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  const std::string e = lower(*ext);
  if (contains(kVideo, e)) return MediaKind::Video;
  if (contains(kPicture, e)) return MediaKind::Picture;
  if (contains(kSound, e)) return MediaKind::Sound;
  return std::nullopt;
}

std::optional<std::string> content_type_of_path(const std::filesystem::path& path) {
  static const std::array<std::pair<std::string_view, std::string_view>, 26> kTypes = {{
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},        {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
      {"aac", "audio/aac"},   {"m4a", "audio/mp4"},        {"flac", "audio/flac"},     {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},  {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"}, {"gif", "image/gif"},        {"avif", "image/avif"},     {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"}, {"srt", "text/plain"},     {"vtt", "text/vtt"},        {"txt", "text/plain"},
      {"cube", "text/plain"}, {"json", "application/json"},
  }};
  auto ext = extension_of(path.filename().native());
  if (!ext) return std::nullopt;
  const std::string e = lower(*ext);
  for (const auto& [k, v] : kTypes) {
    if (k == e) return std::string(v);
  }
  return std::nullopt;
}

bool is_skipped_entry(std::string_view folder_name) {
  if (folder_name.starts_with('.') || folder_name.starts_with('~')) return true;
  const std::string l = lower(folder_name);
  if (contains(kSkippedFolders, l)) return true;
  auto ext = extension_of(l);
  return ext && contains(kPackageExtensions, *ext);
}

bool is_skipped_file_name(std::string_view file_name) {
  return file_name.starts_with('.') || file_name.starts_with("~$");
}

bool path_has_skipped_part(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (!path_is_under(path, root)) return false;
  const auto rel = path.lexically_relative(root);
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    if (!part.empty() && part != ".") parts.push_back(lossy_utf8(part.native()));
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (last ? is_skipped_file_name(parts[i]) : is_skipped_entry(parts[i])) return true;
  }
  return false;
}

}  // namespace fennlow
