#pragma once
// A small HTTP/1.1 server for the loopback servers (headless host, control
// API). It reads the request head first so that a handler can refuse before
// any body is read, caps head size, body size, connections and idle time, and
// lets handlers answer later from any thread or keep a response open as a
// stream (server-sent events). Under a flood of idle connections it keeps
// serving: a head must arrive within a short limit, and at the connection cap
// the oldest connection still waiting for its head (else for its body) makes
// room for the new one.
// Streams have a cap of their own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace fennlow::net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using RequestHead = http::request_header<>;
using Request = http::request<http::vector_body<char>>;
using Response = http::response<http::vector_body<char>>;

struct ServerLimits {
  // Connections that carry requests. A connection that becomes a stream
  // (server-sent events) leaves this count for `max_streams`, so streams never
  // take the slots that requests need; past that cap the oldest stream closes.
  size_t max_connections = 64;
  size_t max_streams = 16;
  uint32_t header_limit = 16 * 1024;
  uint64_t default_body_limit = 1024 * 1024;
  // The most time for a whole request head, from the first byte or from the
  // end of the previous answer.
  std::chrono::milliseconds head_timeout{10'000};
  // The most time for a body, and for a client to take an answer.
  std::chrono::seconds idle{30};
};

// One request's way back to its client; safe to use from any thread.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void respond(Response response) = 0;
  // Sends the head of a response whose body follows as a stream of writes.
  virtual void start_stream(http::response_header<> head) = 0;
  virtual void write(std::string chunk) = 0;
  virtual bool closed() const = 0;
  // Runs `fn` once if the client goes away (closes its connection) before this
  // request is answered; at once when it has already gone.
  virtual void on_client_gone(std::function<void()> fn) { (void)fn; }
};

struct Handler {
  // Called when the head is read. A response answers at once and the body is
  // never read; nothing means read the body, at most `body_limit` bytes.
  std::function<std::optional<Response>(const RequestHead&, uint64_t& body_limit)> on_head;
  std::function<void(Request, std::shared_ptr<Exchange>)> on_request;
  // When set, the head is read as plain lines rather than by the parser's
  // strict rules, for a server that answers heads however they are written.
  // Header lines past `header_limit` bytes in all end the head there: the line
  // that passes the limit is dropped and the request goes on without it. Gets
  // the request line and the header lines, without their line ends; answers
  // the head to parse (ending in its blank line), or nothing to close the
  // connection unanswered.
  std::function<std::optional<std::string>(const std::vector<std::string>& lines)> rewrite_head;
  // The answer to a body past its limit; a plain text one when unset.
  std::function<Response()> too_large;
};

class HttpServer {
 public:
  HttpServer(asio::io_context& io, Handler handler, ServerLimits limits = {});
  // Stops: no handler runs once the server is gone.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Binds 127.0.0.1 on `port` (0: chosen by the system) and starts accepting.
  boost::system::error_code listen(uint16_t port = 0);
  uint16_t port() const { return port_; }
  // Stops accepting, closes every connection and waits for the handler calls
  // in progress; the handler is never called again. Never called from the handler.
  void stop();
  size_t open_connections() const;
  size_t open_streams() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  uint16_t port_ = 0;
};

// A plain response with a body and content type.
Response make_response(http::status status, std::string body, const std::string& content_type, unsigned version = 11);

}  // namespace fennlow::net
