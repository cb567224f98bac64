/*
 * Keeps the user's imported fonts as private copies named after a hash of their content, with a
 * JSON list describing them. An import reads and checks the source first, then loads the list,
 * looks for a duplicate, writes the copy and saves the list under one lock; a removal holds the
 * same lock. walk_font_folder only collects candidate paths and touches neither the list nor the
 * lock.
 */
#include "fonts/registry.h"

#include <openssl/evp.h>

#include <algorithm>
#include <mutex>

#include "base/hex.h"
#include "base/lower.h"
#include "core/atomic_write.h"
#include "core/damaged_file.h"
#include "core/file_io.h"
#include "core/path_scope.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRegistryFile = "fonts.json";
constexpr size_t kMaxFolderFonts = 500;
constexpr int kMaxFolderDepth = 3;

// Registry updates run one at a time: each holds this across load, change
// and save, so that two imports never lose one another's entry.
std::mutex& registry_lock() {  // "fonts lock"
  static std::mutex m;
  return m;
}

struct LoadedRegistry {
  std::vector<ImportedFont> fonts;
  // The file exists but could not be read or understood: it is moved aside
  // before anything is written over it.
  bool damaged = false;
};

// Accepts an entry as an object with named members or as an array of exactly seven values in the
// order below. A missing or wrongly typed value gives none; further members of an object are
// ignored.
std::optional<ImportedFont> font_from_json(const Json& e) {
  const Json* id;
  const Json* family;
  const Json* file;
  const Json* format;
  const Json* weight;
  const Json* italic;
  const Json* original;
  if (e.is_object()) {
    auto member = [&](const char* key) -> const Json* {
      auto it = e.find(key);
      // Points into `e` instead of copying; null stands for a missing member and is refused by the
      // checks below.
      return it == e.end() ? nullptr : &*it;
    };
    id = member("id");
    family = member("family");
    file = member("file");
    format = member("format");
    weight = member("weight");
    italic = member("italic");
    original = member("originalName");
  } else if (e.is_array() && e.size() == 7) {
    id = &e[0], family = &e[1], file = &e[2], format = &e[3], weight = &e[4], italic = &e[5], original = &e[6];
  } else {
    return std::nullopt;
  }
  for (const Json* text : {id, family, file, format, original}) {
    if (text == nullptr || !text->is_string()) return std::nullopt;
  }
  // Only a whole number from 0 to 65535 passes, so -1, 400.5 and 70000 are refused before the
  // narrowing to 16 bits.
  if (weight == nullptr || !weight->is_number_unsigned() || weight->get<uint64_t>() > UINT16_MAX) return std::nullopt;
  if (italic == nullptr || !italic->is_boolean()) return std::nullopt;
  auto kind = font_format_from_text(format->get<std::string>());
  if (!kind) return std::nullopt;
  return ImportedFont{id->get<std::string>(),  family->get<std::string>(), file->get<std::string>(),    *kind,
                      weight->get<uint16_t>(), italic->get<bool>(),        original->get<std::string>()};
}

LoadedRegistry load_registry(const fs::path& data_dir) {
  LoadedRegistry out;
  auto text = read_file(imported_fonts_dir(data_dir) / kRegistryFile);
  if (!text.ok()) {
    // A missing file is simply an empty registry; any other read error marks it damaged, so that a
    // later save does not overwrite it.
    out.damaged = text.error().kind != ErrorKind::NotFound;
    return out;
  }
  auto json = parse_json_strict(text.value());
  if (!json || !json->is_array()) {
    out.damaged = true;
    return out;
  }
  for (const auto& e : *json) {
    auto font = font_from_json(e);
    if (!font) {
      // One bad entry discards the whole list instead of being skipped. The damaged flag then
      // makes the next save set the file aside, with the bad entry and its neighbours still in it.
      out.fonts.clear();
      out.damaged = true;
      return out;
    }
    out.fonts.push_back(std::move(*font));
  }
  return out;
}

// Saves the list; a registry that could not be understood is first kept
// aside as "fonts.damaged-<ms>.json", so that nothing is silently replaced.
Status save_registry(const fs::path& data_dir, const LoadedRegistry& registry) {
  // If the move fails, the save stops here and the old file stays in place.
  if (registry.damaged) FEN_CHECK(move_damaged_aside(imported_fonts_dir(data_dir) / kRegistryFile));
  return save_font_registry(data_dir, registry.fonts);
}

std::string font_id(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  // Uses the first 8 of the 32 digest bytes, as hex. The id depends on content alone, so the same
  // font under another file name gets the same id.
  return "font-" + hex_string(std::string_view(reinterpret_cast<const char*>(digest), 8));
}

bool is_font_extension(const fs::path& p) {
  const std::string ext = p.extension().string();
  // The extension includes its dot, so a name ending in a bare "." has length 1 and is refused
  // here.
  if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
  const std::string e = ascii_lower(ext.substr(1));
  return e == "ttf" || e == "otf" || e == "woff" || e == "woff2";
}

}  // namespace

fs::path imported_fonts_dir(const fs::path& data_dir) { return data_dir / "fonts" / "imported"; }

Json imported_font_json(const ImportedFont& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["family"] = f.family;
  j["file"] = f.file;
  j["format"] = font_format_text(f.format);
  j["weight"] = f.weight;
  j["italic"] = f.italic;
  j["originalName"] = f.original_name;
  return j;
}

Json imported_fonts_json(const std::vector<ImportedFont>& fonts) {
  Json out = Json::array();
  for (const auto& f : fonts) out.push_back(imported_font_json(f));
  return out;
}

// Takes no lock and drops the damaged flag: a registry that cannot be understood reads as an empty
// list, and its file is left alone.
std::vector<ImportedFont> load_font_registry(const fs::path& data_dir) { return load_registry(data_dir).fonts; }

Status save_font_registry(const fs::path& data_dir, const std::vector<ImportedFont>& fonts) {
  return write_file_atomic(imported_fonts_dir(data_dir) / kRegistryFile, dump_json(imported_fonts_json(fonts), 2));
}

Result<ImportedFont> import_font_file(const fs::path& data_dir, const fs::path& source) {
  std::error_code ec;
  // Checked before reading, so an oversized file is refused without loading it; the read repeats
  // the limit.
  const auto size = fs::file_size(source, ec);
  if (ec) return io_error_value(ec);
  if (size > kMaxFontBytes) return AppError::invalid(kFontTooBig);
  auto read = read_file(source, kMaxFontBytes);
  if (!read.ok()) {
    // It grew between the size check and the read.
    if (read.error().kind == ErrorKind::TooBig) return AppError::invalid(kFontTooBig);
    return read.error();
  }
  const std::string& bytes = read.value();
  const std::string source_name = lossy_utf8(source.filename().native());
  auto format = sniff_font_format(bytes);
  if (!format) return AppError::invalid(kNotAFont);
  FontFacts facts;
  if (*format == FontFormat::Ttf || *format == FontFormat::Otf) {
    FEN_TRY(read_facts, read_font_facts(bytes, source_name));
    facts = std::move(read_facts);
  } else {
    // WOFF and WOFF2 files are not opened for their facts: they get the family from the file name,
    // weight 400 and no italic.
    facts = family_from_file_name(source_name);
  }

  // Taken only after the source has been read and parsed, so slow files do not hold up other
  // imports. The load must stay inside the lock, or an entry saved in between would be lost.
  std::lock_guard lock(registry_lock());
  LoadedRegistry registry = load_registry(data_dir);
  const std::string id = font_id(bytes);
  for (const auto& f : registry.fonts) {
    // The same content was imported before: the stored entry is answered with its first original
    // name, and nothing is written.
    if (f.id == id) return f;
  }
  const fs::path copy = imported_fonts_dir(data_dir) / (id + "." + font_format_text(*format));
  // The copy is written before the entry, so a failed write cannot leave an entry that names a
  // missing file.
  FEN_CHECK(write_file_atomic(copy, bytes));
  ImportedFont font{id, facts.family, path_text(copy), *format, facts.weight, facts.italic, source_name};
  registry.fonts.push_back(font);
  FEN_CHECK(save_registry(data_dir, registry));
  return font;
}

Result<std::vector<ImportedFont>> remove_imported_font(const fs::path& data_dir, const std::string& id) {
  std::lock_guard lock(registry_lock());
  LoadedRegistry registry = load_registry(data_dir);
  auto it =
      std::find_if(registry.fonts.begin(), registry.fonts.end(), [&](const ImportedFont& f) { return f.id == id; });
  // An unknown id changes nothing on disk. A damaged registry loads as empty, so it also ends here
  // and is not moved aside.
  if (it == registry.fonts.end()) return registry.fonts;
  // Copied out first, because erase invalidates the iterator.
  const fs::path file(it->file);
  registry.fonts.erase(it);
  // Only our own copies are deleted; a hand-edited entry never removes a
  // file of the user's elsewhere.
  const fs::path folder = imported_fonts_dir(data_dir);
  const fs::path normal = file.lexically_normal();
  // The path must be absolute and, once "..", is resolved, lie strictly inside the folder:
  // "imported/../../x.ttf" normalizes to a place outside it and is left alone.
  if (file.is_absolute() && normal != folder.lexically_normal() && path_is_under(normal, folder.lexically_normal())) {
    std::error_code ec;
    // A failed deletion is ignored; the entry is removed from the list all the same.
    fs::remove(file, ec);
  }
  FEN_CHECK(save_registry(data_dir, registry));
  return registry.fonts;
}

// Walks with its own stack instead of recursion. A folder's files are added in name order before
// any subfolder is opened, and the last subfolder pushed is opened first: with "a" and "b", the
// files of "b" come before those of "a".
std::vector<fs::path> walk_font_folder(const fs::path& chosen) {
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, int>> stack{{chosen, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = stack.back();
    stack.pop_back();
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened is skipped, and the walk goes on with the rest.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
    // Directory order is unspecified; sorting keeps the result, and which fonts fall within the
    // limit, the same from run to run.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& entry : entries) {
      std::error_code se;
      const auto status = entry.symlink_status(se);
      // Links are not followed, so a link back to a parent folder cannot make the walk go round.
      if (se || fs::is_symlink(status)) continue;
      const std::string name = entry.path().filename().native();
      if (fs::is_directory(status)) {
        // The chosen folder has depth 0, so folders at depths 1, 2 and 3 are read and those at
        // depth 4 are not. Hidden folders are passed over, though a hidden name chosen by the user
        // is still walked.
        if (depth < kMaxFolderDepth && !name.starts_with(".")) stack.emplace_back(entry.path(), depth + 1);
        continue;
      }
      if (!is_font_extension(entry.path())) continue;
      found.push_back(entry.path());
      // Stops the whole walk, not just this folder, at the 500th font.
      if (found.size() >= kMaxFolderFonts) return found;
    }
  }
  return found;
}

}  // namespace fennlow
