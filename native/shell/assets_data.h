/*
 * Declares the embedded asset table: one blob, entries that place compressed bytes in it, and
 * script hashes.
 */
#pragma once
// The shape of the generated asset table.
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace fennlow::assets_data {

struct AssetEntry {
  const char* key;
  size_t offset;
  size_t compressed_size;
  size_t size;
};

struct InlineScripts {
  const char* key;
  std::vector<const char*> hashes;
};

const unsigned char* blob();
// These arrays are declared without a length, so a loop needs the matching count.
extern const AssetEntry kEntries[];
extern const size_t kEntryCount;
extern const char* const kScriptHashes[];
extern const size_t kScriptHashCount;
extern const InlineScripts kInlineScripts[];
extern const size_t kInlineScriptsCount;

}  // namespace fennlow::assets_data
