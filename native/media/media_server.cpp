#include "media/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/base64.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"

namespace fennlow {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The most of a request head the server reads; what lies beyond is never
// looked at (only discarded while the connection closes).
constexpr size_t kHeadLimit = 16 * 1024;
// Bytes sent for one connection before the others get their turn.
constexpr uint64_t kTurnBytes = 4 * 1024 * 1024;
// How long an answered client may take to close its end, and how much more
// it may send meanwhile, before the connection is simply closed.
constexpr std::chrono::milliseconds kLinger{2'000};
constexpr size_t kLingerBytes = 256 * 1024;
// Connections taken from the listener per wake-up.
constexpr size_t kAcceptBatch = 16;
// How long accepting pauses after an error (such as running out of descriptors).
constexpr std::chrono::milliseconds kAcceptPause{20};

constexpr std::string_view kSuccessFields =
    "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Expose-Headers: Content-Range, Content-Length, Accept-Ranges\r\n"
    "Cross-Origin-Resource-Policy: cross-origin\r\nX-Content-Type-Options: nosniff\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n";
constexpr std::string_view kPreflight =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\nAccess-Control-Allow-Headers: Range\r\n"
    "Access-Control-Max-Age: 86400\r\nConnection: close\r\n\r\n";

std::string error_head(std::string_view status) {
  std::string head = "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return head;
}

std::string unsatisfiable_head(uint64_t length) {
  return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(length) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string success_head(bool partial, std::string_view type, uint64_t first, uint64_t body_length,
                         uint64_t file_length) {
  std::string head;
  head.reserve(512);
  head += partial ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK";
  head += "\r\nContent-Type: ";
  head += type;
  head += "\r\nContent-Length: ";
  head += std::to_string(body_length);
  head += kSuccessFields;
  if (partial) {
    head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + body_length - 1) + "/" +
            std::to_string(file_length) + "\r\n";
  }
  head += "\r\n";
  return head;
}

// An unsigned decimal number with one optional leading "+", within 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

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

class Connection;

// State shared by the accept loop and every connection.
struct ServerShared {
  explicit ServerShared(asio::io_context& io) : io(io), sweep_timer(io) {}
  asio::io_context& io;
  std::string token;
  MediaPathCheck check;
  MediaServerLimits limits;
  std::atomic<size_t> connections{0};
  // Connections waiting on their client, whose deadlines a periodic sweep
  // checks while there are any (no timer runs while the server is idle).
  std::mutex watch_lock;  // "media server lock"
  Connection* watched = nullptr;
  bool sweeping = false;
  asio::steady_timer sweep_timer;
};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t ns_of(std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

void arm_sweep(const std::shared_ptr<ServerShared>& shared);

// One connection: one request read, one answer written, then closed. Its
// steps run one at a time, each started by the one before, so it needs no
// lock of its own. The socket's descriptor is driven directly (recv, send,
// sendfile) and Asio only waits for readiness when a call would block; an
// answer that fits in the socket's buffers is served without any wait.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over `fd`, a non-blocking socket.
  Connection(int fd, std::shared_ptr<ServerShared> shared)
      : shared_(std::move(shared)), fd_(fd), socket_(shared_->io) {}

  ~Connection() {
    if (!closed_) {
      unwatch();
      release();
    }
    --shared_->connections;
  }

  void begin() {
    extend(shared_->limits.head_timeout);
    read_head();
  }

  // Called by the sweep, under the watch lock, for a connection past its deadline.
  void expire() {
    if (expired_.exchange(true)) return;
    // Wakes the connection's pending wait; its step then sees the flag and closes.
    ::shutdown(fd_, SHUT_RDWR);
  }
  bool due(int64_t now) const { return deadline_.load(std::memory_order_relaxed) < now; }

  Connection* prev = nullptr;  // the watch list, under the watch lock
  Connection* next = nullptr;

 private:
  void extend(std::chrono::milliseconds d) { deadline_.store(now_ns() + ns_of(d), std::memory_order_relaxed); }

  void watch() {
    if (watched_) return;
    watched_ = true;
    ServerShared& s = *shared_;
    std::lock_guard lock(s.watch_lock);
    next = s.watched;
    if (next) next->prev = this;
    s.watched = this;
    if (!s.sweeping) {
      s.sweeping = true;
      arm_sweep(shared_);
    }
  }

  void unwatch() {
    if (!watched_) return;
    watched_ = false;
    ServerShared& s = *shared_;
    std::lock_guard lock(s.watch_lock);
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    if (s.watched == this) s.watched = next;
    prev = next = nullptr;
  }

  template <class Step>
  void wait(asio::socket_base::wait_type type, Step step) {
    // Only a connection that has to wait is handed to Asio (and to the sweep).
    if (!socket_.is_open()) {
      boost::system::error_code ec;
      socket_.assign(tcp::v4(), fd_, ec);
      if (ec) return close();
    }
    watch();
    socket_.async_wait(type, [self = shared_from_this(), step](const boost::system::error_code& ec) {
      if (ec || self->expired_) return self->close();
      ((*self).*step)();
    });
  }

  void read_head() {
    for (;;) {
      const ssize_t n = ::recv(fd_, head_.data() + received_, kHeadLimit - received_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(tcp::socket::wait_read, &Connection::read_head);
      if (n < 0) return close();
      const std::string_view received(head_.data(), received_ + static_cast<size_t>(n));
      received_ = received.size();
      if (auto end = find_head_end(received, scan_)) return media_server_serve(received.substr(0, *end));
      // The end of the stream or the size limit ends the head where it stands.
      if (n == 0 || received_ == kHeadLimit) return media_server_serve(received);
    }
  }

  void media_server_serve(std::string_view head_text) {
    if (expired_) return close();  // the sweep ended the stream, not the client
    head_size_ = head_text.size();
    extend(shared_->limits.stall_timeout);
    auto request = parse_media_request_head(head_text);
    if (!request) return close();
    const std::string& method = request->method;
    const bool options = method == "OPTIONS";
    if (method != "GET" && method != "HEAD" && !options) return answer(error_head("405 Method Not Allowed"));

    std::string_view target = request->target;
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    const size_t slash = target.find('/');
    const std::string_view token = target.substr(0, slash);
    const std::string_view encoded = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (!constant_time_equal(std::string(token), shared_->token)) return answer(error_head("404 Not Found"));
    if (options) return answer(std::string(kPreflight));

    auto path = base64url_decode(encoded.substr(0, encoded.find_first_of("?#")));
    if (!path || !is_valid_utf8(*path)) return answer(error_head("400 Bad Request"));
    auto admitted = shared_->check(*path);
    if (!admitted.ok()) return answer(error_head("404 Not Found"));
    // Non-blocking, so that a named pipe cannot hold the thread; regular files ignore it.
    file_ = ::open(admitted.value().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file_ < 0) return answer(error_head("404 Not Found"));
    struct stat st {};
    if (::fstat(file_, &st) != 0) return close();
    if (!S_ISREG(st.st_mode)) return answer(error_head("404 Not Found"));
    const auto length = static_cast<uint64_t>(st.st_size);

    const MediaRange range = parse_range_header(request->range, length);
    if (range.kind == MediaRange::Kind::Unsatisfiable) return answer(unsatisfiable_head(length));
    const bool partial = range.kind == MediaRange::Kind::Range;
    const uint64_t first = partial ? range.first : 0;
    const uint64_t body_length = partial ? range.last - range.first + 1 : length;
    out_ = success_head(partial, media_content_type(*path), first, body_length, length);
    if (method == "HEAD" || body_length == 0) return write_head();
    offset_ = static_cast<off_t>(first);
    remaining_ = body_length;
    write_head();
  }

  void answer(std::string head) {
    out_ = std::move(head);
    write_head();
  }

  void write_head() {
    // The head leaves in the same packet as the start of the body.
    const int more = remaining_ > 0 ? MSG_MORE : 0;
    while (sent_ < out_.size()) {
      const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | more);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(tcp::socket::wait_write, &Connection::write_head);
      if (n < 0) return close();
      sent_ += static_cast<size_t>(n);
      extend(shared_->limits.stall_timeout);
    }
    if (remaining_ > 0) return send_body();
    finish();
  }

  void send_body() {
    uint64_t turn = 0;
    while (remaining_ > 0) {
      const auto want = static_cast<size_t>(std::min(remaining_, kTurnBytes));
      const ssize_t n = ::sendfile(fd_, file_, &offset_, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (turn > 0) extend(shared_->limits.stall_timeout);
        return wait(tcp::socket::wait_write, &Connection::send_body);
      }
      if (n < 0) return close();
      if (n == 0) break;  // the file became shorter: the body ends early
      remaining_ -= static_cast<uint64_t>(n);
      turn += static_cast<uint64_t>(n);
      if (turn >= kTurnBytes && remaining_ > 0) {
        extend(shared_->limits.stall_timeout);
        asio::post(shared_->io, [self = shared_from_this()] {
          if (self->expired_) return self->close();
          self->send_body();
        });
        return;
      }
    }
    finish();
  }

  // The answer is complete. Closing while the client's unread bytes sit in our
  // receive queue would reset the connection and could lose the answer: then
  // the sending side is shut first and the client's end awaited for a moment.
  void finish() {
    if (file_ >= 0) {
      ::close(file_);
      file_ = -1;
    }
    int unread = 0;
    if (received_ == head_size_ && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0) return close();
    if (::shutdown(fd_, SHUT_WR) != 0) return close();
    extend(kLinger);
    drain();
  }

  void drain() {
    char discard[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, discard, sizeof discard, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait(tcp::socket::wait_read, &Connection::drain);
      if (n <= 0) return close();
      drained_ += static_cast<size_t>(n);
      if (drained_ > kLingerBytes) return close();
    }
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    // Off the watch list before the descriptor can be reused.
    unwatch();
    release();
  }

  void release() {
    boost::system::error_code ec;
    if (socket_.is_open()) {
      socket_.close(ec);
    } else {
      ::close(fd_);
    }
    if (file_ >= 0) {
      ::close(file_);
      file_ = -1;
    }
  }

  std::shared_ptr<ServerShared> shared_;
  const int fd_;
  tcp::socket socket_;  // holds the descriptor once the connection has waited
  std::atomic<int64_t> deadline_{0};
  std::atomic<bool> expired_{false};
  bool watched_ = false;
  std::array<char, kHeadLimit> head_;
  size_t received_ = 0;
  size_t scan_ = 0;
  size_t head_size_ = 0;
  std::string out_;
  size_t sent_ = 0;
  int file_ = -1;
  off_t offset_ = 0;
  uint64_t remaining_ = 0;
  size_t drained_ = 0;
  bool closed_ = false;
};

// Closes the watched connections past their deadlines; stops when none is left.
void sweep(const std::shared_ptr<ServerShared>& shared) {
  const int64_t now = now_ns();
  std::lock_guard lock(shared->watch_lock);
  if (shared->watched == nullptr) {
    shared->sweeping = false;
    return;
  }
  for (Connection* c = shared->watched; c != nullptr; c = c->next) {
    if (c->due(now)) c->expire();
  }
  arm_sweep(shared);
}

// Under the watch lock.
void arm_sweep(const std::shared_ptr<ServerShared>& shared) {
  // Often enough that a limit is kept to within a quarter of it (or a second).
  const auto shortest = std::min(shared->limits.head_timeout, shared->limits.stall_timeout);
  const auto tick = std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1'000));
  shared->sweep_timer.expires_after(tick);
  shared->sweep_timer.async_wait([shared](const boost::system::error_code& ec) {
    if (!ec) sweep(shared);
  });
}

struct Listener {
  Listener(asio::io_context& io, std::shared_ptr<ServerShared> shared)
      : acceptor(io), pause(io), shared(std::move(shared)) {}
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  std::shared_ptr<ServerShared> shared;
};

asio::ip::address address_of(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    return asio::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr));
  }
  if (peer.ss_family == AF_INET6) {
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr.s6_addr, bytes.size());
    return asio::ip::address_v6(bytes);
  }
  return {};
}

// Waits until connections are waiting, takes them (a few at a time), lets the
// next wait go on on another thread and serves the ones taken right here:
// most requests are then answered without a single further wait.
void media_server_accept_loop(std::shared_ptr<Listener> listener) {
  Listener& l = *listener;
  l.acceptor.async_wait(tcp::acceptor::wait_read, [listener = std::move(listener)](
                                                       const boost::system::error_code& ec) mutable {
    if (ec == asio::error::operation_aborted) return;
    ServerShared& shared = *listener->shared;
    std::array<int, kAcceptBatch> taken;
    size_t count = 0;
    bool failed = static_cast<bool>(ec);
    while (!failed && count < taken.size()) {
      sockaddr_storage peer{};
      socklen_t peer_length = sizeof peer;
      const int fd = ::accept4(listener->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        failed = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      // Counted before the test: accepts may run on two threads at once.
      if (!is_loopback_peer(address_of(peer)) || shared.connections.fetch_add(1) >= shared.limits.max_connections) {
        if (is_loopback_peer(address_of(peer))) --shared.connections;
        ::close(fd);  // closed before anything is read
        continue;
      }
      taken[count++] = fd;
    }
    std::shared_ptr<ServerShared> shared_ref = listener->shared;
    if (failed) {
      // Usually out of descriptors: try again shortly instead of spinning.
      Listener& paused = *listener;
      paused.pause.expires_after(kAcceptPause);
      paused.pause.async_wait([listener = std::move(listener)](const boost::system::error_code& wait_ec) mutable {
        if (!wait_ec) media_server_accept_loop(std::move(listener));
      });
    } else {
      media_server_accept_loop(std::move(listener));
    }
    for (size_t i = 0; i < count; ++i) std::make_shared<Connection>(taken[i], shared_ref)->begin();
  });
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
    const size_t start = scan;
    const size_t nl = received.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    scan = nl + 1;
    // The first line is the request line, never the end of the head.
    const std::string_view line = received.substr(start, scan - start);
    if (start > 0 && (line == "\n" || line == "\r\n")) return scan;
  }
}

std::optional<MediaRequestHead> parse_media_request_head(std::string_view head) {
  size_t pos = 0;
  const std::string_view request_line = read_head_line(head, pos);
  if (!is_valid_utf8(request_line)) return std::nullopt;
  MediaRequestHead request;
  const auto [method, target] = first_two_words(request_line);
  request.method = method;
  request.target = target;
  while (pos < head.size()) {
    const std::string_view line = read_head_line(head, pos);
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

MediaRange parse_range_header(std::optional<std::string_view> value, uint64_t length) {
  constexpr MediaRange kUnsatisfiable{MediaRange::Kind::Unsatisfiable};
  if (!value) return {};
  std::string_view text = trim_unicode_space(*value);
  constexpr std::string_view kUnit = "bytes=";
  if (!text.starts_with(kUnit)) return {};
  text.remove_prefix(kUnit.size());
  const std::string_view spec = trim_unicode_space(text.substr(0, text.find(',')));
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos || length == 0) return kUnsatisfiable;
  if (dash == 0) {
    const auto n = parse_decimal(spec.substr(1));
    if (!n || *n == 0) return kUnsatisfiable;
    return {MediaRange::Kind::Range, length - std::min(*n, length), length - 1};
  }
  const auto first = parse_decimal(spec.substr(0, dash));
  if (!first) return kUnsatisfiable;
  uint64_t last = length - 1;
  if (const std::string_view b = spec.substr(dash + 1); !b.empty()) {
    const auto given = parse_decimal(b);
    if (!given) return kUnsatisfiable;
    last = std::min(last, *given);
  }
  if (*first >= length || last < *first) return kUnsatisfiable;
  return {MediaRange::Kind::Range, *first, last};
}

std::string_view media_content_type(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string_view raw = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (raw.size() > 4) return "application/octet-stream";
  std::string ext(raw);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},        {"mov", "video/quicktime"},
      {"qt", "video/quicktime"},   {"mkv", "video/x-matroska"}, {"webm", "video/webm"},
      {"avi", "video/x-msvideo"},  {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},
      {"aac", "audio/mp4"},        {"wav", "audio/wav"},        {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},        {"opus", "audio/ogg"},       {"flac", "audio/flac"},
      {"aif", "audio/aiff"},       {"aiff", "audio/aiff"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"webp", "image/webp"},
  };
  for (const auto& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

bool is_loopback_peer(const asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback();
}

Result<std::string> media_server_start(asio::io_context& io, MediaPathCheck check, MediaServerLimits limits) {
  // sendfile has no flag that keeps a vanished client from raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  auto shared = std::make_shared<ServerShared>(io);
  shared->token = uuid_v4_hex() + uuid_v4_hex();
  shared->check = std::move(check);
  shared->limits = limits;
  auto listener = std::make_shared<Listener>(io, std::move(shared));

  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  listener->acceptor.open(endpoint.protocol(), ec);
  if (!ec) listener->acceptor.bind(endpoint, ec);
  if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) listener->acceptor.native_non_blocking(true, ec);
  tcp::endpoint local;
  if (!ec) local = listener->acceptor.local_endpoint(ec);
  if (ec) return AppError::io(ec.message());
  const std::string base =
      "http://127.0.0.1:" + std::to_string(local.port()) + "/" + listener->shared->token + "/";
  // The loop owns the listener: it accepts for as long as the io_context runs.
  media_server_accept_loop(std::move(listener));
  return base;
}

}  // namespace fennlow
