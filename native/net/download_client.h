#pragma once
// The one outbound HTTP client: every fetch the page asks for (links, stock
// files and previews, catalogue fonts, allow-listed JSON) and the requests of
// the maker's services (identity, account). Redirects of a GET are followed
// here, one hop at a time, each target put through the link check again; a
// request that carries a body or a secret follows none. Every socket is
// checked for a public address before it connects; a transfer that stalls
// ends as a time-out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/jobs.h"
#include "net/external_link.h"

namespace fennlow::net {

inline constexpr const char* kUserAgent = "Fennlow/1.4.0";
inline constexpr const char* kDownloadDidntFinish = "The download didn't finish.";
// The piece size of a streamed request body.
inline constexpr size_t kUploadPiece = 256 * 1024;
// The refusal of a request whose header would not stay one header line.
inline constexpr const char* kBadHeader = "That request header isn't allowed.";

struct ClientSettings {
  std::string user_agent;
  std::chrono::seconds connect_timeout{10};
  // A transfer that receives nothing for this long ends as a time-out.
  std::chrono::seconds stall_time{30};
};

// The settings with the product's User-Agent.
ClientSettings user_agent(ClientSettings settings);

// The stall limit of the clients made from now on (tests shorten it).
void set_stall_time(std::chrono::seconds seconds);

struct DownloadClient {
  ClientSettings settings;
};

// A new client: the product's User-Agent, a 10 s connect limit, the stall
// limit and the redirect rule. Network error when the HTTP stack cannot start.
Result<DownloadClient> download_client();

// The head of the answer that ends a request: the first one that is not a
// followed redirect.
struct ResponseHead {
  long status = 0;
  std::optional<uint64_t> length;  // the announced body length
  std::string url;                 // the address that answered
  // Its header lines in order: names lower-cased, values without the
  // surrounding white space, bytes as they came.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header (its name lower-cased), if the answer has it.
  std::optional<std::string> header(std::string_view name) const;
};

// Fills the next piece of a streamed request body into `buffer` (at most
// `capacity` bytes) and answers how many bytes it wrote; 0 ends the body.
using BodyReader = std::function<Result<size_t>(char* buffer, size_t capacity)>;

struct OutboundRequest {
  AdmittedLink link;
  std::string method = "GET";  // GET, POST, PUT or DELETE
  // Sent as the request body (with its "content-type" among the headers).
  std::optional<std::string> body;
  // Instead of `body`: a body of `body_size` bytes streamed from the reader
  // in pieces of `kUploadPiece` bytes, never held whole in memory.
  BodyReader body_reader;
  uint64_t body_size = 0;
  // "name: value"; a header holding CR, LF or NUL would become extra header
  // lines or be cut, so such a request is refused before anything is sent.
  std::vector<std::string> headers;
  // Off for requests that carry a body or a secret: a redirect is then
  // answered as the response it is, and the secret never travels further.
  bool follow_redirects = true;
  // For the whole request, redirects and body included; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Stops the transfer with `cancelled` once set; may be null.
  std::shared_ptr<CancelSignal> cancel;
  // Called once with the final head, before any of its body; an error stops
  // the transfer and is the request's answer.
  std::function<Status(const ResponseHead&)> on_head;
  // Each piece of the final body, in order; an error stops the transfer.
  std::function<Status(std::string_view)> on_body;
  // When set, told whether any byte of the request reached a server: a
  // request that failed before that may be sent again whatever it does.
  bool* reached_server = nullptr;
};

using GetRequest = OutboundRequest;

// A GET for an admitted link with no headers of its own; it follows redirects.
GetRequest send_get(const DownloadClient& client, const AdmittedLink& link);
// A request of any method with an optional body; it follows no redirect.
OutboundRequest send_request(const AdmittedLink& link, std::string method, std::optional<std::string> body = {},
                             std::vector<std::string> headers = {});

// Sends the request and streams the answer through its callbacks. A redirect
// that `redirect_guard` stops, or any redirect of a request that follows
// none, is answered as the response it is (status 3xx).
Result<ResponseHead> perform(const DownloadClient& client, OutboundRequest& request);

// A whole answer held in memory.
struct TextAnswer {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};
inline constexpr size_t kTextAnswerLimit = 1024 * 1024;

// Sends the request and collects the body; a body over `limit` bytes ends the
// transfer with `too_big`. The request's own callbacks are replaced.
Result<TextAnswer> perform_text(const DownloadClient& client, OutboundRequest request, size_t limit = kTextAnswerLimit);

// application/x-www-form-urlencoded pairs, in their order (spaces as "+").
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// One text so encoded: letters, digits and "*-._" kept, a space as "+".
std::string form_encode(std::string_view text);

// A transfer failure as the page sees it: no connection, a time-out or a
// failure while sending is `network`; anything else "The download didn't finish.".
AppError download_error(int curl_code);

}  // namespace fennlow::net
