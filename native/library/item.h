#pragma once
// One media file of a library source, as the index keeps it, lists it and
// stores it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace fennlow {

// The numbers are stored in "library.sqlite"; they never change.
enum class ItemKind : uint8_t { Photo = 0, Video = 1, Audio = 2 };

const char* item_kind_name(ItemKind kind);  // "photo", "video", "audio"
std::optional<ItemKind> item_kind_from_name(std::string_view name);
// The kind by the file's extension, or none for a file that is not media.
std::optional<ItemKind> item_kind_of_path(const std::filesystem::path& path);

struct GeoLocation {
  double lat = 0;
  double lon = 0;
};

struct LibraryItem {
  std::optional<uint64_t> size;
  std::optional<double> duration;
  std::optional<int64_t> created;   // Unix milliseconds
  std::optional<int64_t> modified;  // Unix milliseconds
  std::optional<GeoLocation> location;
  std::string id;      // the full path as UTF-8
  std::string source;  // the source id
  std::string name;
  std::string folder;  // relative to the root, "/"-separated; "" directly in the root
  std::optional<std::string> thumbnail;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  bool cloud_only = false;
  bool live = false;
  bool favourite = false;
  ItemKind kind = ItemKind::Video;

  // Lower-cased name and folder, made once so that searching and sorting a
  // whole source never lower-cases a text again.
  std::string name_key;
  std::string folder_key;
};

// Fills the lower-cased keys from the name and the folder.
void fill_item_keys(LibraryItem& item);

// The item as the page lists it; absent values are left out.
Json library_item_json(const LibraryItem& item);

}  // namespace fennlow
