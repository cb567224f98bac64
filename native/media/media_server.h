#pragma once
// The loopback media server: the page's video elements, MP4 reader and sound
// and picture loaders read local files from it with single byte ranges.
//
//   http://127.0.0.1:PORT/TOKEN/<base64url of the UTF-8 path, no padding>
//
// The token (64 hexadecimal digits) is new on every run and compared in
// constant time; every file passes the same read check as the commands'
// paths. GET and HEAD are served (OPTIONS answers a CORS preflight), one
// request per connection, bodies streamed from the file with sendfile so that
// a range deep in a huge file costs what one at its start does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "base/result.h"

namespace fennlow {

// Admits a path text from a URL and answers the path to open; any error
// answers 404 without saying why.
using MediaPathCheck = std::function<Result<std::filesystem::path>(std::string_view)>;

struct MediaServerLimits {
  // More simultaneous connections than this are closed as soon as accepted.
  size_t max_connections = 256;
  // A client that sends no complete request head within this time is dropped.
  std::chrono::milliseconds head_timeout{10'000};
  // A client that takes no bytes of its answer for this long is dropped.
  std::chrono::milliseconds stall_timeout{60'000};
};

// Binds 127.0.0.1 on a port the system chooses, makes the run's token and
// accepts for as long as `io` runs. Answers the base URL, ending in "/"; a
// bind failure is an `io` error.
Result<std::string> media_server_start(boost::asio::io_context& io, MediaPathCheck check,
                                       MediaServerLimits limits = {});

// What a Range header asks of a file of `length` bytes. Only the first range
// of a list counts; a header in another unit is ignored.
struct MediaRange {
  enum class Kind { None, Range, Unsatisfiable };
  Kind kind = Kind::None;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};
MediaRange parse_range_header(std::optional<std::string_view> value, uint64_t length);

// The Content-Type for a path, by the text after its last ".".
std::string_view media_content_type(std::string_view path);

// The request as far as the server reads it.
struct MediaRequestHead {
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
std::optional<MediaRequestHead> parse_media_request_head(std::string_view head);

// IPv4 127.0.0.0/8 or IPv6 ::1.
bool is_loopback_peer(const boost::asio::ip::address& address);

}  // namespace fennlow
