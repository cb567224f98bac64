#include "core/atomic_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/lower.h"
#include "base/random.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

Status write_piece(int fd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    if (n == 0) return AppError::io("write zero");
    p += n;
    left -= static_cast<size_t>(n);
  }
  return ok_status();
}

// Large texts (a project of many megabytes) pass through one small buffer
// that is reused: on some virtual machines the kernel pays a fault for every
// page of a large buffer it reads for the first time, which made writing
// such a text ten times slower than copying the file.
constexpr size_t kBouncePiece = 1024 * 1024;

Status write_all(int fd, std::string_view bytes) {
  if (bytes.size() <= kBouncePiece) return write_piece(fd, bytes.data(), bytes.size());
  std::vector<char> piece(kBouncePiece);
  for (size_t at = 0; at < bytes.size(); at += kBouncePiece) {
    const size_t n = std::min(kBouncePiece, bytes.size() - at);
    std::memcpy(piece.data(), bytes.data() + at, n);
    FEN_CHECK(write_piece(fd, piece.data(), n));
  }
  return ok_status();
}

void hold(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// The temporary file, created exclusively and held until the rename (a
// sweep leaves a held file alone; a folder without locks only keeps its
// files from being swept). Where the folder can make a file without a name,
// the name appears already held: made, held, then linked under its name.
int create_held(const fs::path& parent, const fs::path& temp) {
  const int unnamed = ::open(parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    hold(unnamed);
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
    ::close(unnamed);
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) hold(fd);
  return fd;
}

// Whether the writer's files in `folder` appear already held.
bool named_when_held(const fs::path& folder) {
  const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

}  // namespace

Result<AtomicFile> AtomicFile::write(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) return AppError::path_not_allowed();
  FEN_CHECK(create_private_dirs(parent));

  const std::string name = lossy_utf8(target.filename().native());
  fs::path temp = parent / ("." + name + "." + uuid_v4_hex() + ".tmp");
  const int fd = create_held(parent, temp);
  if (fd < 0) return io_error_from_errno(errno);
  AtomicFile file(target, std::move(temp), fd);
  FEN_CHECK(write_all(fd, bytes));
  if (::fsync(fd) != 0) return io_error_from_errno(errno);
  return file;
}

Status AtomicFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return io_error_from_errno(err);
  }
  ::close(fd_);
  fd_ = -1;
  // Flush the folder entry too, so the rename survives a power cut.
  const int dfd = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  other.fd_ = -1;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
  fd_ = -1;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  FEN_TRY(file, AtomicFile::write(target, bytes));
  return file.commit();
}

bool is_atomic_temp_name(std::string_view name) {
  // "." + name + "." + 32 hex digits + ".tmp"
  constexpr size_t kTail = 1 + 32 + 4;
  if (name.size() < 2 + kTail || name[0] != '.' || !name.ends_with(".tmp")) return false;
  const std::string_view hex = name.substr(name.size() - 4 - 32, 32);
  if (name[name.size() - kTail] != '.') return false;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void sweep_abandoned_temp_files(const fs::path& folder, std::string_view extension) {
  constexpr size_t kTail = 1 + 32 + 4;
  const std::string wanted = ascii_lower(extension);
  // Where a writer may make its file before it holds it, an empty one may be
  // a write just begun.
  const auto young = named_when_held(folder) ? std::chrono::system_clock::time_point::max()
                                             : std::chrono::system_clock::now() - std::chrono::minutes(1);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_atomic_temp_name(name) || name.size() < kTail + 1 + wanted.size() ||
        ascii_lower(std::string_view(name).substr(name.size() - kTail - wanted.size(), wanted.size())) != wanted) {
      continue;
    }
    // Never through a link, never blocking on a fifo put there.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {};
    const bool abandoned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                           (st.st_size > 0 || std::chrono::system_clock::from_time_t(st.st_mtime) < young);
    // Removed while held, so no writer can take it meanwhile (its name is its own).
    if (abandoned) ::unlink(it->path().c_str());
    ::close(fd);
  }
}

void sweep_stale_temp_files(const fs::path& folder, int depth) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    std::error_code sec;
    if (entry.is_symlink(sec)) continue;
    if (entry.is_directory(sec)) {
      if (depth > 0) sweep_stale_temp_files(entry.path(), depth - 1);
    } else if (entry.is_regular_file(sec) && is_atomic_temp_name(entry.path().filename().native())) {
      fs::remove(entry.path(), sec);
    }
  }
}

}  // namespace fennlow
