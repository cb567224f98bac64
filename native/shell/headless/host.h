/*
 * Ties an HTTP server to the shell and the dispatcher: the server calls back into the host with a
 * request, and the host passes the work on and sees to the answer.
 */
#pragma once
// The headless host's HTTP face: the page, the command channel, the event
// stream and the test controls, on 127.0.0.1 behind a per-run token.
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ipc/dispatcher.h"
#include "net/http_server.h"
#include "shell/headless/headless_shell.h"

namespace fennlow {

class HeadlessHost {
 public:
  // Keeps references to io, shell and dispatcher, so all three must outlive the host.
  HeadlessHost(boost::asio::io_context& io, HeadlessShell& shell, Dispatcher& dispatcher, std::string token);
  boost::system::error_code listen(uint16_t port);
  uint16_t port() const { return server_->port(); }
  const std::string& token() const { return token_; }

 private:
  // Judges a request by its head alone, before on_request sees it.
  std::optional<net::Response> on_head(const net::RequestHead& head, uint64_t& body_limit);
  void on_request(net::Request req, std::shared_ptr<net::Exchange> ex);
  void handle_ipc(net::Request req, std::shared_ptr<net::Exchange> ex, std::string command);
  void handle_test(const net::Request& req, const std::shared_ptr<net::Exchange>& ex, std::string_view what);
  bool authorized(const net::RequestHead& head, bool query_allowed) const;
  net::Response serve_file(const net::Request& req, std::string_view encoded);
  void schedule_ping();

  boost::asio::io_context& io_;
  HeadlessShell& shell_;
  Dispatcher& dispatcher_;
  std::string token_;
  std::unique_ptr<net::HttpServer> server_;
  // Declared last, so it is destroyed first and its wait is cancelled while the other members
  // still stand.
  boost::asio::steady_timer ping_timer_;
};

}  // namespace fennlow
