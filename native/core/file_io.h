#pragma once
// Whole-file reads.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

struct stat;

namespace fennlow {

// A file as stat sees it: a rewrite, a replacement under its name or a touch
// changes at least one of these.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_s = 0;
  int64_t modified_ns = 0;
  int64_t changed_s = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const struct stat& st);

// The whole content of a file. With a limit, a file larger than `max_bytes`
// is refused (as `too_big`) from its size before any of it is read.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes = UINT64_MAX);

// The whole of a text file as UTF-8 (bad sequences replaced, nothing else
// changed), refused with the message `too_big` over `limit` bytes. Opened
// without blocking, so a named pipe without a writer cannot hold the caller.
Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t limit, const char* too_big);

// Refuses what is not a regular file (a named pipe, a device, a socket, a
// folder) before anything opens it: reading a pipe waits for a writer that
// may never come. A missing path is not_found.
Status require_regular_file(const std::filesystem::path& path);
// The refusal of something that is not a regular file, by its stat mode.
AppError not_a_file_error(unsigned mode);

// A file that ffmpeg's content probing would open as a list of other files
// (an ffconcat list, an HLS playlist), whatever its name says.
bool is_list_of_files(const std::filesystem::path& path);

}  // namespace fennlow
