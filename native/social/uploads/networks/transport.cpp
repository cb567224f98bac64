/*
 * Reads upload files through descriptors and decides which addresses an upload may go to. Video
 * chunks can be read whole or streamed by a reader that opens the file once per try; both go
 * through `read_exactly`, so a file that became shorter fails instead of sending fewer bytes than
 * announced. Side files are judged by the opened descriptor before their bytes are read. The
 * remaining helpers clamp and store progress and pick a video's content type.
 */
#include "social/uploads/networks/transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/lower.h"
#include "base/unique_fd.h"
#include "core/file_io.h"

namespace fennlow::social {

namespace {

AppError early_eof() { return AppError::io("unexpected end of file"); }

Result<UniqueFd> open_for_reading(const std::string& path) {
  // Without blocking: a named pipe put in the video's place never holds the task.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return io_error_from_errno(errno);
  return fd;
}

// Reads exactly `length` bytes at `offset` into `out`.
Status read_exactly(int fd, uint64_t offset, char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    // The position is passed with the call, so the descriptor's own offset plays no part. A read
    // may return fewer bytes than asked, so the loop goes on from `done`; 0 means the file ended
    // inside the range.
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    if (n == 0) return early_eof();
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace

Result<std::string> read_upload_chunk(const Job& job, uint64_t start, uint64_t end) {
  if (end <= start) return std::string();
  FEN_TRY(fd, open_for_reading(job.file));
  std::string buffer(static_cast<size_t>(end - start), '\0');
  FEN_CHECK(read_exactly(fd.get(), start, buffer.data(), buffer.size()));
  return buffer;
}

// An empty or reversed range announces 0 bytes, and its reader ends at once without opening the
// file.
void attach_upload_chunk(SocialRequest& request, const UploadChunk& chunk) {
  request.body_size = chunk.end > chunk.start ? chunk.end - chunk.start : 0;
  request.body_source = [chunk]() -> net::BodyReader {
    // One handle per try, opened at the try's first piece.
    auto state = std::make_shared<std::pair<UniqueFd, uint64_t>>(UniqueFd(), chunk.start);
    return [chunk, state](char* buffer, size_t capacity) -> Result<size_t> {
      auto& [fd, at] = *state;
      // A count of 0 marks the end of the body. A 10-byte chunk read with a capacity of 4 yields
      // 4, 4, 2 and then 0.
      if (at >= chunk.end) return size_t{0};
      if (!fd) {
        FEN_TRY(opened, open_for_reading(chunk.path));
        fd = std::move(opened);
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, chunk.end - at));
      FEN_CHECK(read_exactly(fd.get(), at, buffer, n));
      at += n;
      return n;
    };
  };
}

// Asks the kernel which file the descriptor refers to, so links in the given path are already
// resolved and the answer concerns the file that was opened. If that can't be found out, the file
// is treated as private.
bool names_private_file(const SocialNet& net, int fd) {
  std::error_code ec;
  const auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return true;
  if (net.uploads.is_private_file) return net.uploads.is_private_file(real);
  // Without a scope to ask (tests), the program's own data folder is private.
  const auto data = net.social_dir.parent_path().lexically_normal().string();
  // The added slash keeps a sibling folder out: "/home/data" must not match "/home/database/x".
  return real.string().rfind(data + "/", 0) == 0;
}

// The checks run on the open descriptor, so replacing the path afterwards doesn't change which
// file is read. The limit is tested before the buffer is allocated. A file that shrinks after
// `fstat` ends in the early end-of-file error.
Result<std::string> read_upload_side_file(SocialNet& net, const std::string& path, uint64_t limit,
                                          const AppError& too_big) {
  FEN_TRY(fd, open_for_reading(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error_from_errno(errno);
  if (!S_ISREG(st.st_mode)) return not_a_file_error(st.st_mode);
  if (names_private_file(net, fd.get())) return AppError::path_not_allowed();
  if (static_cast<uint64_t>(st.st_size) > limit) return too_big;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  FEN_CHECK(read_exactly(fd.get(), 0, bytes.data(), bytes.size()));
  return bytes;
}

void report_upload_progress(SocialNet& net, Job& job, uint64_t confirmed, const UploadNotifier& notifier) {
  job.sent = std::min(confirmed, job.size);
  update_upload_job(net, job, notifier, UploadSave::progress);
}

Result<net::AdmittedLink> check_upload_url(bool https_only, std::string_view text,
                                           const std::vector<std::string>& trusted_suffixes) {
  const AppError refused = AppError::of(ErrorKind::Platform, kUntrustedUploadAddress);
  // The one parser of outbound addresses: what is checked here is exactly
  // the text the transfer connects to.
  auto parsed = net::check_external_link(text);
  if (!parsed.ok()) return refused;
  net::AdmittedLink link = std::move(parsed.value());
  if (!https_only && link.scheme == "http" && link.host == "127.0.0.1") return link;
  if (link.scheme != "https" || link.port) return refused;
  for (const auto& suffix : trusted_suffixes) {
    if (net::host_matches(link.host, suffix)) return link;
  }
  return refused;
}

std::string video_mime_for_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The folders are cut off first, so a dot in one isn't taken for an extension: "/a.mov/clip"
  // gives "video/mp4", while "/a/CLIP.MOV" gives "video/quicktime".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "video/mp4";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  return "video/mp4";
}

}  // namespace fennlow::social
