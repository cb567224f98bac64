/*
 * Keeps named texts as one file each in the "kv" folder. Reading and writing both take their path
 * from the same name check.
 */
#include "core/kv.h"

#include "base/json.h"
#include "core/atomic_write.h"
#include "core/file_io.h"

namespace fennlow {

namespace fs = std::filesystem;

Result<fs::path> kv_path(const fs::path& data_dir, std::string_view name) {
  bool ok = !name.empty() && name.size() <= 40;
  // With no dot, slash or capital allowed, a name cannot lead out of the folder.
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) return AppError::invalid("That name isn't allowed.");
  return data_dir / "kv" / (std::string(name) + ".json");
}

Status kv_write(const fs::path& data_dir, std::string_view name, std::string_view text) {
  if (text.size() > kKvMaxBytes) return AppError::of(ErrorKind::TooBig);
  FEN_TRY(path, kv_path(data_dir, name));
  return write_file_atomic(path, text);
}

Result<std::optional<std::string>> kv_read(const fs::path& data_dir, std::string_view name) {
  FEN_TRY(path, kv_path(data_dir, name));
  auto text = read_file(path);
  if (!text.ok()) {
    // A missing file is the normal state of an unwritten value, not an error.
    if (text.error().kind == ErrorKind::NotFound) return std::optional<std::string>{};
    return text.error();
  }
  // Writing does not check the encoding, so reading does.
  if (!is_valid_utf8(text.value())) return AppError::io("invalid data");
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace fennlow
