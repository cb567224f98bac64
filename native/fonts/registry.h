#pragma once
// The user's imported fonts: private copies under the data folder and their
// registry "fonts.json" beside them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "fonts/font_file.h"

namespace fennlow {

struct ImportedFont {
  std::string id;  // "font-" + 16 hex digits of the SHA-256 of the bytes
  std::string family;
  std::string file;  // the private copy
  FontFormat format = FontFormat::Ttf;
  uint16_t weight = 400;
  bool italic = false;
  std::string original_name;

  bool operator==(const ImportedFont&) const = default;
};

inline constexpr uint64_t kMaxFontBytes = 31457280;  // 30 MiB
inline constexpr const char* kFontTooBig = "That font file is too big.";
inline constexpr const char* kNotAFont = "That isn't a font file.";

// data/fonts/imported
std::filesystem::path imported_fonts_dir(const std::filesystem::path& data_dir);

Json imported_font_json(const ImportedFont& font);
Json imported_fonts_json(const std::vector<ImportedFont>& fonts);

// The registry as it is on disk; any failure reads as empty.
std::vector<ImportedFont> load_font_registry(const std::filesystem::path& data_dir);
Status save_font_registry(const std::filesystem::path& data_dir, const std::vector<ImportedFont>& fonts);

// Checks one file, keeps a copy and registers it; the same bytes answer the
// entry they already have.
Result<ImportedFont> import_font_file(const std::filesystem::path& data_dir, const std::filesystem::path& source);

// Takes the entry out and deletes its copy (only a copy inside the imported
// fonts folder); an unknown id changes nothing.
Result<std::vector<ImportedFont>> remove_imported_font(const std::filesystem::path& data_dir, const std::string& id);

// The font files of a chosen folder and of its subfolders down to three levels
// below it, at most 500, each folder's files in name order.
std::vector<std::filesystem::path> walk_font_folder(const std::filesystem::path& folder);

}  // namespace fennlow
