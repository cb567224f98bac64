/*
 * Opens a regular file once and keeps the descriptor together with its path and stamp, so that
 * check() can later tell whether the file is still the same.
 */
#include "core/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/sidecar.h"

namespace fennlow {

namespace fs = std::filesystem;

AppError file_changed_error() { return AppError::invalid(kFileChangedText); }

bool is_file_changed(const AppError& error) { return error == file_changed_error(); }

Result<HeldFile> HeldFile::open(const fs::path& path) {
  // O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP; links in the folders
  // above are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return AppError::path_not_allowed();
    return io_error_from_errno(errno);
  }
  HeldFile held;
  // Owned from here on, so the early returns below close it too.
  held.fd_ = std::shared_ptr<const int>(new int(fd), [](const int* d) {
    ::close(*d);
    delete d;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(st.st_mode)) return not_a_file_error(st.st_mode);
  held.path_ = path;
  held.stamp_ = file_stamp(st);
  FEN_TRY(input, descriptor_input(fd, path));
  held.input_ = std::move(input.name);
  held.input_held_ = std::move(input.held);
  return held;
}

Status HeldFile::check() const {
  struct stat now {
  }, named{};
  // The descriptor shows changes to the held file itself; the path shows another file put under
  // its name.
  if (::fstat(*fd_, &now) != 0 || file_stamp(now) != stamp_) return file_changed_error();
  if (::stat(path_.c_str(), &named) != 0 || file_stamp(named) != stamp_) return file_changed_error();
  return ok_status();
}

}  // namespace fennlow
