/*
 * Answers questions about names from one constant table of extensions and two lists of folder
 * names; nothing here opens a file. Table and lists hold lower-case text and are compared byte by
 * byte, so names are lowered before the lookup: media_kind_of_path and is_skipped_entry do it
 * themselves, while callers of file_type must. The path check splits a path below its root and
 * applies the folder rule to each part but the last, which gets the file rule.
 */
#include "core/file_kinds.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/lower.h"
#include "core/path_scope.h"

namespace fennlow {

namespace {

constexpr auto V = MediaKind::Video;
constexpr auto P = MediaKind::Picture;
constexpr auto S = MediaKind::Sound;
// One bit for each list, joined with "|" in the rows: D | A | R is 1 + 2 + 4 = 7. A row with 0,
// such as "avif", is in no list but still gives its kind.
constexpr uint32_t D = kMediaDialogList, A = kAssistantImportList, R = kMediaRouteList, W = kPageAssetList;

// Dialog entries come in the order the filter lists them.
constexpr FileType kFileTypes[] = {
    {"mp4", V, "video/mp4", D | A | R | W},
    {"mov", V, "video/quicktime", D | A | R},
    {"m4v", V, "video/mp4", D | A | R},
    {"mkv", V, "video/x-matroska", D | A | R},
    {"webm", V, "video/webm", D | A | R},
    {"avi", V, "video/x-msvideo", D | A | R},
    {"mts", V, "", D | A},
    {"m2ts", V, "", D | A},
    {"mxf", V, "", D | A},
    {"3gp", V, "", D},
    {"mpg", V, "", D},
    {"mpeg", V, "", D},
    {"wmv", V, "", D},
    {"flv", V, "", D},
    {"gif", P, "image/gif", D | A | R},
    {"mp3", S, "audio/mpeg", D | A | R},
    {"wav", S, "audio/wav", D | A | R},
    {"aac", S, "audio/mp4", D | A | R},
    {"m4a", S, "audio/mp4", D | A | R},
    {"flac", S, "audio/flac", D | A | R},
    {"ogg", S, "audio/ogg", D | A | R},
    {"opus", S, "audio/ogg", D | A | R},
    {"aif", S, "audio/aiff", D | A | R},
    {"aiff", S, "audio/aiff", D | A | R},
    {"wma", S, "", D},
    {"caf", S, "", D},
    {"png", P, "image/png", D | A | R},
    {"jpg", P, "image/jpeg", D | A | R},
    {"jpeg", P, "image/jpeg", D | A | R},
    {"webp", P, "image/webp", D | A | R},
    {"heic", P, "", D | A},
    {"heif", P, "", D},
    {"tif", P, "", D | A},
    {"tiff", P, "", D | A},
    {"bmp", P, "", D},
    {"avif", P, "", 0},
    {"qt", std::nullopt, "video/quicktime", R},
    {"oga", std::nullopt, "audio/ogg", R},
    {"srt", std::nullopt, "", A},
    {"vtt", std::nullopt, "", A},
    {"cube", std::nullopt, "", A},
    {"html", std::nullopt, "text/html", W},
    {"js", std::nullopt, "text/javascript", W},
    {"mjs", std::nullopt, "text/javascript", W},
    {"css", std::nullopt, "text/css", W},
    {"json", std::nullopt, "application/json", W},
    {"jsonld", std::nullopt, "application/ld+json", W},
    {"svg", std::nullopt, "image/svg+xml", W},
    {"txt", std::nullopt, "text/plain", W},
    {"csv", std::nullopt, "text/csv", W},
    {"rtf", std::nullopt, "application/rtf", W},
    {"ico", std::nullopt, "image/vnd.microsoft.icon", W},
    {"bin", std::nullopt, "application/octet-stream", W},
};
constexpr std::array<std::string_view, 8> kSkippedFolders = {
    "node_modules", "$recycle.bin", "system volume information", "__macosx", "cache", "caches", "temp", "tmp"};
constexpr std::array<std::string_view, 13> kPackageExtensions = {
    "app",       "photoslibrary", "photolibrary", "fcpbundle", "imovielibrary", "tvlibrary", "musiclibrary",
    "aplibrary", "lrdata",        "framework",    "bundle",    "xcodeproj",     "git"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::span<const FileType> file_types() { return kFileTypes; }

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const FileType* file_type(std::string_view extension) {
  for (const auto& t : kFileTypes) {
    if (t.extension == extension) return &t;
  }
  return nullptr;
}

std::vector<std::string> file_list(FileList list, std::optional<MediaKind> kind) {
  std::vector<std::string> out;
  for (const auto& t : kFileTypes) {
    // Without `kind`, rows that have no kind are included too; with one, they never match. For the
    // page assets, asking for Video leaves only "mp4".
    if ((t.lists & list) && (!kind || t.kind == kind)) out.emplace_back(t.extension);
  }
  return out;
}

// "a/b.tar.gz" gives "gz" and ".profile" gives none. A name ending in a dot, "clip.", gives an
// empty extension, which is not the same as none.
std::optional<std::string> extension_of(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// "Clip.MP4" is looked up as "mp4" and gives Video. None can mean an unknown extension or a known
// one without a kind, such as "srt".
std::optional<MediaKind> media_kind_of_path(const std::filesystem::path& path) {
  auto ext = extension_of(path.filename().native());
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  const FileType* type = file_type(ascii_lower(*ext));
  return type ? type->kind : std::nullopt;
}

// Case does not matter: "Temp" is skipped by name, "Trip.FCPBundle" by its extension, since such
// packages are folders on disk.
bool is_skipped_entry(std::string_view folder_name) {
  if (folder_name.starts_with('.') || folder_name.starts_with('~')) return true;
  const std::string l = ascii_lower(folder_name);
  if (contains(kSkippedFolders, l)) return true;
  auto ext = extension_of(l);
  return ext && contains(kPackageExtensions, *ext);
}

// Narrower than the folder rule: "~$report" is skipped, but "~draft.mp4" is kept.
bool is_skipped_file_name(std::string_view file_name) {
  return file_name.starts_with('.') || file_name.starts_with("~$");
}

// Only parts below `root` count, so a root that itself lies in a hidden folder does not hide its
// content. A path outside the root, or the root itself, gives false.
bool path_has_skipped_part(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (!path_is_under(path, root)) return false;
  const auto rel = path.lexically_relative(root);
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    if (!part.empty() && part != ".") parts.push_back(lossy_utf8(part.native()));
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // The last part is judged as a file: below the root, "cache/a.mp4" is skipped, but a path
    // ending in "cache" is not. Callers should therefore pass the path of a file.
    if (last ? is_skipped_file_name(parts[i]) : is_skipped_entry(parts[i])) return true;
  }
  return false;
}

}  // namespace fennlow
