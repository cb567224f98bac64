#include "assistant/control_server.h"

#include <unistd.h>

#include <charconv>

#include "base/random.h"
#include "core/atomic_write.h"
#include "core/file_io.h"

namespace fennlow {

namespace fs = std::filesystem;
namespace http = net::http;

namespace {

net::Response json_reply(http::status status, const Json& body) {
  auto r = net::make_response(status, dump_json(body), "application/json");
  // One request per connection.
  r.keep_alive(false);
  return r;
}

net::Response error_reply(http::status status, const char* text) { return json_reply(status, control_error(text)); }

// The presented token: the rest of a value that begins with "Bearer " exactly;
// a later header of the name replaces an earlier one.
std::string presented_token(const net::RequestHead& head) {
  std::string token;
  for (const auto& field : head) {
    if (field.name() != http::field::authorization) continue;
    const std::string_view value = field.value();
    token = value.size() >= 7 && value.substr(0, 7) == "Bearer " ? std::string(value.substr(7)) : std::string();
  }
  return token;
}

std::optional<uint64_t> declared_length(const net::RequestHead& head) {
  auto it = head.find(http::field::content_length);
  if (it == head.end()) return std::nullopt;
  const std::string_view v = it->value();
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string make_control_token() { return uuid_v4_hex() + uuid_v4_hex(); }

std::unique_ptr<ControlServer> ControlServer::start(boost::asio::io_context& io, std::shared_ptr<ControlState> state,
                                                    const fs::path& data_dir, net::ServerLimits limits) {
  std::unique_ptr<ControlServer> self(new ControlServer(state, data_dir / "control.json"));
  std::weak_ptr<ControlState> weak = state;

  net::Handler handler;
  handler.on_head = [weak](const net::RequestHead& head, uint64_t& body_limit) -> std::optional<net::Response> {
    auto st = weak.lock();
    if (!st) return error_reply(http::status::service_unavailable, "Not allowed.");
    if (auto length = declared_length(head); length && *length > kControlBodyLimit) {
      return error_reply(http::status::payload_too_large, "Too large.");
    }
    std::string expected;
    {
      std::lock_guard lock(st->lock);
      expected = st->token;
    }
    // A web page in a browser on this computer must never drive the editor.
    const bool from_page = head.find(http::field::origin) != head.end();
    if (from_page || expected.empty() || !constant_time_equal(presented_token(head), expected)) {
      return error_reply(http::status::unauthorized, "Not allowed.");
    }
    body_limit = kControlBodyLimit;
    return std::nullopt;
  };
  handler.on_request = [weak](net::Request req, std::shared_ptr<net::Exchange> exchange) {
    auto st = weak.lock();
    if (!st) return exchange->respond(error_reply(http::status::not_found, "Not found."));
    const bool enabled = st->enabled.load();
    const std::string_view target = req.target();
    if (req.method() == http::verb::post && target == "/v1/call") {
      if (!enabled) return exchange->respond(error_reply(http::status::forbidden, kAiAccessOff));
      auto body = parse_json(std::string_view(req.body().data(), req.body().size()));
      if (!body) return exchange->respond(error_reply(http::status::bad_request, "The request is not JSON."));
      control_dispatch(*body, *st, CallOrigin::Local,
                       [exchange](Json answer) { exchange->respond(json_reply(http::status::ok, answer)); });
      return;
    }
    if (req.method() == http::verb::get && target == "/v1/status") {
      const Json status{{"ok", true}, {"result", {{"enabled", enabled}, {"version", kControlVersion}}}};
      return exchange->respond(json_reply(http::status::ok, status));
    }
    exchange->respond(error_reply(http::status::not_found, "Not found."));
  };

  // The head's lines may hold 16 KiB, besides the request line.
  limits.header_limit = 16 * 1024 + 8 * 1024;
  limits.default_body_limit = kControlBodyLimit;
  limits.max_connections = kControlConnections;
  self->server_ = std::make_unique<net::HttpServer>(io, std::move(handler), limits);
  if (self->server_->listen(0)) return nullptr;
  const std::string token = make_control_token();
  {
    std::lock_guard lock(state->lock);
    state->token = token;
  }
  const Json file{{"pid", static_cast<uint64_t>(::getpid())},
                  {"port", self->server_->port()},
                  {"token", token},
                  {"version", kControlVersion}};
  if (!write_file_atomic(self->file_, dump_json(file)).ok()) return nullptr;
  return self;
}

ControlServer::~ControlServer() {
  if (server_) server_->stop();
}

void ControlServer::remove_file() const {
  auto text = read_file(file_, 64 * 1024);
  if (!text.ok()) return;
  auto parsed = parse_json(text.value());
  if (!parsed || !parsed->is_object() || !parsed->contains("pid")) return;
  const Json& pid = (*parsed)["pid"];
  if (!pid.is_number_unsigned() || pid.get<uint64_t>() != static_cast<uint64_t>(::getpid())) return;
  std::error_code ec;
  fs::remove(file_, ec);
}

}  // namespace fennlow
