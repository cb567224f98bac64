#pragma once
// Font files of the public font catalogue, downloaded once into a cache under
// the data folder and answered as local paths.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fennlow {

// How the catalogue reaches the network; the program's wiring fills it with
// the shared download client.
struct FontDownloads {
  // Streams `url` into `destination` through a working file beside it, which
  // takes the final name only when complete; more than `limit` bytes is
  // `too_big`. Refuses addresses that are not external links.
  std::function<Status(const std::string& url, const std::filesystem::path& destination, uint64_t limit)> download;
};

inline constexpr const char* kNotACatalogueFont = "That isn't a Fontsource font.";

// 1 to 120 bytes of ASCII letters, digits, "-", "_", "." and "@", not starting
// with ".": such a segment always names a place inside the cache folder.
bool is_safe_name_segment(std::string_view text);

struct CatalogueAddress {
  std::string package;  // id + "@" + version
  std::string file;     // subset-weight-style.ext
};

// `prefix` is the catalogue's origin followed by "/fontsource/". An address
// is prefix + "fonts/" + package + "/" + file, ending in .woff2, .woff or .ttf.
std::optional<CatalogueAddress> parse_catalogue_address(std::string_view url, std::string_view prefix);

// data/fonts/fontsource
std::filesystem::path catalogue_cache_dir(const std::filesystem::path& data_dir);

// The cached file of a catalogue address, downloaded first when missing. Two
// fetches of one file never share its working file: the later one waits and
// then finds the file in the cache.
Result<std::filesystem::path> fontsource_fetch_file(const std::filesystem::path& data_dir, std::string_view prefix,
                                                    const std::string& url, const FontDownloads& downloads);

}  // namespace fennlow
