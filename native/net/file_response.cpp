#include "net/file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace fennlow::net {

namespace {

std::optional<uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool read_exact(int fd, uint64_t offset, char* out, uint64_t n) {
  while (n > 0) {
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

RangeRequest parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return {};
  const std::string_view spec = header.substr(kPrefix.size());
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const auto first = parse_number(spec.substr(0, dash));
  const auto last = parse_number(spec.substr(dash + 1));
  if (!first) {
    // Suffix: the last n bytes.
    if (!last) return {};
    if (*last == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    const uint64_t n = std::min(*last, size);
    return {RangeKind::Single, {size - n, size - 1}};
  }
  if (!spec.substr(dash + 1).empty() && !last) return {};
  if (last && *last < *first) return {};  // not a valid range: ignored
  if (*first >= size) return {RangeKind::Unsatisfiable, {}};
  return {RangeKind::Single, {*first, last ? std::min(*last, size - 1) : size - 1}};
}

Response file_response(const std::filesystem::path& path, const RequestHead& head, std::string_view content_type,
                       uint64_t max_range, uint64_t max_whole) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return make_response(http::status::not_found, "That file is missing.", "text/plain");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto range = parse_range(head[http::field::range], size);
  Response r{http::status::ok, head.version()};
  r.set(http::field::accept_ranges, "bytes");
  r.set(http::field::cache_control, "no-store");
  if (range.kind == RangeKind::Unsatisfiable) {
    ::close(fd);
    r.result(http::status::range_not_satisfiable);
    r.set(http::field::content_range, "bytes */" + std::to_string(size));
    return r;
  }
  uint64_t first = 0, count = size;
  if (range.kind == RangeKind::Single) {
    first = range.range.first;
    count = std::min(range.range.last - first + 1, max_range);
    r.result(http::status::partial_content);
    r.set(http::field::content_range,
          "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" + std::to_string(size));
  } else if (size > max_whole) {
    ::close(fd);
    return make_response(http::status::payload_too_large, "Ask for that file in ranges.", "text/plain");
  }
  r.set(http::field::content_type, content_type);
  if (head.method() == http::verb::head) {
    ::close(fd);
    r.content_length(count);
    return r;
  }
  r.body().resize(count);
  const bool ok = read_exact(fd, first, r.body().data(), count);
  ::close(fd);
  if (!ok) return make_response(http::status::internal_server_error, "The file could not be read.", "text/plain");
  return r;
}

}  // namespace fennlow::net
