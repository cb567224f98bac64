/*
 * Turns the raw text of a file request into values, with no I/O and no state of its own.
 * find_head_end is called again as bytes arrive, the caller holding its scan position, until the
 * head is complete. parse_request_head then walks that head line by line and keeps the Range value
 * as plain text. parse_range_header reads that text separately, because suffix ranges and clamping
 * need the file's length.
 */
#include "net/file_requests.h"

#include <limits>
#include <utility>

#include "base/json.h"
#include "base/lower.h"
#include "base/text.h"
#include "core/file_kinds.h"

namespace fennlow::net {

namespace {

// An unsigned decimal number with one optional leading "+", within 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps: at v = 1844674407370955161 a next digit of 5
    // still fits, while 6 is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Only `a` is folded, so `b` must already be lower case.
bool ascii_iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == b; }

// The first two words of a line split at runs of white space; missing words are empty.
std::pair<std::string_view, std::string_view> first_two_words(std::string_view line) {
  std::string_view words[2];
  size_t count = 0, start = 0;
  bool in_word = false;
  for (size_t i = 0; i < line.size() && count < 2;) {
    const auto [c, n] = decode_utf8_at(line, i);
    if (is_unicode_space(c)) {
      if (in_word) words[count++] = line.substr(start, i - start);
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = i;
    }
    i += n;
  }
  if (in_word && count < 2) words[count++] = line.substr(start);
  return {words[0], words[1]};
}

}  // namespace

std::string_view read_head_line(std::string_view head, size_t& pos) {
  const size_t start = pos;
  const size_t nl = head.find('\n', start);
  pos = nl == std::string_view::npos ? head.size() : nl + 1;
  return head.substr(start, pos - start);
}

std::optional<size_t> find_head_end(std::string_view received, size_t& scan) {
  for (;;) {
    // An unfinished line leaves scan at its start. After "GET / HTTP/1.1\r\n\r" scan stays at 16,
    // so when the "\n" arrives the whole "\r\n" is seen and 18 is returned.
    const size_t start = scan;
    const size_t nl = received.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    scan = nl + 1;
    // The first line is the request line, never the end of the head.
    const std::string_view line = received.substr(start, scan - start);
    if (start > 0 && (line == "\n" || line == "\r\n")) return scan;
  }
}

std::optional<FileRequestHead> parse_request_head(std::string_view head) {
  size_t pos = 0;
  const std::string_view request_line = read_head_line(head, pos);
  if (!is_valid_utf8(request_line)) return std::nullopt;
  FileRequestHead request;
  const auto [method, target] = first_two_words(request_line);
  request.method = method;
  request.target = target;
  while (pos < head.size()) {
    const std::string_view line = read_head_line(head, pos);
    // Checked line by line, so bytes after the blank line cannot fail the request.
    if (!is_valid_utf8(line)) return std::nullopt;
    if (line == "\n" || line == "\r\n") break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_iequals(trim_unicode_space(line.substr(0, colon)), "range")) {
      request.range = std::string(trim_unicode_space(line.substr(colon + 1)));
    }
  }
  return request;
}

ByteRange parse_range_header(std::optional<std::string_view> value, uint64_t length) {
  constexpr ByteRange kUnsatisfiable{ByteRange::Kind::Unsatisfiable};
  if (!value) return {};
  std::string_view text = trim_unicode_space(*value);
  constexpr std::string_view kUnit = "bytes=";
  // The match is case-sensitive; anything else counts as no range, which means the whole file.
  if (!text.starts_with(kUnit)) return {};
  text.remove_prefix(kUnit.size());
  const std::string_view spec = trim_unicode_space(text.substr(0, text.find(',')));
  const size_t dash = spec.find('-');
  // Refusing an empty file here keeps length - 1 below from wrapping.
  if (dash == std::string_view::npos || length == 0) return kUnsatisfiable;
  if (dash == 0) {
    const auto n = parse_decimal(spec.substr(1));
    if (!n || *n == 0) return kUnsatisfiable;
    // A suffix counts from the end: "-200" of 1000 bytes gives 800-999, and "-5000" is cut to the
    // whole file, 0-999.
    return {ByteRange::Kind::Range, length - std::min(*n, length), length - 1};
  }
  const auto first = parse_decimal(spec.substr(0, dash));
  if (!first) return kUnsatisfiable;
  uint64_t last = length - 1;
  if (const std::string_view b = spec.substr(dash + 1); !b.empty()) {
    const auto given = parse_decimal(b);
    if (!given) return kUnsatisfiable;
    last = std::min(last, *given);
  }
  // With 1000 bytes, "900-5000" was clamped to 900-999 and passes, while "1000-" and "5-2" are
  // refused.
  if (*first >= length || last < *first) return kUnsatisfiable;
  return {ByteRange::Kind::Range, *first, last};
}

std::string_view media_content_type(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string_view raw = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (raw.size() > 4) return "application/octet-stream";
  const FileType* type = file_type(ascii_lower(raw));
  // A known type outside the media list is also sent as plain bytes.
  if (type != nullptr && (type->lists & kMediaRouteList)) return type->content_type;
  return "application/octet-stream";
}

bool is_loopback_peer(const boost::asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.is_v6() && address.to_v6() == boost::asio::ip::address_v6::loopback();
}

}  // namespace fennlow::net
