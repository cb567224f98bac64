#pragma once
// The pieces of a local file's HTTP request that every file answer shares:
// the request head as the file server reads it, the Range header, the
// Content-Type by extension, and the loopback test of a peer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace fennlow::net {

// What a Range header asks of a file of `length` bytes. Only the first range
// of a list counts; a header in another unit is ignored.
struct ByteRange {
  enum class Kind { None, Range, Unsatisfiable };
  Kind kind = Kind::None;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};
ByteRange parse_range_header(std::optional<std::string_view> value, uint64_t length);

// The Content-Type for a path, by the text after its last ".".
std::string_view media_content_type(std::string_view path);

// The request as far as the file server reads it.
struct FileRequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> range;  // the last Range header's value
};

// One line of a request head from `pos`, up to and including "\n" (or to the
// end of `head`); `pos` moves past it.
std::string_view read_head_line(std::string_view head, size_t& pos);
// The end of a complete head (past its blank line) in the bytes received so
// far, or nothing while it is incomplete; `scan` keeps the place between calls.
std::optional<size_t> find_head_end(std::string_view received, size_t& scan);
// The request line and the Range headers of a head; nothing when a line is not
// valid UTF-8.
std::optional<FileRequestHead> parse_request_head(std::string_view head);

// IPv4 127.0.0.0/8 or IPv6 ::1.
bool is_loopback_peer(const boost::asio::ip::address& address);

}  // namespace fennlow::net
