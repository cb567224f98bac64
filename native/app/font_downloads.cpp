/*
 * Fetches one URL into a file through libcurl, judging the transfer from inside curl's callbacks.
 * plain_download keeps a Transfer on its stack and hands it to both: open_checked_socket judges an
 * address before its socket exists, write_piece judges status and size before bytes reach the
 * working file. A callback can only make curl stop, so it leaves the reason in the Transfer, and
 * plain_download turns that into an error after curl_easy_perform. The rename comes last, so a
 * failed transfer leaves an existing destination untouched.
 */
#include "app/font_downloads.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/app_error.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLinkNotAllowed = "That link isn't allowed.";
constexpr const char* kDidNotFinish = "The download didn't finish.";

bool ipv4_public(const unsigned char a[4]) {
  const uint32_t v = static_cast<uint32_t>(a[0]) << 24 | static_cast<uint32_t>(a[1]) << 16 |
                     static_cast<uint32_t>(a[2]) << 8 | a[3];
  // The prefix length must be 1 to 32: with 0 the shift would be by the full width, which is
  // undefined.
  auto in = [&](uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0000200, 24) ||
           in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24) ||
           in(0xE0000000, 4) || in(0xF0000000, 4));
}

bool is_loopback(const std::string& ip) { return ip.rfind("127.", 0) == 0 || ip == "::1"; }

// The working file: the destination with its extension replaced.
fs::path working_file(const fs::path& destination) {
  fs::path p = destination;
  p.replace_extension("fennlow-part");
  return p;
}

// Shared by plain_download and the callbacks, which run only inside curl_easy_perform, so the
// plain pointers to it stay valid. A write_errno of 0 means that no write failed.
struct Transfer {
  PlainDownloadOptions options;
  uint64_t limit = 0;
  uint64_t written = 0;
  int fd = -1;
  bool refused_address = false;
  bool too_big = false;
  bool bad_status = false;
  int write_errno = 0;
  CURL* curl = nullptr;
};

// Every socket curl opens, for the first address and for each redirect hop,
// is for an address checked here: the address connected is the one checked.
curl_socket_t open_checked_socket(void* data, curlsocktype, struct curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(data);
  char text[INET6_ADDRSTRLEN] = {};
  if (address->family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
  } else if (address->family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
  }
  const std::string ip = text;
  if (!is_public_address(ip) && !(t->options.allow_loopback && is_loopback(ip))) {
    t->refused_address = true;
    // To curl this is a failed connection, and it may go on to the host's next address. The flag
    // can therefore be set on a transfer that still succeeds.
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Returning anything but the piece's full length ends the transfer.
size_t write_piece(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Checked before writing, so the body of an error page never lands in the working file.
  if (status < 200 || status > 299) {
    t->bad_status = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counts the bytes that really arrive, whatever length the server declared. With a limit of 100
  // and 90 written, a piece of 10 passes and one of 11 is refused whole.
  if (t->written + len > t->limit) {
    t->too_big = true;
    return CURL_WRITEFUNC_ERROR;
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t w = ::write(t->fd, data + done, len - done);
    if (w < 0) {
      // An interrupted write is retried, and a short one continues from where it stopped.
      if (errno == EINTR) continue;
      t->write_errno = errno;
      return CURL_WRITEFUNC_ERROR;
    }
    done += static_cast<size_t>(w);
  }
  t->written += len;
  return len;
}

AppError curl_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
      return AppError::of(ErrorKind::Network);
    default:
      return AppError::invalid(kDidNotFinish);
  }
}

}  // namespace

// Text that parses as neither IPv4 nor IPv6, such as a host name, is not public.
bool is_public_address(const std::string& ip) {
  unsigned char a[16];
  if (inet_pton(AF_INET, ip.c_str(), a) == 1) return ipv4_public(a);
  if (inet_pton(AF_INET6, ip.c_str(), a) != 1) return false;
  static const unsigned char zero[10] = {};
  if (std::memcmp(a, zero, 10) == 0) {
    // ::, ::1, IPv4-compatible and IPv4-mapped (::ffff:a.b.c.d) forms.
    if (a[10] == 0xff && a[11] == 0xff) return ipv4_public(a + 12);
    return false;
  }
  if ((a[0] & 0xfe) == 0xfc) return false;                    // unique local fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;    // link-local fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;    // site-local fec0::/10
  if (a[0] == 0xff) return false;                             // multicast
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return false;  // documentation
  // The bytes not listed are zero, so comparing 12 covers the whole prefix.
  static const unsigned char nat64[12] = {0x00, 0x64, 0xff, 0x9b};
  if (std::memcmp(a, nat64, 12) == 0) return ipv4_public(a + 12);  // 64:ff9b::/96 carries an IPv4 address
  if (a[0] == 0x20 && a[1] == 0x02) return ipv4_public(a + 2);     // 6to4 carries one too
  return true;
}

Status plain_download(const std::string& url, const fs::path& destination, uint64_t limit,
                      const PlainDownloadOptions& options) {
  const bool https = url.rfind("https://", 0) == 0;
  const bool test_http = options.allow_loopback && url.rfind("http://127.0.0.1:", 0) == 0;
  if (!https && !test_http) return AppError::invalid(kLinkNotAllowed);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return AppError::of(ErrorKind::Network);
  Transfer t;
  t.options = options;
  t.limit = limit;
  t.curl = curl.get();
  const char* protocols = options.allow_loopback ? "http,https" : "https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // A transfer that moves no byte for the stall time ends.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
  // Lets curl refuse a file whose declared length is over the limit before its body is fetched.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_piece);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Fennlow");

  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return io_error_value(ec);
  const fs::path part = working_file(destination);
  // Leftovers of an earlier attempt are emptied, and a symbolic link in the working file's place
  // makes the open fail.
  t.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (t.fd < 0) return io_error_from_errno(errno);

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Status result = ok_status();
  // The recorded reasons are tested before the general curl code, since a stopped callback would
  // otherwise read as an unfinished download. The flag alone is not enough here: a later address
  // may have connected.
  if (t.refused_address && code == CURLE_COULDNT_CONNECT) {
    result = AppError::invalid(kLinkNotAllowed);
  } else if (t.too_big || code == CURLE_FILESIZE_EXCEEDED) {
    result = AppError::of(ErrorKind::TooBig);
  } else if (t.bad_status || (code == CURLE_OK && (status < 200 || status > 299))) {
    result = AppError::invalid("The download didn't start (" + std::to_string(status) + ").");
  } else if (t.write_errno != 0) {
    result = io_error_from_errno(t.write_errno);
  } else if (code != CURLE_OK) {
    result = curl_failure(code);
  } else if (::fsync(t.fd) != 0) {
    result = io_error_from_errno(errno);
  }
  ::close(t.fd);
  if (!result.ok()) {
    fs::remove(part, ec);
    return result;
  }
  // Both names are in one folder, so the rename replaces the destination in a single step.
  fs::rename(part, destination, ec);
  if (ec) return io_error_value(ec);
  return ok_status();
}

}  // namespace fennlow
