#include "net/loopback.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <openssl/sha.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/random.h"
#include "net/http_server.h"

namespace fennlow {

namespace http = boost::beast::http;

namespace {

constexpr const char* kClose = "You can close this window and go back to Fennlow.";
constexpr const char* kTryAgain = "Go back to Fennlow and try again.";
// In bytes after decoding: a code of 2047 is taken, while one of 2048 is treated as if no code
// came.
constexpr size_t kLongestCode = 2047;
constexpr size_t kReasonLength = 120;

struct Page {
  http::status status;
  std::string title;
  std::string message;
};

net::Response page_response(const Page& page) {
  net::Response r;
  r.result(page.status);
  r.version(11);
  r.insert("content-type", "text/html; charset=utf-8");
  r.insert("cache-control", "no-store");
  // Blocks everything but inline styles, which loopback_page needs for its style element.
  r.insert("content-security-policy", "default-src 'none'; style-src 'unsafe-inline'");
  r.insert("referrer-policy", "no-referrer");
  // The session closes once this answer is written, which is what ends the polling of closed() in
  // handle_loopback_callback early.
  r.keep_alive(false);
  const std::string body = loopback_page(page.title, page.message);
  r.body().assign(body.begin(), body.end());
  r.prepare_payload();
  return r;
}

net::Response not_found() {
  net::Response r;
  r.result(http::status::not_found);
  r.version(11);
  r.keep_alive(false);
  r.prepare_payload();
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form text in one pass: "a+b%2Fc" becomes "a b/c". A percent sign without two hex digits
// after it stays as it is, so "100%" comes through whole. Escapes can spell arbitrary bytes, so
// lossy_utf8 runs on the finished string, when multi-byte characters are back together.
std::string form_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return lossy_utf8(out);
}

// With duplicate names the first wins. A name that is present with an empty value gives an empty
// string, not nullopt, so "iss=" still goes through the issuer check.
std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return std::nullopt;
}

}  // namespace

// State shared by the server's handler and the waiting thread; m_ guards armed_, outcome_,
// answering_ and call_. cv_ signals both ways: armed_ to a handler that came early, outcome_ to
// the waiter. An empty outcome_ means undecided, and once set it is not replaced, so a listener
// serves one sign-in.
class LoopbackListener {
 public:
  // The owner closes it (`close_loopback` or the wait) before dropping it, so
  // the server never stops from inside one of its own handlers.
  explicit LoopbackListener(boost::asio::io_context& io) : io_(io) {}

  boost::asio::io_context& io_;
  std::unique_ptr<net::HttpServer> server_;
  std::mutex m_;  // "sign-in listener"
  std::condition_variable cv_;
  bool armed_ = false;  // the wait has begun and knows its state
  std::optional<Result<std::string>> outcome_;
  std::shared_ptr<net::Exchange> answering_;  // the exchange that ended the wait
  LoopbackCallback call_;
};

// Splits on "&" and "=" before decoding, so an escaped %26 or %3D stays inside its value. Order
// and duplicates are kept and empty pieces skipped: "a=1&&b&c=x=y" gives a with "1", b with an
// empty value and c with "x=y".
std::vector<std::pair<std::string, std::string>> parse_loopback_request(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    if (!piece.empty()) {
      out.emplace_back(form_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string loopback_page(const std::string& title, const std::string& message) {
  return "<!doctype html><html lang=\"en-GB\"><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
         title +
         "</title><style>body{margin:0;display:grid;place-items:center;min-height:100vh;"
         "font:16px/1.5 -apple-system,system-ui,\"Segoe UI\",sans-serif;background:#f5f5f7;color:#1d1d1f}"
         "main{max-width:420px;padding:28px;text-align:center}h1{font-size:20px;font-weight:600}"
         "@media (prefers-color-scheme:dark){body{background:#0e0e10;color:#f2f2f5}}</style>"
         "<main><h1>" +
         title + "</h1><p>" + message + "</p></main></html>";
}

Result<std::shared_ptr<LoopbackListener>> listen_loopback(boost::asio::io_context& io) {
  auto listener = std::make_shared<LoopbackListener>(io);
  // The listener owns the server, which owns this handler; a shared pointer captured here would
  // form a cycle and keep all three alive.
  std::weak_ptr<LoopbackListener> weak = listener;
  net::Handler handler;
  handler.on_head = [](const net::RequestHead& head, uint64_t& body_limit) -> std::optional<net::Response> {
    const std::string_view target = head.target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (head.method_string() != "GET" || path != "/callback") return not_found();
    // A GET that declares a body is refused as too large before any of it is read.
    body_limit = 0;
    return std::nullopt;
  };
  handler.on_request = [weak](net::Request req, std::shared_ptr<net::Exchange> ex) {
    auto self = weak.lock();
    if (!self) return;
    const std::string_view target = req.target();
    const size_t q = target.find('?');
    const auto pairs = parse_loopback_request(q == std::string_view::npos ? "" : target.substr(q + 1));
    // Held to the end of the handler, except while waiting, so two callbacks arriving together
    // cannot both set the outcome.
    std::unique_lock lock(self->m_);
    // A browser may come back before its caller has begun to wait.
    self->cv_.wait_for(lock, std::chrono::seconds(5), [&] { return self->armed_ || self->outcome_.has_value(); });
    if (self->outcome_ || !self->armed_) return ex->respond(not_found());  // an answer after the end
    const auto state = first_value(pairs, "state");
    // A wrong state leaves outcome_ unset, so a stray request cannot end the wait and the real
    // callback can still arrive.
    if (!state || *state != self->call_.expected_state) {
      return ex->respond(page_response({http::status::bad_request, "That link is not for this sign-in", kTryAgain}));
    }
    Page page{http::status::ok, "Sign-in stopped", kClose};
    Result<std::string> outcome = AppError::of(ErrorKind::SignIn, "no code came back");
    // The issuer is checked before error or code is looked at, so neither is used from a
    // mismatched sender. Trailing slashes are trimmed from the received value only;
    // expected_issuer must therefore have none.
    if (auto iss = first_value(pairs, "iss")) {
      std::string issuer = *iss;
      while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
      if (issuer != self->call_.expected_issuer) {
        page = {http::status::bad_request, "Sign-in stopped", kTryAgain};
        outcome = AppError::of(ErrorKind::SignIn, "the answer came from someone else");
      }
    } else if (self->call_.issuer_required) {
      page = {http::status::bad_request, "Sign-in stopped", kTryAgain};
      outcome = AppError::of(ErrorKind::SignIn, "the answer didn't say who sent it");
    }
    // The status doubles as the result of the issuer check: it is still ok only if that check
    // passed. With neither an error nor a usable code, the "no code came back" outcome set above
    // remains.
    if (page.status == http::status::ok) {
      if (auto error = first_value(pairs, "error")) {
        const auto description = first_value(pairs, "error_description");
        outcome =
            AppError::of(ErrorKind::SignIn, first_code_points(description ? *description : *error, kReasonLength));
      } else if (auto code = first_value(pairs, "code"); code && !code->empty() && code->size() <= kLongestCode) {
        page = {http::status::ok, "You're signed in", kClose};
        outcome = *code;
      }
    }
    self->outcome_ = std::move(outcome);
    self->answering_ = ex;
    // respond only posts to the connection's strand, so calling it with m_ held does not block on
    // the network.
    ex->respond(page_response(page));
    self->cv_.notify_all();
  };
  net::ServerLimits limits;
  limits.max_connections = 16;
  limits.header_limit = 8192;
  limits.head_timeout = std::chrono::seconds(5);
  limits.idle = std::chrono::seconds(5);
  listener->server_ = std::make_unique<net::HttpServer>(io, std::move(handler), limits);
  // listen returns an error code that is true on failure; port 0 lets the system choose a free
  // one.
  if (listener->server_->listen(0) || listener->server_->port() == 0) {
    return AppError::of(ErrorKind::SignIn, "couldn't listen for the answer");
  }
  return listener;
}

uint16_t loopback_port(const LoopbackListener& listener) { return listener.server_->port(); }

void close_loopback(LoopbackListener& listener) {
  if (listener.server_) listener.server_->stop();
}

// Blocks the calling thread, so another thread must be running the io context or no request is
// served. It stops the server before returning, so the listener cannot be waited on again.
Result<std::string> handle_loopback_callback(std::shared_ptr<LoopbackListener> listener, const LoopbackCallback& call) {
  {
    std::lock_guard lock(listener->m_);
    listener->call_ = call;
    listener->armed_ = true;
  }
  listener->cv_.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + call.wait;
  std::function<void()> unhook;
  if (call.cancel) {
    std::weak_ptr<LoopbackListener> weak = listener;
    unhook = call.cancel->on_cancel([weak] {
      if (auto self = weak.lock()) {
        // Taking the lock before notifying keeps a cancellation from slipping between the waiter's
        // check of its condition and its going to sleep.
        std::lock_guard lock(self->m_);
        self->cv_.notify_all();
      }
    });
  }
  Result<std::string> outcome = AppError::of(ErrorKind::SignInTimeout);
  std::shared_ptr<net::Exchange> answering;
  {
    std::unique_lock lock(listener->m_);
    listener->cv_.wait_until(
        lock, deadline, [&] { return listener->outcome_.has_value() || (call.cancel && call.cancel->is_cancelled()); });
    // Tested before cancellation, so an answer that arrived together with a cancel is still
    // returned.
    if (listener->outcome_) {
      outcome = *listener->outcome_;
      answering = listener->answering_;
    } else {
      // Nothing more is taken once the wait is over.
      listener->outcome_ = AppError::of(ErrorKind::SignInTimeout);
      if (call.cancel && call.cancel->is_cancelled()) outcome = AppError::cancelled();
    }
  }
  // Called with m_ released, because the cancel callback takes that lock.
  if (unhook) unhook();
  // Let the browser have its page before the connections close.
  for (int i = 0; answering && !answering->closed() && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  listener->server_->stop();
  return outcome;
}

std::string pkce_pair(size_t n) { return random_token(n); }

// Encodes the 32 raw digest bytes, not their hex text, as the S256 method of PKCE expects.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace fennlow
