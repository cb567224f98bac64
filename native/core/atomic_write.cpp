#include "core/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/json.h"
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

}  // namespace

Result<AtomicFile> AtomicFile::write(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) return AppError::path_not_allowed();
  FEN_CHECK(create_private_dirs(parent));

  const std::string name = lossy_utf8(target.filename().native());
  fs::path temp = parent / ("." + name + "." + uuid_v4_hex() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
