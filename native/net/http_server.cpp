#include "net/http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <sstream>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

namespace fennlow::net {

namespace {
class Session;
}  // namespace

// What the accept loop and every connection share; it outlives the server
// object for as long as a connection or a pending accept holds it.
struct HttpServer::Core {
  Core(asio::io_context& io, Handler handler, ServerLimits limits)
      : io(io), acceptor(asio::make_strand(io)), handler(std::move(handler)), limits(limits) {}

  // A handler call, unless the server has stopped; `leave` ends it.
  bool enter() {
    std::lock_guard lock(m);
    if (stopped) return false;
    ++running;
    return true;
  }
  void leave() {
    std::lock_guard lock(m);
    if (--running == 0) idle.notify_all();
  }

  asio::io_context& io;
  tcp::acceptor acceptor;  // used on its strand only, once listening
  const Handler handler;
  const ServerLimits limits;
  std::atomic<size_t> connections{0};
  std::atomic<size_t> streams{0};
  std::mutex m;  // "http server lock"
  std::condition_variable idle;
  bool stopped = false;
  size_t running = 0;
  // Open connections in the order they arrived. Each leaves the list in its
  // destructor, under the lock, so an entry is alive while the lock is held.
  std::list<Session*> sessions;
};

namespace {

using Core = HttpServer::Core;

class Session : public Exchange, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Core> core) : stream_(std::move(socket)), core_(std::move(core)) {}

  ~Session() override {
    release_slot();
    std::lock_guard lock(core_->m);
    if (listed_) core_->sessions.erase(place_);
  }

  // Counted already; listed here so that it can be closed or make room.
  void start() {
    {
      std::lock_guard lock(core_->m);
      place_ = core_->sessions.insert(core_->sessions.end(), this);
      listed_ = true;
      if (core_->stopped) return;  // closed with the server
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

  // What the connection waits for from its client, if anything: at the cap,
  // one that waits for its head, else for its body, makes room.
  enum class Reading { Nothing, Head, Body };
  Reading reading() const { return reading_; }
  // Whether it still holds a place (an evicted one gives its place once).
  bool counted() const { return counted_; }

  // Gives its place to a newer connection (or ends with the server): the
  // slot is free at once, the socket closes on the connection's own strand.
  void evict() {
    release_slot();
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  void respond(Response response) override {
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), r = std::move(response)]() mutable { self->send(std::move(r)); });
  }

  void start_stream(http::response_header<> head) override {
    asio::post(stream_.get_executor(), [self = shared_from_this(), h = std::move(head)]() mutable {
      std::ostringstream text;
      text << h;  // status line and fields, ending in the blank line
      self->streaming_ = true;
      self->take_stream_slot();
      self->stream_.expires_never();
      self->queue_write(text.str());
      self->watch_stream();
    });
  }

  void write(std::string chunk) override {
    asio::post(stream_.get_executor(), [self = shared_from_this(), c = std::move(chunk)]() mutable {
      if (self->streaming_) self->queue_write(std::move(c));
    });
  }

  bool closed() const override { return closed_; }

  void on_client_gone(std::function<void()> fn) override {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this(), fn = std::move(fn)]() mutable {
      if (self->closed_) return fn();
      if (self->awaiting_ != 0) self->gone_.push_back(std::move(fn));
    });
  }

 private:
  void read_head() {
    if (closed_) return;
    parser_.emplace();
    parser_->header_limit(core_->limits.header_limit);
    // The body's limit is chosen once the head is known (on_head); a limit set
    // here would already refuse a long Content-Length while the head is read.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    reading_ = Reading::Head;
    stream_.expires_after(core_->limits.head_timeout);
    if (core_->handler.rewrite_head) {
      lines_.clear();
      header_bytes_ = 0;
      dropping_ = false;
      return take_lines();
    }
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
  }

  // The head as plain lines: takes the complete lines that have arrived and
  // reads on until the head ends (a blank line, the end of the stream, or the
  // header lines passing the limit).
  void take_lines() {
    const size_t limit = core_->limits.header_limit;
    for (;;) {
      const auto data = buffer_.data();
      const std::string_view arrived(static_cast<const char*>(data.data()), data.size());
      const size_t lf = arrived.find('\n');
      if (dropping_) {
        // The rest of the line that passed the limit goes as it comes.
        if (lf == std::string_view::npos) {
          buffer_.consume(arrived.size());
          return read_lines();
        }
        buffer_.consume(lf + 1);
        return end_of_lines();
      }
      if (lf == std::string_view::npos) {
        // A line in progress counts toward the limit as it grows.
        if (lines_.empty() ? arrived.size() > limit : header_bytes_ + arrived.size() > limit) {
          if (lines_.empty()) return close();
          buffer_.consume(arrived.size());
          dropping_ = true;
        }
        return read_lines();
      }
      std::string line(arrived.substr(0, lf + 1));
      buffer_.consume(lf + 1);
      if (lines_.empty()) {
        if (line.size() > limit) return close();
      } else {
        if (line == "\n" || line == "\r\n") return end_of_lines();
        header_bytes_ += line.size();
        if (header_bytes_ > limit) return end_of_lines();
      }
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
    }
  }

  void read_lines() {
    stream_.async_read_some(buffer_.prepare(8192), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->buffer_.commit(n);
      if (ec == asio::error::eof) {
        // The end of the stream ends the head; a line cut by it is dropped.
        if (self->lines_.empty()) return self->close();
        self->buffer_.consume(self->buffer_.size());
        return self->end_of_lines();
      }
      if (ec || self->closed_) return self->close();
      self->take_lines();
    });
  }

  void end_of_lines() {
    if (closed_) return;
    if (!core_->enter()) return close();
    auto head = core_->handler.rewrite_head(lines_);
    core_->leave();
    lines_.clear();
    if (!head) return close();
    beast::error_code ec;
    parser_->header_limit(std::numeric_limits<std::uint32_t>::max());  // its lines were held to the limit
    parser_->put(asio::buffer(*head), ec);
    if (!ec && !parser_->is_header_done()) ec = http::error::partial_message;
    on_head(ec);
  }

  void on_head(beast::error_code ec) {
    // From here the connection waits for its body, unless it is answered at once.
    reading_ = Reading::Body;
    if (ec || closed_) return close();
    uint64_t body_limit = core_->limits.default_body_limit;
    if (core_->handler.on_head) {
      if (!core_->enter()) return close();
      auto refusal = core_->handler.on_head(parser_->get().base(), body_limit);
      core_->leave();
      if (refusal) {
        // The body is never read: the connection cannot be reused.
        refusal->keep_alive(false);
        return send(std::move(*refusal));
      }
    }
    // A declared length is held to the limit here, before any of the body is
    // read; the parser holds chunked bodies to it as they arrive.
    const auto length = parser_->content_length();
    if (length && *length > body_limit) return refuse_too_large();
    parser_->body_limit(body_limit);
    stream_.expires_after(core_->limits.idle);
    // Reads fill the buffer's free room: without room, a big body would
    // arrive 512 bytes per read.
    buffer_.reserve(static_cast<size_t>(std::min<uint64_t>(length.value_or(64 * 1024), 256 * 1024)));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec2, size_t) { self->on_body(ec2); });
  }

  void on_body(beast::error_code ec) {
    reading_ = Reading::Nothing;
    if (ec == http::error::body_limit) return refuse_too_large();
    if (ec) return close();
    Request req = parser_->release();
    keep_alive_ = req.keep_alive();
    stream_.expires_never();  // the handler may take its time; the head limit applies between requests
    if (!core_->enter()) return close();
    awaiting_ = ++request_number_;
    watch_client(awaiting_);
    core_->handler.on_request(std::move(req), shared_from_this());
    core_->leave();
  }

  // While a request waits for its answer, a client that closes its connection
  // has gone: the work done for it can stop. Bytes of a next request (a
  // pipelining client) end the watch; they stay unread for the next head.
  void watch_client(uint64_t number) {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), number](beast::error_code ec) {
      if (self->awaiting_ != number || self->closed_) return;
      if (!ec) {
        char c;
        const ssize_t n = ::recv(self->stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_client(number);
      }
      self->close();
    });
  }

  void client_gone() {
    auto gone = std::move(gone_);
    gone_.clear();
    for (auto& fn : gone) fn();
  }

  void refuse_too_large() {
    auto r = core_->handler.too_large
                 ? core_->handler.too_large()
                 : make_response(http::status::payload_too_large, "That request is too large.", "text/plain");
    r.keep_alive(false);
    send(std::move(r));
  }

  void send(Response r) {
    reading_ = Reading::Nothing;
    awaiting_ = 0;
    gone_.clear();
    if (closed_ || streaming_) return;
    if (!keep_alive_) r.keep_alive(false);
    r.prepare_payload();
    auto msg = std::make_shared<Response>(std::move(r));
    stream_.expires_after(core_->limits.idle);
    http::async_write(stream_, *msg, [self = shared_from_this(), msg](beast::error_code ec, size_t) {
      if (ec || !msg->keep_alive()) return self->close();
      self->read_head();
    });
  }

  // A stream's client sends nothing more; a read that ends tells us it went away.
  void watch_stream() {
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->watch_stream();
    });
  }

  void queue_write(std::string data) {
    if (closed_) return;
    // A client that stopped reading must not make us hold unbounded memory.
    if (pending_bytes_ + data.size() > 8 * 1024 * 1024) return close();
    pending_bytes_ += data.size();
    writes_.push_back(std::move(data));
    if (writes_.size() == 1) write_next();
  }

  void write_next() {
    asio::async_write(stream_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->close();
                        self->pending_bytes_ -= self->writes_.front().size();
                        self->writes_.pop_front();
                        if (!self->writes_.empty()) self->write_next();
                      });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    release_slot();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    client_gone();
  }

  void release_slot() {
    std::lock_guard lock(core_->m);
    if (!counted_.exchange(false)) return;
    if (stream_slot_) {
      --core_->streams;
    } else {
      --core_->connections;
    }
  }

  // Moves from the request slots to the streams; at the streams' cap the
  // oldest other stream closes.
  void take_stream_slot() {
    std::shared_ptr<Session> oldest;
    {
      std::lock_guard lock(core_->m);
      if (!counted_ || stream_slot_) return;
      stream_slot_ = true;
      --core_->connections;
      if (++core_->streams <= core_->limits.max_streams) return;
      for (Session* s : core_->sessions) {
        if (s == this || !s->stream_slot_ || !s->counted_) continue;
        // A reference taken here is never dropped under the lock (its destructor takes it).
        if (auto held = s->weak_from_this().lock()) {
          oldest = std::move(held);
          break;
        }
      }
    }
    if (oldest) oldest->evict();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::vector_body<char>>> parser_;
  std::shared_ptr<Core> core_;
  std::list<Session*>::iterator place_;
  bool listed_ = false;  // under the core's lock
  std::atomic<bool> counted_{true};
  bool stream_slot_ = false;                     // under the core's lock: counted among the streams
  std::atomic<Reading> reading_{Reading::Head};  // a new connection waits for its head
  // The head read as plain lines: those kept so far, the header lines' bytes,
  // and whether the rest of a line past the limit is being dropped.
  std::vector<std::string> lines_;
  size_t header_bytes_ = 0;
  bool dropping_ = false;
  std::deque<std::string> writes_;
  char discard_[512];
  size_t pending_bytes_ = 0;
  bool keep_alive_ = true;
  bool streaming_ = false;
  // The number of the request that waits for its answer (0: none), and what
  // runs if its client goes away first. Touched on the strand only.
  uint64_t awaiting_ = 0;
  uint64_t request_number_ = 0;
  std::vector<std::function<void()>> gone_;
  std::atomic<bool> closed_{false};
};

// At the cap: the oldest connection still waiting for its head, else the
// oldest still waiting for its body; a body that never comes holds its place
// no better than a head that never comes.
std::shared_ptr<Session> oldest_waiting_client(Core& core) {
  std::shared_ptr<Session> body;  // outlives the lock
  std::lock_guard lock(core.m);
  for (Session* s : core.sessions) {
    const Session::Reading reading = s->reading();
    if (!s->counted() || reading == Session::Reading::Nothing || (reading == Session::Reading::Body && body)) {
      continue;
    }
    // A reference taken here is never dropped under the lock (its destructor takes it).
    auto held = s->weak_from_this().lock();
    if (!held) continue;
    if (reading == Session::Reading::Head) return held;
    body = std::move(held);
  }
  return body;
}

void accept_next(std::shared_ptr<Core> core) {
  Core& c = *core;
  c.acceptor.async_accept(asio::make_strand(c.io),
                          [core = std::move(core)](beast::error_code ec, tcp::socket socket) mutable {
                            if (ec == asio::error::operation_aborted) return;
                            {
                              std::lock_guard lock(core->m);
                              if (core->stopped) return;
                            }
                            if (!ec) {
                              bool admitted = true;
                              if (core->connections.fetch_add(1) >= core->limits.max_connections) {
                                std::shared_ptr<Session> victim = oldest_waiting_client(*core);
                                if (victim) {
                                  victim->evict();
                                } else {
                                  --core->connections;
                                  admitted = false;
                                }
                              }
                              if (admitted) {
                                std::make_shared<Session>(std::move(socket), core)->start();
                              } else {
                                beast::error_code ignored;
                                socket.close(ignored);  // over the cap: refused before reading anything
                              }
                            }
                            if (core->acceptor.is_open()) accept_next(std::move(core));
                          });
}

}  // namespace

Response make_response(http::status status, std::string body, const std::string& content_type, unsigned version) {
  Response r{status, version};
  r.set(http::field::content_type, content_type);
  r.set(http::field::cache_control, "no-store");
  r.body().assign(body.begin(), body.end());
  return r;
}

HttpServer::HttpServer(asio::io_context& io, Handler handler, ServerLimits limits)
    : core_(std::make_shared<Core>(io, std::move(handler), limits)) {}

HttpServer::~HttpServer() { stop(); }

boost::system::error_code HttpServer::listen(uint16_t port) {
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  tcp::acceptor& acceptor = core_->acceptor;
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  port_ = acceptor.local_endpoint().port();
  accept_next(core_);
  return {};
}

size_t HttpServer::open_connections() const { return core_->connections; }
size_t HttpServer::open_streams() const { return core_->streams; }

void HttpServer::stop() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::unique_lock lock(core_->m);
    if (core_->stopped) return;
    core_->stopped = true;
    core_->idle.wait(lock, [this] { return core_->running == 0; });
    for (Session* s : core_->sessions) {
      if (auto held = s->weak_from_this().lock()) open.push_back(std::move(held));
    }
  }
  // The acceptor belongs to its strand: closed there, it ends the pending accept.
  asio::dispatch(core_->acceptor.get_executor(), [core = core_] {
    boost::system::error_code ec;
    core->acceptor.close(ec);
  });
  for (auto& s : open) s->evict();
}

}  // namespace fennlow::net
