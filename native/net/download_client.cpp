/*
 * Runs HTTP requests through curl and follows redirects itself, so that each redirect target is
 * checked before it is contacted. perform loops over run_hop, which gives each hop a fresh curl
 * handle and a Hop that the curl callbacks share. The header callback decides at the blank line
 * whether the answer is a redirect to follow or the final head, and only for a final head do
 * on_head and on_body run. Errors they return are kept in the Hop and win over curl's code.
 * Clients come from download_client, which also initialises curl for the process.
 */
#include "net/download_client.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

namespace fennlow::net {

namespace {

// Larger pieces keep big downloads at the speed of the disk.
constexpr long kReceiveBuffer = 256 * 1024;

std::atomic<long> g_stall_seconds{30};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request of a chain of redirects.
struct Hop {
  OutboundRequest* request = nullptr;
  CURL* curl = nullptr;
  const std::vector<std::string>* requested = nullptr;
  const AdmittedLink* link = nullptr;
  std::string location;  // of the answer being read
  bool head_done = false;
  bool refused_address = false;
  std::optional<std::string> redirect;  // a redirect that is followed
  std::optional<AppError> stopped;      // our own reason to stop
  ResponseHead head;
  // The sockets open for this hop: a stop shuts them down at once, so a
  // request that waits for a silent server ends without waiting for curl's
  // next progress call.
  std::mutex sockets_lock;
  std::vector<curl_socket_t> sockets;
};

// A redirect target, relative ones resolved against the address that answered.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  // Setting a second URL on the same handle resolves it against the first: a base path /files/list
  // with the location item gives /files/item.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// curl calls this with the resolved address just before connecting, so the check covers what a
// host name really resolves to. One refusal does not end the hop if curl can connect to another
// address, which is why run_hop looks at the flag only after a failure.
curl_socket_t open_socket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  auto* hop = static_cast<Hop*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr ||
      !is_allowed_connection_for(*hop->link, &address->addr, address->addrlen)) {
    hop->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) {
    std::lock_guard lock(hop->sockets_lock);
    hop->sockets.push_back(fd);
  }
  return fd;
}

int close_socket(void* data, curl_socket_t fd) {
  auto* hop = static_cast<Hop*>(data);
  // Forgetting and closing under one lock keeps shut_sockets from shutting down a number that the
  // system has already given to another socket.
  std::lock_guard lock(hop->sockets_lock);
  std::erase(hop->sockets, fd);
  return ::close(fd);
}

// Shutting down ends pending waits but leaves the descriptors open, since curl still has to close
// them through close_socket.
void shut_sockets(Hop& hop) {
  std::lock_guard lock(hop.sockets_lock);
  for (const auto fd : hop.sockets) ::shutdown(fd, SHUT_RDWR);
}

// curl passes one header line per call; returning anything but its length aborts the transfer.
// Lines are gathered until the blank one, where the head is judged.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  // A new status line starts a new head, as after an interim answer, so what the last one left is
  // dropped.
  if (line.starts_with("HTTP/")) {
    hop->location.clear();
    hop->head.headers.clear();
    return n;
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string name(line.substr(0, colon));
    for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    hop->head.headers.emplace_back(std::move(name), std::string(value));
  }
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    std::string_view v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    hop->location = std::string(v);
    return n;
  }
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return n;  // an interim answer
  // A redirect that cannot be resolved or that the guard turns down is not an error here: it falls
  // through and reaches on_head as an ordinary 3xx answer.
  if (hop->request->follow_redirects && status >= 300 && status < 400 && !hop->location.empty()) {
    const auto next = resolve_location(hop->link->text, hop->location);
    if (next && redirect_guard(*next, *hop->requested)) {
      hop->redirect = *next;
      return 0;  // its body is not wanted
    }
  }
  hop->head.status = status;
  curl_off_t length = -1;
  curl_easy_getinfo(hop->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) hop->head.length = static_cast<uint64_t>(length);
  hop->head_done = true;
  if (hop->request->on_head) {
    Status s = hop->request->on_head(hop->head);
    if (!s.ok()) {
      hop->stopped = s.error();
      return 0;
    }
  }
  return n;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  if (!hop->head_done) return n;
  if (hop->request->on_body) {
    Status s = hop->request->on_body(std::string_view(data, n));
    if (!s.ok()) {
      hop->stopped = s.error();
      return 0;
    }
  }
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  auto n = hop->request->body_reader(buffer, size * count);
  if (!n.ok()) {
    hop->stopped = n.error();
    return CURL_READFUNC_ABORT;
  }
  return n.value();
}

// Also covers a cancel that comes while no socket is open; a non-zero result makes curl abort.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  const auto& cancel = hop->request->cancel;
  return cancel && cancel->is_cancelled() ? 1 : 0;
}

Result<ResponseHead> run_hop(const DownloadClient& client, OutboundRequest& request, const AdmittedLink& link,
                             const std::optional<std::chrono::steady_clock::time_point>& deadline,
                             const std::vector<std::string>& requested, std::optional<std::string>& redirect) {
  // Declared first: the handle's clean-up closes its sockets through the hop.
  Hop hop;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return AppError::of(ErrorKind::Network);
  hop.request = &request;
  hop.curl = curl.get();
  hop.requested = &requested;
  hop.link = &link;

  CURL* c = curl.get();
  // Unencrypted http is open only to a local service or a test host; everything else must use
  // https.
  const bool plain_http = link.local_service || (link.port && is_test_host(link.host, *link.port));
  curl_easy_setopt(c, CURLOPT_URL, link.text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, plain_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body_reader) {
    // A streamed POST stays a POST: the upload switch would turn it into a PUT.
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    } else {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    }
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &hop);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadPiece));
  } else if (request.body) {
    // curl keeps this pointer without copying the bytes, so request.body must stay unchanged until
    // the hop ends. The size is given explicitly, so zero bytes inside the body are sent too.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    // Without an explicit empty body curl would try to read one through its read callback.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }
  // Environment proxies would hide the address actually reached.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, client.settings.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.settings.connect_timeout.count() * 1000));
  // Less than 1 byte per second for stall_time ends the hop; a slow transfer that keeps moving is
  // bounded only by the request's own timeout.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.settings.stall_time.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &hop);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
  // Earlier hops use up the same budget: of 30 s, a first hop of 12 s leaves 18000 ms. Nothing
  // left must fail here, because curl takes a timeout of 0 as no limit.
  if (deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return AppError::of(ErrorKind::Network);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& h : request.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
  // curl would otherwise wait for a "100 Continue" before sending a body.
  if (request.body || request.body_reader) headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  std::unique_ptr<curl_slist, ListDeleter> resolves;
  for (const auto& r : test_resolves()) resolves.reset(curl_slist_append(resolves.release(), r.c_str()));
  if (resolves) curl_easy_setopt(c, CURLOPT_RESOLVE, resolves.get());

  std::function<void()> unhook;
  // Registered once the hop is fully set up and removed straight after the transfer, because the
  // callback refers to this local hop.
  if (request.cancel) unhook = request.cancel->on_cancel([&hop] { shut_sockets(hop); });
  const CURLcode rc = curl_easy_perform(c);
  if (unhook) unhook();
  // Stays true once bytes were sent on any hop, so a caller can tell a request that never left
  // from one that may have taken effect.
  if (request.reached_server != nullptr) {
    long sent = 0;
    curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent);
    *request.reached_server = *request.reached_server || sent > 0;
  }
  // The order matters. Following a redirect and stopping for our own reason both abort curl, so
  // they are looked at before its code. A cancel or a refused address then explains a failure
  // better than the code does, while a cancel that comes after a complete transfer changes
  // nothing.
  if (hop.redirect) {
    redirect = std::move(hop.redirect);
    return hop.head;
  }
  if (hop.stopped) return *hop.stopped;
  if (rc != CURLE_OK && request.cancel && request.cancel->is_cancelled()) return AppError::cancelled();
  if (rc != CURLE_OK && hop.refused_address) return link_not_allowed();
  if (rc != CURLE_OK) return download_error(rc);
  if (!hop.head_done) return AppError::invalid(kDownloadDidntFinish);
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective != nullptr) hop.head.url = effective;
  return hop.head;
}

}  // namespace

ClientSettings user_agent(ClientSettings settings) {
  settings.user_agent = kUserAgent;
  return settings;
}

void set_stall_time(std::chrono::seconds seconds) { g_stall_seconds = static_cast<long>(seconds.count()); }

Result<DownloadClient> download_client() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return AppError::of(ErrorKind::Network);
  ClientSettings settings;
  settings.stall_time = std::chrono::seconds(g_stall_seconds.load());
  return DownloadClient{user_agent(settings)};
}

// Sends nothing yet; the request goes out when it is given to perform.
GetRequest send_get(const DownloadClient&, const AdmittedLink& link) {
  GetRequest request;
  request.link = link;
  return request;
}

OutboundRequest send_request(const AdmittedLink& link, std::string method, std::optional<std::string> body,
                             std::vector<std::string> headers) {
  OutboundRequest request;
  request.link = link;
  request.method = std::move(method);
  request.body = std::move(body);
  request.headers = std::move(headers);
  // Each hop sends the same method, body and headers, so with redirects off they go only to the
  // address given.
  request.follow_redirects = false;
  return request;
}

// Ask in lower case, as on_header stores the names; of repeated headers the first one is returned.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Result<ResponseHead> perform(const DownloadClient& client, OutboundRequest& request) {
  for (const auto& h : request.headers) {
    // A line break would start another header, and a zero byte would cut the line short when it is
    // handed to curl as a C string. The explicit length 3 keeps that zero byte in the search set.
    if (h.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return AppError::invalid(kBadHeader);
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (request.timeout) deadline = std::chrono::steady_clock::now() + *request.timeout;
  std::vector<std::string> requested;
  AdmittedLink current = request.link;
  for (;;) {
    requested.push_back(current.text);
    std::optional<std::string> redirect;
    auto head = run_hop(client, request, current, deadline, requested, redirect);
    if (!head.ok() || !redirect) return head;
    // The guard admitted it, so it passes the link check.
    auto next = check_external_link(*redirect);
    if (!next.ok()) return next.error();
    current = std::move(next).value();
  }
}

// Returns the answer whatever its status, so the caller must check it. The limit is checked
// against the announced length and again before each append: with limit 1000 and 900 bytes read, a
// piece of 200 gives TooBig and no text.
Result<TextAnswer> perform_text(const DownloadClient& client, OutboundRequest request, size_t limit) {
  std::string body;
  request.on_head = [limit](const ResponseHead& head) -> Status {
    if (head.length && *head.length > limit) return AppError::of(ErrorKind::TooBig);
    return Unit{};
  };
  request.on_body = [&body, limit](std::string_view piece) -> Status {
    if (body.size() + piece.size() > limit) return AppError::of(ErrorKind::TooBig);
    body.append(piece);
    return Unit{};
  };
  FEN_TRY(head, perform(client, request));
  return TextAnswer{head.status, std::move(body), std::move(head.headers)};
}

// Works on bytes, so each byte of a UTF-8 character beyond ASCII is escaped separately. The text
// "a&b c" becomes a%26b+c, as & is 0x26: high half 2, low half 6.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
        ch == '_' || ch == '*') {
      out += static_cast<char>(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

// Keeps the given order and repeated names; q with "a b" and n with an empty value give q=a+b&n=.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// Failures to connect, timeouts and a server that sends nothing become Network; the rest, such as
// a body cut short, read as an unfinished download.
AppError download_error(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FAILED_INIT: return AppError::of(ErrorKind::Network);
    default: return AppError::invalid(kDownloadDidntFinish);
  }
}

}  // namespace fennlow::net
