#include "net/file_server.h"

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
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/base64.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "net/file_requests.h"

namespace fennlow::net {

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
// Connections taken from a listener per wake-up.
constexpr size_t kAcceptBatch = 16;
// How long accepting pauses after an error (such as running out of descriptors).
constexpr std::chrono::milliseconds kAcceptPause{20};
constexpr size_t kMaxRoutes = 8;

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

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int64_t ns_of(std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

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

struct Route {
  std::string token;
  FilePathCheck check;
};

class Connection;

// One serving thread: its listener, its connections and its timers. Only its
// own thread touches it once it runs.
struct Loop {
  explicit Loop(FileServer::State& state) : state(state), io(1), acceptor(io), pause(io), sweep_timer(io) {}
  FileServer::State& state;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  asio::steady_timer sweep_timer;
  // Connections waiting on their client, in the order they first waited; a
  // periodic sweep checks their deadlines while there are any.
  Connection* first = nullptr;
  Connection* last = nullptr;
  bool sweeping = false;
  bool stopping = false;
  std::thread thread;
};

void arm_sweep(Loop& loop);

}  // namespace

struct FileServer::State {
  FileServerLimits limits;
  uint16_t port = 0;
  // Written once each under the lock, then published by the count.
  std::array<Route, kMaxRoutes> routes;
  std::atomic<size_t> route_count{0};
  std::mutex route_lock;  // "file server lock"
  std::atomic<size_t> connections{0};
  std::vector<std::unique_ptr<Loop>> loops;
  std::mutex stop_lock;  // "file server lock"
  bool stopped = false;

  const Route* route_of(std::string_view token) const {
    const size_t count = route_count.load(std::memory_order_acquire);
    const Route* found = nullptr;
    for (size_t i = 0; i < count; ++i) {
      if (routes[i].token.size() == token.size() && constant_time_equal(std::string(token), routes[i].token)) {
        found = &routes[i];
      }
    }
    return found;
  }
};

namespace {

// One connection: one request read, one answer written, then closed. All of
// it runs on its loop's thread. The socket's descriptor is driven directly
// (recv, send, sendfile) and Asio only waits for readiness when a call would
// block; an answer that fits in the socket's buffers is served without any wait.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over `fd`, a non-blocking socket, counted in the server's connections.
  Connection(int fd, Loop& loop) : loop_(loop), fd_(fd), socket_(loop.io) {}
  ~Connection() { close(); }

  void begin() {
    extend(loop_.state.limits.head_timeout);
    read_head();
  }

  bool due(int64_t now) const { return deadline_ < now; }
  bool has_head() const { return head_size_ > 0; }

  void close() {
    if (closed_) return;
    closed_ = true;
    // Off the watch list before the descriptor can be reused.
    unwatch();
    boost::system::error_code ec;
    if (socket_.is_open()) {
      socket_.close(ec);  // a pending wait ends with an error and lets go of the connection
    } else {
      ::close(fd_);
    }
    if (file_ >= 0) {
      ::close(file_);
      file_ = -1;
    }
    --loop_.state.connections;
  }

  Connection* prev = nullptr;  // the loop's watch list
  Connection* next = nullptr;

 private:
  void extend(std::chrono::milliseconds d) { deadline_ = now_ns() + ns_of(d); }

  void watch() {
    if (watched_) return;
    watched_ = true;
    prev = loop_.last;
    if (prev) {
      prev->next = this;
    } else {
      loop_.first = this;
    }
    loop_.last = this;
    if (!loop_.sweeping) {
      loop_.sweeping = true;
      arm_sweep(loop_);
    }
  }

  void unwatch() {
    if (!watched_) return;
    watched_ = false;
    if (prev) {
      prev->next = next;
    } else {
      loop_.first = next;
    }
    if (next) {
      next->prev = prev;
    } else {
      loop_.last = prev;
    }
    prev = next = nullptr;
  }

  template <class Step>
  void wait(asio::socket_base::wait_type type, Step step) {
    if (loop_.stopping) return close();
    // Only a connection that has to wait is handed to Asio (and to the sweep).
    if (!socket_.is_open()) {
      boost::system::error_code ec;
      socket_.assign(tcp::v4(), fd_, ec);
      if (ec) return close();
    }
    watch();
    socket_.async_wait(type, [self = shared_from_this(), step](const boost::system::error_code& ec) {
      if (self->closed_) return;
      if (ec) return self->close();
      ((*self).*step)();
    });
  }

  void read_head() {
    for (;;) {
      const ssize_t n = ::recv(fd_, head_.data() + received_, kHeadLimit - received_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return wait(tcp::socket::wait_read, &Connection::read_head);
      if (n < 0) return close();
      const std::string_view received(head_.data(), received_ + static_cast<size_t>(n));
      received_ = received.size();
      if (auto end = find_head_end(received, scan_)) return serve(received.substr(0, *end));
      // The end of the stream or the size limit ends the head where it stands.
      if (n == 0 || received_ == kHeadLimit) return serve(received);
    }
  }

  void serve(std::string_view head_text) {
    head_size_ = std::max<size_t>(head_text.size(), 1);
    extend(loop_.state.limits.stall_timeout);
    auto request = parse_request_head(head_text);
    if (!request) return close();
    const std::string& method = request->method;
    const bool options = method == "OPTIONS";
    if (method != "GET" && method != "HEAD" && !options) return answer(error_head("405 Method Not Allowed"));

    std::string_view target = request->target;
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    const size_t slash = target.find('/');
    const std::string_view token = target.substr(0, slash);
    const std::string_view encoded = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    const Route* route = loop_.state.route_of(token);
    if (route == nullptr) return answer(error_head("404 Not Found"));
    if (options) return answer(std::string(kPreflight));

    auto path = base64url_decode(encoded.substr(0, encoded.find_first_of("?#")));
    if (!path || !is_valid_utf8(*path)) return answer(error_head("400 Bad Request"));
    auto admitted = route->check(*path);
    if (!admitted.ok()) return answer(error_head("404 Not Found"));
    // Non-blocking, so that a named pipe cannot hold the thread; regular files ignore it.
    file_ = ::open(admitted.value().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file_ < 0) return answer(error_head("404 Not Found"));
    struct stat st {};
    if (::fstat(file_, &st) != 0) return close();
    if (!S_ISREG(st.st_mode)) return answer(error_head("404 Not Found"));
    const auto length = static_cast<uint64_t>(st.st_size);

    const ByteRange range = parse_range_header(request->range, length);
    if (range.kind == ByteRange::Kind::Unsatisfiable) return answer(unsatisfiable_head(length));
    const bool partial = range.kind == ByteRange::Kind::Range;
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
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return wait(tcp::socket::wait_write, &Connection::write_head);
      if (n < 0) return close();
      sent_ += static_cast<size_t>(n);
      extend(loop_.state.limits.stall_timeout);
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
        if (turn > 0) extend(loop_.state.limits.stall_timeout);
        return wait(tcp::socket::wait_write, &Connection::send_body);
      }
      if (n < 0) return close();
      if (n == 0) break;  // the file became shorter: the body ends early
      remaining_ -= static_cast<uint64_t>(n);
      turn += static_cast<uint64_t>(n);
      if (turn >= kTurnBytes && remaining_ > 0) {
        extend(loop_.state.limits.stall_timeout);
        asio::post(loop_.io, [self = shared_from_this()] {
          if (self->closed_) return;
          if (self->loop_.stopping) return self->close();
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

  Loop& loop_;
  const int fd_;
  tcp::socket socket_;  // holds the descriptor once the connection has waited
  int64_t deadline_ = 0;
  bool watched_ = false;
  bool closed_ = false;
  std::array<char, kHeadLimit> head_;
  size_t received_ = 0;
  size_t scan_ = 0;
  size_t head_size_ = 0;  // 0 while the head is incomplete
  std::string out_;
  size_t sent_ = 0;
  int file_ = -1;
  off_t offset_ = 0;
  uint64_t remaining_ = 0;
  size_t drained_ = 0;
};

// Closes the watched connections past their deadlines; stops when none is left.
void sweep(Loop& loop) {
  const int64_t now = now_ns();
  for (Connection* c = loop.first; c != nullptr;) {
    Connection* next = c->next;
    if (c->due(now)) c->close();
    c = next;
  }
  if (loop.first == nullptr) {
    loop.sweeping = false;
    return;
  }
  arm_sweep(loop);
}

void arm_sweep(Loop& loop) {
  // Often enough that a limit is kept to within a quarter of it (or a second).
  const auto& limits = loop.state.limits;
  const auto shortest = std::min(limits.head_timeout, limits.stall_timeout);
  const auto tick = std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1'000));
  loop.sweep_timer.expires_after(tick);
  loop.sweep_timer.async_wait([&loop](const boost::system::error_code& ec) {
    if (!ec && !loop.stopping) sweep(loop);
  });
}

// At the cap: the oldest connection of this loop still waiting for its head.
Connection* oldest_without_head(Loop& loop) {
  for (Connection* c = loop.first; c != nullptr; c = c->next) {
    if (!c->has_head()) return c;
  }
  return nullptr;
}

void admit(Loop& loop, int fd, const sockaddr_storage& peer) {
  FileServer::State& state = loop.state;
  if (!is_loopback_peer(address_of(peer))) {
    ::close(fd);  // closed before anything is read
    return;
  }
  if (state.connections.fetch_add(1) >= state.limits.max_connections) {
    Connection* victim = oldest_without_head(loop);
    if (victim == nullptr) {
      --state.connections;
      ::close(fd);
      return;
    }
    victim->close();
  }
  std::make_shared<Connection>(fd, loop)->begin();
}

// Waits until connections are waiting on this loop's listener, takes them (a
// few at a time) and serves each right away: most requests are then answered
// without a single further wait.
void accept_loop(Loop& loop) {
  loop.acceptor.async_wait(tcp::acceptor::wait_read, [&loop](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted || loop.stopping) return;
    bool failed = static_cast<bool>(ec);
    for (size_t i = 0; !failed && i < kAcceptBatch; ++i) {
      sockaddr_storage peer{};
      socklen_t peer_length = sizeof peer;
      const int fd = ::accept4(loop.acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        failed = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      admit(loop, fd, peer);
    }
    if (!failed) return accept_loop(loop);
    // Usually out of descriptors: try again shortly instead of spinning.
    loop.pause.expires_after(kAcceptPause);
    loop.pause.async_wait([&loop](const boost::system::error_code& wait_ec) {
      if (!wait_ec && !loop.stopping) accept_loop(loop);
    });
  });
}

boost::system::error_code open_listener(tcp::acceptor& acceptor, uint16_t port, bool share) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && share) {
    const int on = 1;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      ec.assign(errno, boost::system::system_category());
    }
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.native_non_blocking(true, ec);
  return ec;
}

}  // namespace

Result<std::shared_ptr<FileServer>> FileServer::start(FileServerLimits limits) {
  // sendfile has no flag that keeps a vanished client from raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  auto state = std::make_shared<State>();
  state->limits = limits;
  size_t threads = limits.threads;
  if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  for (size_t i = 0; i < threads; ++i) {
    auto loop = std::make_unique<Loop>(*state);
    // Every listener shares the first one's port; the system spreads new
    // connections over them.
    auto ec = open_listener(loop->acceptor, state->port, threads > 1);
    if (ec && i == 0) return AppError::io(ec.message());
    if (ec) break;  // fewer threads then
    if (i == 0) {
      const auto local = loop->acceptor.local_endpoint(ec);
      if (ec) return AppError::io(ec.message());
      state->port = local.port();
    }
    state->loops.push_back(std::move(loop));
  }
  for (auto& loop : state->loops) {
    accept_loop(*loop);
    Loop* l = loop.get();
    l->thread = std::thread([l] { l->io.run(); });
  }
  return std::shared_ptr<FileServer>(new FileServer(std::move(state)));
}

FileServer::FileServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

FileServer::~FileServer() { stop(); }

std::string FileServer::add_route(FilePathCheck check) {
  std::lock_guard lock(state_->route_lock);
  const size_t count = state_->route_count.load(std::memory_order_relaxed);
  if (count == kMaxRoutes) return {};
  Route& route = state_->routes[count];
  route.token = uuid_v4_hex() + uuid_v4_hex();
  route.check = std::move(check);
  state_->route_count.store(count + 1, std::memory_order_release);
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + route.token + "/";
}

uint16_t FileServer::port() const { return state_->port; }

size_t FileServer::open_connections() const { return state_->connections; }

void FileServer::stop() {
  std::lock_guard lock(state_->stop_lock);
  if (state_->stopped) return;
  state_->stopped = true;
  for (auto& loop : state_->loops) {
    Loop* l = loop.get();
    asio::post(l->io, [l] {
      l->stopping = true;
      boost::system::error_code ec;
      l->acceptor.close(ec);
      l->pause.cancel();
      l->sweep_timer.cancel();
      while (l->first != nullptr) l->first->close();
    });
  }
  // With the listeners and connections closed, each loop runs out of work.
  for (auto& loop : state_->loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

}  // namespace fennlow::net
