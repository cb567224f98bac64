/*
 * Answers the page's HTTP requests, turning each into a static asset, a local file, an event
 * stream, a command for the dispatcher or a control for tests. The server first calls on_head,
 * which checks token and method and sets how much body may follow, then on_request, which routes
 * by path and relies on that check without repeating it. Commands, and test controls such as focus
 * and drop, are posted to the main thread through the shell. A repeating timer, started once
 * listening succeeds, pings the event streams. The handlers and the timer hold a bare this, so the
 * host must outlive their callbacks.
 */
#include "shell/headless/host.h"

#include "base/base64.h"
#include "base/lower.h"
#include "base/random.h"
#include "core/app_state.h"
#include "core/file_kinds.h"
#include "ipc/wire.h"
#include "net/file_response.h"
#include "net/url.h"
#include "shell/assets.h"
#include "shell/plugins.h"

namespace fennlow {

namespace http = net::http;

namespace {

// Large enough for the biggest project text (200 MiB) in a JSON body.
constexpr uint64_t kIpcBodyLimit = 512ull * 1024 * 1024;
// Applies to the test controls and to /events; assets and files get a limit of 0 instead.
constexpr uint64_t kTestBodyLimit = 1024 * 1024;
// The most bytes of one answer to a range; the reader asks on for the rest.
constexpr uint64_t kLargestRange = 16ull * 1024 * 1024;

// With no '?' find gives npos and substr keeps the whole target. The result points into the
// caller's string: "/file/ab?token=x" gives a view of "/file/ab".
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

// Walks the pairs between '&' and returns the first whose name matches; the value is
// percent-decoded, the name compared as it stands. For "/events?a&token=x%2By" the pair "a" has no
// '=' and is passed over, then token gives "x+y".
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return net::percent_decode(pair.substr(eq + 1));
    // The last pair has no '&' after it. Without this break amp + 1 would wrap to 0 and the loop
    // would read the same pair for ever.
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

net::Response json_response(http::status status, const Json& body) {
  return net::make_response(status, dump_json(body), "application/json");
}

// HTTP requires a 401 to name the scheme it expects, hence the extra field.
net::Response unauthorized() {
  auto r = net::make_response(http::status::unauthorized, "Missing or wrong token.", "text/plain");
  r.set(http::field::www_authenticate, "Bearer");
  return r;
}

}  // namespace

HeadlessHost::HeadlessHost(boost::asio::io_context& io, HeadlessShell& shell, Dispatcher& dispatcher, std::string token)
    : io_(io), shell_(shell), dispatcher_(dispatcher), token_(std::move(token)), ping_timer_(io) {
  net::Handler handler;
  handler.on_head = [this](const net::RequestHead& head, uint64_t& limit) { return on_head(head, limit); };
  handler.on_request = [this](net::Request req, std::shared_ptr<net::Exchange> ex) {
    on_request(std::move(req), std::move(ex));
  };
  net::ServerLimits limits;
  limits.max_connections = 128;
  // A page holds one event stream; a few pages and tests at once stay well under this.
  limits.max_streams = 32;
  server_ = std::make_unique<net::HttpServer>(io, std::move(handler), limits);
}

// The ping timer starts only once the port is bound, so a failed listen leaves no timer running.
boost::system::error_code HeadlessHost::listen(uint16_t port) {
  auto ec = server_->listen(port);
  if (!ec) schedule_ping();
  return ec;
}

void HeadlessHost::schedule_ping() {
  ping_timer_.expires_after(std::chrono::seconds(15));
  ping_timer_.async_wait([this](const boost::system::error_code& ec) {
    // A cancelled wait arrives as an error and ends the chain before the shell is touched.
    if (ec) return;
    shell_.ping_event_streams();
    schedule_ping();
  });
}

// An Authorization header, when present, decides alone: a wrong one is not made good by a right
// token in the address. The scheme must read "Bearer " exactly, case included.
bool HeadlessHost::authorized(const net::RequestHead& head, bool query_allowed) const {
  auto it = head.find(http::field::authorization);
  if (it != head.end()) {
    const std::string_view value = it->value();
    constexpr std::string_view kBearer = "Bearer ";
    return value.starts_with(kBearer) && constant_time_equal(std::string(value.substr(kBearer.size())), token_);
  }
  // Event streams and media elements cannot set headers; they carry the token
  // in the address. Nothing else may: an address is easier to leak than a header.
  if (!query_allowed) return false;
  auto q = query_param(head.target(), "token");
  return q && constant_time_equal(*q, token_);
}

// A returned response ends the request here; nullopt lets it go on to on_request. The token is
// checked before the method, so a GET of /ipc/x gets 401 without a token and 405 with one.
std::optional<net::Response> HeadlessHost::on_head(const net::RequestHead& head, uint64_t& body_limit) {
  const std::string_view path = target_path(head.target());
  const bool is_ipc = path.starts_with("/ipc/");
  const bool is_test = path.starts_with("/test/");
  const bool is_file = path.starts_with("/file/");
  if (is_ipc || is_test || is_file || path == "/events") {
    // Refused before a single byte of the body is read.
    if (!authorized(head, is_file || path == "/events")) return unauthorized();
    body_limit = is_ipc ? kIpcBodyLimit : kTestBodyLimit;
    if (is_ipc && head.method() != http::verb::post) {
      return net::make_response(http::status::method_not_allowed, "Use POST.", "text/plain");
    }
    if (is_file && head.method() != http::verb::get && head.method() != http::verb::head) {
      return net::make_response(http::status::method_not_allowed, "Use GET.", "text/plain");
    }
    // Replaces the limit set above, since a GET or HEAD of a file needs no body.
    if (is_file) body_limit = 0;
    return std::nullopt;
  }
  // What is left is the page's assets, which are served without a token.
  if (head.method() != http::verb::get && head.method() != http::verb::head) {
    return net::make_response(http::status::method_not_allowed, "Use GET.", "text/plain");
  }
  body_limit = 0;
  return std::nullopt;
}

void HeadlessHost::on_request(net::Request req, std::shared_ptr<net::Exchange> ex) {
  // An owned copy, so that path stays valid even after req has been moved into handle_ipc.
  const std::string target(req.target());
  const std::string_view path = target_path(target);
  if (path.starts_with("/ipc/")) {
    // The five characters of "/ipc/" come off before decoding, so an encoded slash belongs to the
    // command name: "/ipc/a%2Fb" gives "a/b".
    auto command = net::percent_decode(path.substr(5));
    if (!command) return ex->respond(net::make_response(http::status::bad_request, "Bad command name.", "text/plain"));
    return handle_ipc(std::move(req), std::move(ex), std::move(*command));
  }
  if (path == "/events") {
    http::response_header<> head;
    head.result(http::status::ok);
    head.version(11);
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    head.set(http::field::connection, "close");
    // The order matters: the head, then a line starting with a colon, which event stream readers
    // ignore, and only then does the shell learn of the stream. An event therefore cannot be
    // written ahead of the head.
    ex->start_stream(std::move(head));
    ex->write(": connected\n\n");
    shell_.add_event_stream(ex);
    return;
  }
  if (path.starts_with("/test/")) return handle_test(req, ex, path.substr(6));
  if (path.starts_with("/file/")) return ex->respond(serve_file(req, path.substr(6)));

  auto asset = serve_asset(path);
  if (!asset) return ex->respond(net::make_response(http::status::not_found, "Not found.", "text/plain"));
  net::Response r{http::status::ok, req.version()};
  r.set(http::field::content_type, asset->content_type);
  r.set("X-Content-Type-Options", "nosniff");
  if (asset->csp) {
    r.set("Content-Security-Policy", *asset->csp);
    r.set(http::field::cache_control, "no-store");
  }
  // A HEAD answer states the size of the asset but leaves its bytes out.
  if (req.method() == http::verb::head) {
    r.content_length(asset->bytes.size());
  } else {
    r.body().assign(asset->bytes.begin(), asset->bytes.end());
  }
  ex->respond(std::move(r));
}

net::Response HeadlessHost::serve_file(const net::Request& req, std::string_view encoded) {
  // The shell's URL for a local file: base64url of its UTF-8 path, within what
  // the page may load (granted files and the cache folder).
  auto state = dispatcher_.context().states.get<AppState>();
  if (!state) return net::make_response(http::status::not_found, "Not found.", "text/plain");
  // Borrows the local state by reference, so the check must not be kept beyond this call.
  const net::FilePathCheck check = [&state](std::string_view text) { return state->scope.check_asset_path(text); };
  return net::file_url_response(check, encoded, req.base(), kLargestRange);
}

void HeadlessHost::handle_ipc(net::Request req, std::shared_ptr<net::Exchange> ex, std::string command) {
  Invocation inv;
  inv.command = std::move(command);
  const auto content_type = req[http::field::content_type];
  auto& raw = req.body();
  // Octet-stream bodies go on as raw bytes, also when parameters follow the type. Anything else
  // must be JSON whatever type it claims, and an empty body counts as {}.
  if (content_type.starts_with("application/octet-stream")) {
    inv.body = std::move(raw);
  } else if (raw.empty()) {
    inv.body = Json::object();
  } else {
    auto parsed = parse_json(std::string_view(raw.data(), raw.size()));
    if (!parsed) {
      return ex->respond(net::make_response(http::status::bad_request, "The body is not JSON.", "text/plain"));
    }
    inv.body = std::move(*parsed);
  }
  for (const auto& field : req) {
    // Lowered so that a lookup does not depend on the client's spelling: "X-Name" is stored as
    // "x-name". A repeated name keeps the last value, and fields without the prefix, such as
    // Authorization, are not passed on.
    const std::string name = ascii_lower(std::string(field.name_string()));
    if (name.starts_with("x-")) inv.headers[name] = std::string(field.value());
  }
  inv.window = shell_.main_window();
  const unsigned version = req.version();
  // Holds ex, so the exchange lives until the answer however late it comes, and copies version
  // because req ends with this method. A rejected command still has status 200; X-Fennlow-Ipc
  // tells the two apart.
  inv.respond = [ex, version](Reply reply) {
    net::Response r{http::status::ok, version};
    r.set("X-Fennlow-Ipc", reply.is_error() ? "error" : "ok");
    r.set(http::field::cache_control, "no-store");
    // Read now because reply is moved into wire_body below.
    const bool bytes = reply.kind == Reply::Kind::Bytes;
    r.set(http::field::content_type, bytes ? "application/octet-stream" : "application/json");
    r.body() = wire_body(std::move(reply));
    ex->respond(std::move(r));
  };
  // A client that closes its request before the answer has gone: its engine runs stop.
  ex->on_client_gone([gone = inv.caller_gone] { gone->cancel(); });
  // Recorded on arrival, so the list also holds names that no handler knows. This has to come
  // before inv is moved into the lambda below.
  shell_.record_call(inv.command);
  // Like the desktop shell, calls reach the dispatcher on the main thread.
  shell_.post_main([this, inv = std::move(inv)]() mutable {
    // Plugin commands are picked out first, so a dispatcher handler under such a name is not
    // reached. A name the dispatcher does not know is rejected here, or the client would be left
    // without an answer.
    if (is_plugin_command(inv.command))
      return dispatch_plugin_call(shell_, dispatcher_.context().runtime, std::move(inv), true);
    if (!dispatcher_.invoke_handler(inv)) inv.respond(Reply::reject(command_not_found_text(inv.command)));
  });
}

// Actions posted to the main thread are answered without waiting for them to run, so a test has to
// look for the effect afterwards.
void HeadlessHost::handle_test(const net::Request& req, const std::shared_ptr<net::Exchange>& ex,
                               std::string_view what) {
  const std::string_view body(req.body().data(), req.body().size());
  // A body that does not parse becomes {}, which leaves the controls to their defaults.
  const Json args = parse_json(body).value_or(Json::object());
  if (what == "state") {
    return ex->respond(json_response(http::status::ok, Json{{"window", shell_.main_window()->describe()}}));
  }
  if (what == "focus" && req.method() == http::verb::post) {
    // {} means focused and {"focused": false} means not; a body that is JSON but no object, such
    // as [], also means not.
    const bool focused = args.is_object() && args.value("focused", true);
    shell_.post_main([this, focused] { shell_.main_window()->set_focused(focused); });
    return ex->respond(json_response(http::status::ok, nullptr));
  }
  if (what == "close" && req.method() == http::verb::post) {
    // The window's close button or the window manager's close.
    shell_.post_main([this] { shell_.request_close(); });
    return ex->respond(json_response(http::status::ok, nullptr));
  }
  if (what == "calls") return ex->respond(json_response(http::status::ok, shell_.calls()));
  if (what == "opened") return ex->respond(json_response(http::status::ok, shell_.opened_urls()));
  if (what == "second-launch" && req.method() == http::verb::post && args.is_object()) {
    // The first entry takes the place of the program name, as in a real argv. {"args": ["a", 3]}
    // gives {"fennlow", "a"}, because entries that are not strings are dropped.
    std::vector<std::string> argv{"fennlow"};
    for (const auto& a : args.value("args", Json::array())) {
      if (a.is_string()) argv.push_back(a.get<std::string>());
    }
    const std::string cwd = args.value("cwd", std::string("/"));
    // Captures copies, since the locals may be gone when this runs. The callback may be unset and
    // is tested only then.
    shell_.post_main([this, argv, cwd] {
      if (shell_.on_second_instance) shell_.on_second_instance(argv, cwd);
    });
    return ex->respond(json_response(http::status::ok, nullptr));
  }
  if (what == "drop" && req.method() == http::verb::post && args.is_object()) {
    FileDrop drop;
    for (const auto& p : args.value("paths", Json::array())) {
      if (p.is_string()) drop.paths.emplace_back(p.get<std::string>());
    }
    drop.x = args.value("x", 0.0);
    drop.y = args.value("y", 0.0);
    shell_.post_main([this, drop] {
      if (shell_.on_file_drop) shell_.on_file_drop(drop);
    });
    return ex->respond(json_response(http::status::ok, nullptr));
  }
  if (what == "menu") return ex->respond(json_response(http::status::ok, shell_.headless_menu_bar()->describe()));
  if (what == "menu-click" && req.method() == http::verb::post && args.is_object()) {
    // A missing key and a value that is not a string both give "", which matches no item in the
    // bar.
    const auto text_of = [&args](const char* key) {
      auto it = args.find(key);
      return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // {id}: a plain or check item; {role}: a standard item, which the page never hears of.
    if (args.contains("role")) {
      const std::string role = text_of("role");
      // The click is recorded on this thread under the bar's own lock; only the close that may
      // follow belongs to the main thread.
      const bool shown = shell_.headless_menu_bar()->click_standard(role);
      // Exit and Close Window close the window, as the desktop's do.
      if (shown && (role == "quit" || role == "closeWindow")) shell_.post_main([this] { shell_.request_close(); });
      return ex->respond(json_response(http::status::ok, Json{{"clicked", shown}}));
    }
    const std::string id = text_of("id");
    // Only Disabled stops the click. A Missing id is still posted and answered with clicked true.
    if (shell_.headless_menu_bar()->click(id) == HeadlessMenuBar::Click::Disabled) {
      return ex->respond(json_response(http::status::ok, Json{{"clicked", false}}));
    }
    // Clicks reach the program on the main thread, as the desktop's do.
    shell_.post_main([this, id] {
      if (shell_.on_menu_item) shell_.on_menu_item(id);
    });
    return ex->respond(json_response(http::status::ok, Json{{"clicked", true}}));
  }
  if (what == "notifications") return ex->respond(json_response(http::status::ok, shell_.notifications()));
  if (what == "dialogs") {
    // POST fills the queue of answers; other methods read the dialogs shown.
    if (req.method() == http::verb::post) {
      shell_.queue_dialog_answers(args.is_object() ? args.value("answers", Json::array()) : Json::array());
      return ex->respond(json_response(http::status::ok, nullptr));
    }
    return ex->respond(json_response(http::status::ok, shell_.dialogs_shown()));
  }
  if (what == "emit" && req.method() == http::verb::post && args.is_object() && args.contains("event")) {
    // Called directly, not posted to the main thread; a missing payload goes out as null.
    shell_.emit(args.value("event", ""), args.value("payload", Json()));
    return ex->respond(json_response(http::status::ok, nullptr));
  }
  // Also reached when the name is known but its method or body does not fit, such as a GET of
  // focus or a drop whose body is [].
  ex->respond(net::make_response(http::status::not_found, "No such test control.", "text/plain"));
}

}  // namespace fennlow
