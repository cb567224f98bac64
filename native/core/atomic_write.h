#pragma once
// Whole-file writes that a reader sees either old or new, never half-written.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace fennlow {

// Writes through "." + name + "." + 32 hex digits + ".tmp" beside the target,
// created exclusively with mode 0600, flushed, renamed over the target, and
// the folder flushed after. Missing folders are created (0700). On failure the
// temporary file is removed and the target is unchanged. The writer holds a
// lock on its temporary file until the rename, so a sweep tells a file still
// being written (by this program or another) from one a killed writer left.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same write in two steps, for a caller that checks the bytes while they
// are written: `write` makes the temporary file and flushes it, `commit` moves
// it over the target. Until then the target is unchanged, and a file dropped
// without a commit removes its temporary file.
class AtomicFile {
 public:
  static Result<AtomicFile> write(const std::filesystem::path& target, std::string_view bytes);
  Status commit();

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;  // open until committed or discarded
};

// Removes temporary files of the writer's own pattern that a crash left behind
// in `folder` and the folders below it (at most `depth` levels).
void sweep_stale_temp_files(const std::filesystem::path& folder, int depth = 3);
bool is_atomic_temp_name(std::string_view name);
// Removes the temporary files of the writer's own pattern, for targets whose
// names end with `extension` (".fennlow"), that lie in `folder` itself and
// that no writer holds any more. A file of another program, one a save is
// still writing and a link are left alone; so is, for a minute, an empty
// file in a folder where a writer makes its file before it holds it.
void sweep_abandoned_temp_files(const std::filesystem::path& folder, std::string_view extension);

}  // namespace fennlow
