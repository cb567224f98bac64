/*
 * Reads whole files into memory under a byte limit, and tells regular files and list files from
 * the rest. Both readers test the limit twice, against the size from stat and against the bytes
 * that really arrive, because a file can grow in between. Reads interrupted by a signal are
 * repeated. Failures of the system calls come back as errors built from errno, except in the list
 * probe, which answers false.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/json.h"
#include "base/unique_fd.h"

namespace fennlow {

// The change time is kept beside the modification time because a program can set the latter back,
// while doing so moves the former.
FileStamp file_stamp(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   st.st_mtim.tv_sec,
                   st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec,
                   st.st_ctim.tv_nsec};
}

Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error_from_errno(errno);
  auto fail = [fd](AppError e) -> Result<std::string> {
    ::close(fd);
    return e;
  };
  // Asked of the descriptor, not the path, so that size and kind belong to the very file that is
  // read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_from_errno(errno));
  // Opening a folder for reading succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return fail(io_error_from_errno(EISDIR));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(AppError::of(ErrorKind::TooBig));
  // Read straight into the answer. One byte more than the size (or than the
  // limit) shows the end of the file, or that it grew past the limit meanwhile.
  const uint64_t cap = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string out;
  size_t used = 0;
  out.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) + 1, cap)));
  for (;;) {
    if (used == out.size()) {
      if (used > max_bytes) return fail(AppError::of(ErrorKind::TooBig));
      // A file that reports size 0 but has content starts with a buffer of 1 byte and goes on with
      // 4096. Since `used` is at most `max_bytes` here, the cap of one more still leaves room; a
      // full buffer would make read return 0, which looks like the end of the file.
      out.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(out.size() * 2, 4096), cap)));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  ::close(fd);
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t limit, const char* too_big) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_error_from_errno(errno);
  if (static_cast<uint64_t>(st.st_size) > limit) return AppError::invalid(too_big);
  // Not blocking on open: a named pipe without a writer must not hold the command.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return io_error_from_errno(errno);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  std::array<char, 64 * 1024> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<size_t>(n));
    // Also a file that grew after its size was read.
    if (bytes.size() > limit) return AppError::invalid(too_big);
  }
  // The limit has been applied to the raw bytes, before bad sequences are replaced.
  return lossy_utf8(bytes);
}

AppError not_a_file_error(unsigned mode) {
  const char* what = S_ISFIFO(mode)                     ? "a named pipe"
                     : S_ISDIR(mode)                    ? "a folder"
                     : S_ISSOCK(mode)                   ? "a socket"
                     : (S_ISCHR(mode) || S_ISBLK(mode)) ? "a device"
                                                        : "not a regular file";
  return AppError::invalid(std::string("That is ") + what + ", not a media file.");
}

Status require_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (::stat(path.c_str(), &st) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(st.st_mode)) return not_a_file_error(st.st_mode);
  return ok_status();
}

bool is_list_of_files(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  char head[32];
  ssize_t got;
  do {
    got = ::read(fd.get(), head, sizeof head);
  } while (got < 0 && errno == EINTR);
  // An empty file, or one that cannot be read, is not a list.
  if (got <= 0) return false;
  const std::string_view text(head, static_cast<size_t>(got));
  // The mark must start at the very first byte, so 32 bytes are more than enough for either.
  return text.starts_with("ffconcat version") || text.starts_with("#EXTM3U");
}

}  // namespace fennlow
