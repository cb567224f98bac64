#pragma once
// A file held open for one job, so that everything the job makes from it
// (and keeps under its content's name) is made from that one file, whatever
// becomes of its name meanwhile: a sync tool, an editor's save or a copy may
// put another file there, or write into it, at any moment.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "base/result.h"
#include "core/file_io.h"

namespace fennlow {

// The refusal of a file that did not stay one file while it was read.
inline constexpr const char* kFileChangedText =
    "That file changed while Fennlow was reading it. Add it again once it is finished.";
AppError file_changed_error();
bool is_file_changed(const AppError& error);

// Copies share the one descriptor, which closes with the last of them.
class HeldFile {
 public:
  // Opens an admitted, canonical path of a regular file without following a link at its end
  // (one there was put since the path was admitted: path_not_allowed) and without blocking (a
  // named pipe is refused as not a file rather than waited on); its stamp is taken at once.
  static Result<HeldFile> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return *fd_; }
  // What fstat said of the file when it was opened.
  const FileStamp& stamp() const { return stamp_; }
  uint64_t size() const { return static_cast<uint64_t>(stamp_.size); }
  // The name under which ffmpeg and ffprobe read this very file (descriptor_input), never the
  // file its name leads to by then.
  const std::filesystem::path& input() const { return input_; }
  // ok while the file is as it was when opened and still the one under its name; else
  // file_changed_error(). What is made from the file is kept only once this holds after the
  // making.
  Status check() const;

 private:
  HeldFile() = default;
  std::filesystem::path path_;
  std::shared_ptr<const int> fd_;
  FileStamp stamp_;
  std::filesystem::path input_;
  std::shared_ptr<const void> input_held_;
};

// `make`(held) with the file at `path` held. When the file changed while it was read (`make`
// answered file_changed_error()), it is held as it is then and made once more; a second
// change is the answer.
template <typename Make>
auto with_held_file(const std::filesystem::path& path, Make&& make) -> std::invoke_result_t<Make&, const HeldFile&> {
  for (int attempt = 0;; ++attempt) {
    auto held = HeldFile::open(path);
    if (!held.ok()) return held.error();
    auto made = make(static_cast<const HeldFile&>(held.value()));
    if (made.ok() || attempt > 0 || !is_file_changed(made.error())) return made;
  }
}

}  // namespace fennlow
