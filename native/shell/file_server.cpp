/*
 * Serves local files over loopback HTTP under a path that carries a token. on_head checks the
 * token and method before a body is accepted, and on_request then cuts the encoded path out of the
 * target and hands it to the blocking pool. There local_file_response decodes it, passes it
 * through the path check and builds the file answer, to which the CORS headers are added.
 */
#include "shell/file_server.h"

#include "base/base64.h"
#include "base/random.h"
#include "core/file_kinds.h"
#include "net/file_response.h"

namespace fennlow {

namespace http = net::http;

namespace {

constexpr std::string_view kPrefix = "/file/";

}  // namespace

net::Response local_file_response(const LocalFileServer::PathCheck& check, std::string_view encoded_path,
                                  const net::RequestHead& head, uint64_t largest_range) {
  auto path = base64url_decode(encoded_path);
  if (!path) return net::make_response(http::status::not_found, "Not found.", "text/plain", head.version());
  auto checked = check(*path);
  if (!checked.ok()) {
    // Only NotFound becomes 404; any other refusal by the check becomes 403.
    const bool missing = checked.error().kind == ErrorKind::NotFound;
    return net::make_response(missing ? http::status::not_found : http::status::forbidden,
                              user_message(checked.error()), "text/plain", head.version());
  }
  // Type and content both come from the path the check returned, not from the requested text, so
  // what was admitted is what is read.
  const std::string type = content_type_of_path(checked.value()).value_or("application/octet-stream");
  return net::file_response(checked.value(), head, type, largest_range);
}

LocalFileServer::LocalFileServer(Runtime& runtime, PathCheck check, std::string token, std::string page_origin)
    : runtime_(runtime), check_(std::move(check)), token_(std::move(token)), origin_(std::move(page_origin)) {
  net::Handler handler;
  // Both handlers capture this, so the object must stay at its address while the server runs.
  handler.on_head = [this](const net::RequestHead& head, uint64_t& limit) { return on_head(head, limit); };
  handler.on_request = [this](net::Request req, std::shared_ptr<net::Exchange> ex) {
    on_request(std::move(req), std::move(ex));
  };
  server_ = std::make_unique<net::HttpServer>(runtime.io(), std::move(handler));
}

// Port 0 lets the system pick a free port, so base_url() is only useful after this has succeeded.
boost::system::error_code LocalFileServer::listen() { return server_->listen(0); }

std::string LocalFileServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(kPrefix) + token_ + "/";
}

net::Response LocalFileServer::with_cors(net::Response r) const {
  r.set(http::field::access_control_allow_origin, origin_);
  // Without this a script on another origin could not read Content-Range.
  r.set(http::field::access_control_expose_headers, "Content-Range, Content-Length, Accept-Ranges");
  r.set(http::field::vary, "Origin");
  return r;
}

std::optional<net::Response> LocalFileServer::on_head(const net::RequestHead& head, uint64_t& body_limit) {
  // No request here needs a body.
  body_limit = 0;
  const std::string_view target = head.target();
  const std::string_view rest = target.starts_with(kPrefix) ? target.substr(kPrefix.size()) : std::string_view();
  const auto slash = rest.find('/');
  // For "/file/abc/xyz" rest is "abc/xyz" and the part before the slash, "abc", is compared with
  // the token. A wrong prefix leaves rest empty and ends here too.
  if (slash == std::string_view::npos || !constant_time_equal(std::string(rest.substr(0, slash)), token_)) {
    return net::make_response(http::status::not_found, "Not found.", "text/plain", head.version());
  }
  if (head.method() == http::verb::options) {
    auto r = with_cors(net::make_response(http::status::no_content, "", "text/plain", head.version()));
    r.set(http::field::access_control_allow_methods, "GET, HEAD");
    r.set(http::field::access_control_allow_headers, "Range");
    return r;
  }
  if (head.method() != http::verb::get && head.method() != http::verb::head) {
    return with_cors(net::make_response(http::status::method_not_allowed, "Use GET.", "text/plain", head.version()));
  }
  // No answer yet: the request goes on to on_request.
  return std::nullopt;
}

void LocalFileServer::on_request(net::Request req, std::shared_ptr<net::Exchange> ex) {
  std::string_view target = req.target();
  // Relies on on_head having matched prefix, token and slash; with token "abc" it drops 6 + 3 + 1
  // characters and leaves "xyz".
  target = target.substr(kPrefix.size() + token_.size() + 1);
  // Canonical paths and reads wait on the disk: the blocking pool does them.
  runtime_.spawn_blocking([this, ex, encoded = std::string(target.substr(0, target.find('?'))), head = req.base()] {
    ex->respond(with_cors(local_file_response(check_, encoded, head, kLargestRange)));
  });
}

}  // namespace fennlow
