/*
 * Turns item kinds into names and back, finds the kind of a path, and prepares an item's search
 * keys and its JSON for the page.
 */
#include "library/item.h"

#include "base/lower.h"
#include "core/file_kinds.h"

namespace fennlow {

const char* item_kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::Photo: return "photo";
    case ItemKind::Video: return "video";
    case ItemKind::Audio: return "audio";
  }
  // Reached only by a number outside the enum, which is then named like the default kind of a
  // LibraryItem.
  return "video";
}

std::optional<ItemKind> item_kind_from_name(std::string_view name) {
  // The match is exact: "Photo" or an empty name gives none.
  if (name == "photo") return ItemKind::Photo;
  if (name == "video") return ItemKind::Video;
  if (name == "audio") return ItemKind::Audio;
  return std::nullopt;
}

std::optional<ItemKind> item_kind_of_path(const std::filesystem::path& path) {
  const auto kind = media_kind_of_path(path);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case MediaKind::Picture: return ItemKind::Photo;
    case MediaKind::Video: return ItemKind::Video;
    case MediaKind::Sound: return ItemKind::Audio;
  }
  return std::nullopt;
}

// The keys are copies, so this must run again whenever the name or folder changes, or searching
// and sorting would use the old text.
void fill_item_keys(LibraryItem& item) {
  item.name_key = unicode_lower(item.name);
  item.folder_key = unicode_lower(item.folder);
}

Json library_item_json(const LibraryItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["source"] = item.source;
  j["name"] = item.name;
  j["kind"] = item_kind_name(item.kind);
  // Tests presence and not value, so an empty file is still listed with size 0.
  if (item.size) j["size"] = *item.size;
  if (item.duration) j["duration"] = *item.duration;
  if (item.width) j["width"] = *item.width;
  if (item.height) j["height"] = *item.height;
  if (item.created) j["created"] = *item.created;
  if (item.modified) j["modified"] = *item.modified;
  if (item.thumbnail) j["thumbnail"] = *item.thumbnail;
  if (item.location) j["location"] = Json{{"lat", item.location->lat}, {"lon", item.location->lon}};
  j["folder"] = item.folder;
  j["cloudOnly"] = item.cloud_only;
  j["live"] = item.live;
  j["favourite"] = item.favourite;
  return j;
}

}  // namespace fennlow
