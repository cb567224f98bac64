/*
 * Answers what the web view asks of the program's own schemes: embedded page files, command calls
 * and local files. Answers are collected in a SchemeAnswer, which finish turns into a WebKit
 * response. Page files are answered at once. Commands and local files may take longer, so they
 * hold a reference to the request, build the answer on whichever thread has it, and go back
 * through on_main to finish. Commands also carry the page's current cancel signal, which
 * watch_page fires and replaces when a new load starts.
 */
#include "shell/gtk/web_schemes.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "core/app_state.h"
#include "ipc/wire.h"
#include "net/file_response.h"
#include "net/url.h"
#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/plugins.h"

namespace fennlow {

namespace {

constexpr const char* kIpcOrigin = "fennlow-ipc://localhost";
constexpr const char* kAssetOrigin = "fennlow-asset://localhost";
// Large enough for the biggest project text (200 MiB) in a JSON body.
constexpr size_t kIpcBodyLimit = 512ull * 1024 * 1024;
// The most bytes of one answer to a range; the reader asks on for the rest.
constexpr uint64_t kLargestSlice = 16ull * 1024 * 1024;

bool starts_with(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// finish sends `raw` when it is set and `bytes` otherwise. `content_length` changes only the
// declared header, not the stream's size, so a HEAD answer can declare 5000 while its body is
// empty.
struct SchemeAnswer {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
  // A command's raw answer, sent instead of `bytes` (an hour of sound is over a gigabyte).
  std::optional<Bytes> raw;
  // The length a HEAD answer declares; else the size of the body.
  std::optional<uint64_t> content_length;
};

// A buffer handed to GLib as it is: the bytes object owns it and frees it with itself.
template <class Buffer>
GBytes* adopt_bytes(Buffer&& buffer) {
  using Held = std::decay_t<Buffer>;
  // The buffer moves to the heap first, so that data() and size() are read from the object that
  // lives until GLib calls the free function, not from the caller's temporary.
  auto* held = new Held(std::move(buffer));
  return g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<Held*>(p); }, held);
}

// Finishes a request; WebKit objects are touched on the main thread only.
void finish(WebKitURISchemeRequest* request, SchemeAnswer a) {
  // The size is taken before the buffer is moved out on the next line; read afterwards, it would
  // no longer describe the body.
  const size_t n = a.raw ? a.raw->size() : a.bytes.size();
  GBytes* body = a.raw ? adopt_bytes(std::move(*a.raw)) : adopt_bytes(std::move(a.bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(n));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", a.content_type.c_str());
  soup_message_headers_set_content_length(headers, static_cast<goffset>(a.content_length.value_or(n)));
  for (const auto& [name, value] : a.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

SchemeAnswer plain(int status, std::string text) {
  SchemeAnswer a;
  a.status = status;
  a.bytes = std::move(text);
  return a;
}

const char* header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  return h ? soup_message_headers_get_one(h, name) : nullptr;
}

// The request came from our page in our window's web view.
bool from_page(WebKitURISchemeRequest* request, WebKitWebView* view) {
  const char* origin = header(request, "Origin");
  return webkit_uri_scheme_request_get_web_view(request) == view && origin != nullptr &&
         std::strcmp(origin, kPageOrigin) == 0;
}

// Script in the page can read a header of a cross-origin answer, beyond a few basic ones, only if
// it is named in `exposed`. A new header that the page must read has to be added at the call.
void add_cors(SchemeAnswer& a, const char* exposed) {
  a.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
  a.headers.emplace_back("Access-Control-Expose-Headers", exposed);
  a.headers.emplace_back("Vary", "Origin");
}

// 204 carries no body. The star admits the page's x- headers without naming them, and 600 lets the
// engine reuse the answer for ten minutes instead of asking before each call.
SchemeAnswer preflight(const char* methods) {
  SchemeAnswer a = plain(204, "");
  a.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
  a.headers.emplace_back("Access-Control-Allow-Methods", methods);
  a.headers.emplace_back("Access-Control-Allow-Headers", "*");
  a.headers.emplace_back("Access-Control-Max-Age", "600");
  return a;
}

// Gives an empty string when there is no body, and nullopt when a read fails or the limit is
// passed. The stream is ours to release on each way out.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return out;
  char buf[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
    if (n < 0) {
      g_object_unref(body);
      return std::nullopt;
    }
    if (n == 0) break;
    // Checked before the append, so `out` never grows past the limit; a body of exactly 512 MiB
    // still passes.
    if (out.size() + static_cast<size_t>(n) > kIpcBodyLimit) {
      g_object_unref(body);
      return std::nullopt;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(body);
  return out;
}

Headers x_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (h == nullptr) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        // Names are stored in lower case, so X-Name and x-name land on one key, where the later
        // value stays.
        std::string lower(name);
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        if (lower.starts_with("x-")) (*static_cast<Headers*>(data))[lower] = value;
      },
      &out);
  return out;
}

// An HTTP answer of the shared file code as a scheme answer.
SchemeAnswer from_response(const net::Response& r) {
  SchemeAnswer a;
  a.status = static_cast<int>(r.result_int());
  if (auto type = r[net::http::field::content_type]; !type.empty()) a.content_type = std::string(type);
  for (const auto& field : r) {
    if (field.name() == net::http::field::content_type || field.name() == net::http::field::content_length) continue;
    a.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  a.bytes.assign(r.body().begin(), r.body().end());
  // An empty body with a length is how a HEAD answer arrives: the declared length is kept, or
  // finish would declare 0. With a body present, the size of the bytes is used.
  if (a.bytes.empty()) {
    if (auto len = r[net::http::field::content_length]; !len.empty()) a.content_length = std::stoull(std::string(len));
  }
  return a;
}

}  // namespace

bool is_page_uri(const char* uri) {
  return starts_with(uri, kPageOrigin) && (uri[std::strlen(kPageOrigin)] == '/' || uri[std::strlen(kPageOrigin)] == 0);
}

WebSchemes::WebSchemes(GtkShell& shell, Dispatcher& dispatcher) : shell_(shell), dispatcher_(dispatcher) {}

// The context keeps a bare pointer to this object and gets no destroy function, so this object
// must outlive the requests made through the context.
void WebSchemes::install(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kPageScheme, kIpcScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  }
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

void WebSchemes::watch_page(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event != WEBKIT_LOAD_STARTED) return;
                     auto* schemes = static_cast<WebSchemes*>(self);
                     // The new signal is in place before the old one fires, so calls of the coming
                     // page do not start out cancelled. Calls already running hold the old signal
                     // through caller_gone.
                     std::exchange(schemes->page_gone_, std::make_shared<CancelSignal>())->cancel();
                   }),
                   this);
}

void WebSchemes::on_page(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_uri(uri)) return finish(request, plain(404, "Not found."));
  auto asset = serve_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) return finish(request, plain(404, "Not found."));
  SchemeAnswer a;
  a.content_type = asset->content_type;
  a.bytes = std::move(asset->bytes);
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (asset->csp) {
    a.headers.emplace_back("Content-Security-Policy", *asset->csp);
    a.headers.emplace_back("Cache-Control", "no-store");
  }
  finish(request, std::move(a));
}

void WebSchemes::on_ipc(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WebSchemes*>(self)->serve_ipc(request);
}

// Checks method, address and command name, turns the body into an Invocation, then hands it on
// with a respond function. A refusal before that point finishes the request at once; once the
// extra reference is taken, answers go through respond.
void WebSchemes::serve_ipc(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (g_strcmp0(method, "OPTIONS") == 0) {
    ++ipc_preflights_;
    return finish(request, preflight("POST"));
  }
  if (g_strcmp0(method, "POST") != 0) return finish(request, plain(405, "Use POST."));
  if (!starts_with(webkit_uri_scheme_request_get_uri(request), kIpcOrigin)) {
    return finish(request, plain(404, "Not found."));
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The command name is the path without its leading slash, percent-decoded: /open%5Ffile becomes
  // open_file. A path that does not decode, or an empty name, gets 400.
  auto command = net::percent_decode(path && path[0] == '/' ? path + 1 : "");
  if (!command || command->empty()) return finish(request, plain(400, "Bad command name."));

  Invocation inv;
  inv.command = std::move(*command);
  auto body = read_body(request);
  if (!body) return finish(request, plain(413, "The body is too large."));
  const char* type = header(request, "Content-Type");
  // A prefix test, so parameters may follow the type. Any other type, or none, is read as JSON,
  // and an empty body then counts as {}.
  if (starts_with(type, "application/octet-stream")) {
    inv.body = Bytes(body->begin(), body->end());
  } else if (body->empty()) {
    inv.body = Json::object();
  } else {
    auto parsed = parse_json(*body);
    if (!parsed) return finish(request, plain(400, "The body is not JSON."));
    inv.body = std::move(*parsed);
  }
  inv.headers = x_headers(request);
  auto main = shell_.main_window();
  const bool local = main && from_page(request, main->web_view());
  if (local) inv.window = main;
  inv.caller_gone = page_gone_;

  // The request has to live until the answer is given, perhaps much later. The matching unref
  // follows finish in respond, so respond must run exactly once: a second run would finish and
  // unref the request again, and without a run it would never be let go.
  g_object_ref(request);
  GtkShell* shell = &shell_;
  inv.respond = [request, shell](Reply reply) {
    // Written out where the answer comes from: a whole project's text would hold the window's
    // thread for as long.
    SchemeAnswer a;
    // This header tells the outcome, as the status stays 200 for errors too. It and the type are
    // read from `reply` before wire_body takes it.
    a.headers.emplace_back("X-Fennlow-Ipc", reply.is_error() ? "error" : "ok");
    a.headers.emplace_back("Cache-Control", "no-store");
    add_cors(a, "X-Fennlow-Ipc, Content-Type");
    a.content_type = reply.kind == Reply::Kind::Bytes ? "application/octet-stream" : "application/json";
    a.raw = wire_body(std::move(reply));
    // Answers may come from any thread; WebKit takes them on the main thread.
    shell->on_main([request, a = std::move(a)]() mutable {
      finish(request, std::move(a));
      g_object_unref(request);
    });
  };
  if (is_plugin_command(inv.command)) {
    return dispatch_plugin_call(shell_, dispatcher_.context().runtime, std::move(inv), local);
  }
  // Only our own page may call the program's commands.
  if (!local) return inv.respond(Reply::reject(not_allowed_by_acl_text(inv.command)));
  if (!dispatcher_.invoke_handler(inv)) inv.respond(Reply::reject(command_not_found_text(inv.command)));
}

void WebSchemes::on_asset(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WebSchemes*>(self)->serve_asset_file(request);
}

void WebSchemes::serve_asset_file(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (g_strcmp0(method, "OPTIONS") == 0) return finish(request, preflight("GET, HEAD"));
  // Refusals carry the CORS headers as well, or the page would see a bare network error instead of
  // the status.
  const auto deny = [&](int status, const char* text) {
    SchemeAnswer a = plain(status, text);
    add_cors(a, "Content-Range, Content-Length, Accept-Ranges");
    finish(request, std::move(a));
  };
  if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) return deny(405, "Use GET.");
  auto main = shell_.main_window();
  auto state = dispatcher_.context().states.get<AppState>();
  if (!starts_with(webkit_uri_scheme_request_get_uri(request), kAssetOrigin) || !main || !state ||
      webkit_uri_scheme_request_get_web_view(request) != main->web_view()) {
    return deny(404, "Not found.");
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string encoded = raw_path && raw_path[0] == '/' ? raw_path + 1 : "";
  // The shared file code takes an HTTP request head, so one is made up with the method, version
  // 1.1 and the Range header if there was one. The header is copied here, while still on the main
  // thread, because the work below runs on another.
  net::RequestHead head;
  head.method(g_strcmp0(method, "HEAD") == 0 ? net::http::verb::head : net::http::verb::get);
  head.version(11);
  if (const char* range = header(request, "Range")) head.set(net::http::field::range, range);

  // Canonical paths and reads run on the blocking pool; the answer is given on the main thread.
  g_object_ref(request);
  GtkShell* shell = &shell_;
  dispatcher_.context().runtime.spawn_blocking([request, shell, state, encoded = std::move(encoded), head] {
    const net::FilePathCheck check = [state](std::string_view text) { return state->scope.check_asset_path(text); };
    // kLargestSlice caps an answer to a range: a reader that wants all of a 40 MiB file by ranges
    // gets 16 MiB first and has to ask twice more.
    SchemeAnswer a = from_response(net::file_url_response(check, encoded, head, kLargestSlice));
    add_cors(a, "Content-Range, Content-Length, Accept-Ranges");
    shell->on_main([request, a = std::move(a)]() mutable {
      finish(request, std::move(a));
      g_object_unref(request);
    });
  });
}

}  // namespace fennlow
