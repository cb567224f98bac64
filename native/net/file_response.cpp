/*
 * Builds a complete file answer in memory. file_url_response decodes the path and puts it to the
 * caller's check, and only a path that the check returns reaches file_response. That function
 * opens the file, takes its size from the descriptor, turns the Range header into a first byte and
 * a count, and reads just those bytes into the body. Each return after a successful open closes
 * the descriptor first.
 */
#include "net/file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "net/file_requests.h"

namespace fennlow::net {

namespace {

bool read_exact(int fd, uint64_t offset, char* out, uint64_t n) {
  while (n > 0) {
    // pread may return fewer bytes than asked, hence the loop; 0 means the file ended early and
    // counts as failure.
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

Response file_response(const std::filesystem::path& path, const RequestHead& head, std::string_view content_type,
                       uint64_t max_range, uint64_t max_whole) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Type and size come from the open descriptor, so they describe the very file that is read
  // below.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return make_response(http::status::not_found, "That file is missing.", "text/plain");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const auto it = head.find(http::field::range);
  const auto range =
      parse_range_header(it == head.end() ? std::nullopt : std::optional<std::string_view>(it->value()), size);
  Response r{http::status::ok, head.version()};
  r.set(http::field::accept_ranges, "bytes");
  r.set(http::field::cache_control, "no-store");
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    ::close(fd);
    r.result(http::status::range_not_satisfiable);
    r.set(http::field::content_range, "bytes */" + std::to_string(size));
    return r;
  }
  uint64_t first = 0, count = size;
  if (range.kind == ByteRange::Kind::Range) {
    first = range.first;
    // A long range is shortened, not refused: "bytes=0-" on 100000000 bytes with a 16 MiB cap
    // answers "bytes 0-16777215/100000000", and the client asks again for the rest.
    count = std::min(range.last - first + 1, max_range);
    r.result(http::status::partial_content);
    r.set(http::field::content_range,
          "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" + std::to_string(size));
  } else if (size > max_whole) {
    ::close(fd);
    // Decided before the method is looked at, so a HEAD without a range gets this answer too.
    return make_response(http::status::payload_too_large, "Ask for that file in ranges.", "text/plain");
  }
  r.set(http::field::content_type, content_type);
  if (head.method() == http::verb::head) {
    ::close(fd);
    // The body stays empty, so the length a GET would have is set by hand.
    r.content_length(count);
    return r;
  }
  r.body().resize(count);
  const bool ok = read_exact(fd, first, r.body().data(), count);
  ::close(fd);
  // Replaces the whole response, so a partly filled body is never sent.
  if (!ok) return make_response(http::status::internal_server_error, "The file could not be read.", "text/plain");
  return r;
}

Response file_url_response(const FilePathCheck& check, std::string_view encoded_path, const RequestHead& head,
                           uint64_t max_range) {
  auto path = base64url_decode(encoded_path);
  if (!path) return make_response(http::status::not_found, "Not found.", "text/plain", head.version());
  auto checked = check(*path);
  if (!checked.ok()) {
    const bool missing = checked.error().kind == ErrorKind::NotFound;
    return make_response(missing ? http::status::not_found : http::status::forbidden, user_message(checked.error()),
                         "text/plain", head.version());
  }
  // Opens the path the check returned, but takes the type from the path that was asked for.
  return file_response(checked.value(), head, media_content_type(*path), max_range);
}

}  // namespace fennlow::net
