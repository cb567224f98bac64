#include "assistant/control_server.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "base/json_depth.h"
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

static_assert(kMaxJsonDepth == 256, "the sentence names the depth limit");
constexpr const char* kTooDeep =
    "This call is nested too deeply: Fennlow reads at most 256 levels of arrays and objects.";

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

std::string_view trim_ascii_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// An unsigned decimal with an optional leading "+"; anything else (empty, a
// lone sign, another character, an overflow) is 0.
uint64_t lenient_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

bool printable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; });
}

// Assistant programs are answered however they write their heads: only the
// request line and the headers that matter are read, each as simply as it
// can be (a line without ":" is skipped, a later header replaces an earlier
// one, an unreadable length is 0), and handed on in a form the parser takes.
// Text that is not UTF-8 ends the connection unanswered.
std::optional<std::string> control_head(const std::vector<std::string>& lines) {
  if (lines.empty() || !is_valid_utf8(lines[0])) return std::nullopt;
  std::vector<std::string_view> words;
  const std::string_view request_line = lines[0];
  for (size_t i = 0; i < request_line.size();) {
    const size_t start = request_line.find_first_not_of(" \t\r\f\v", i);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(request_line.find_first_of(" \t\r\f\v", start), request_line.size());
    words.push_back(request_line.substr(start, end - start));
    i = end;
  }
  if (words.size() < 2) return std::nullopt;  // the parser needs a method and a path
  std::optional<std::string> authorization;
  std::optional<uint64_t> length;
  std::optional<std::string> encoding;
  bool origin = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!is_valid_utf8(line)) return std::nullopt;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trim_ascii_space(line.substr(0, colon)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view value = trim_ascii_space(line.substr(colon + 1));
    if (name == "authorization") {
      // A value the parser would refuse can never be the token.
      authorization = printable(value) ? std::string(value) : std::string();
    } else if (name == "content-length") {
      length = lenient_length(value);
    } else if (name == "origin") {
      origin = true;
    } else if (name == "transfer-encoding") {
      encoding = std::string(value);  // a chunked body is still read
    }
  }
  std::string head = std::string(words[0]) + " " + std::string(words[1]) + " HTTP/1.1\r\n";
  if (authorization && !authorization->empty()) head += "Authorization: " + *authorization + "\r\n";
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  if (encoding) head += "Transfer-Encoding: " + *encoding + "\r\n";
  if (origin) head += "Origin: null\r\n";
  return head + "\r\n";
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
      if (!body) {
        const std::string_view text(req.body().data(), req.body().size());
        return exchange->respond(
            error_reply(http::status::bad_request, nesting_within_limit(text) ? "The request is not JSON." : kTooDeep));
      }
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

  handler.rewrite_head = control_head;
  handler.too_large = [] { return error_reply(http::status::payload_too_large, "Too large."); };
  // The head's lines may hold 16 KiB, besides the request line; past that the
  // head is cut and the request goes on.
  limits.header_limit = 16 * 1024;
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
