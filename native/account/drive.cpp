/*
 * Builds Drive addresses and sends authorised requests to the identity service's Drive API. Paths
 * are checked and encoded before they become part of an address. api_request wraps the sending in
 * authorised_attempt, which supplies the bearer token and repeats the request once after a 401.
 * The final status then either comes back with the parsed JSON or is turned into an AppError.
 */
#include "account/drive.h"

#include "account/identity.h"
#include "account/tokens.h"
#include "base/text.h"

namespace fennlow {

namespace {

constexpr size_t kDrivePathLimit = 512;
constexpr size_t kReasonLength = 120;
constexpr std::chrono::seconds kApiTimeout{30};
constexpr const char* kApiRoot = "/api/apps/v1/drive/";

AppError path_refused() { return AppError::invalid(kDrivePathRefused); }

}  // namespace

// Encodes each segment by itself so that the slashes stay separators: "My clips/a+b.mp4" becomes
// "My%20clips/a%2Bb.mp4". Empty segments are refused, which rules out "a//b" and a trailing slash.
// The length limit counts bytes before encoding.
Result<std::string> encode_drive_path(std::string_view path) {
  if (path.empty() || path.size() > kDrivePathLimit || path.front() == '/') return path_refused();
  if (path.find('\\') != std::string_view::npos) return path_refused();
  bool control = false;
  // Tests decoded characters, not bytes: 0x80 to 0x9F also occur inside ordinary UTF-8 letters,
  // such as the second byte of "À".
  for_each_char(path, [&](char32_t c, std::string_view) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) control = true;
  });
  if (control) return path_refused();
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return path_refused();
    std::string encoded = net::form_encode(segment);
    // A literal "+" is already "%2B": only spaces turn into "%20".
    for (size_t at = encoded.find('+'); at != std::string::npos; at = encoded.find('+', at + 3)) {
      encoded.replace(at, 1, "%20");
    }
    if (!out.empty()) out += '/';
    out += encoded;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

Result<std::string> drive_file_url(std::string_view path) {
  FEN_TRY(encoded, encode_drive_path(path));
  return std::string(kApiRoot) + "files/" + encoded;
}

// Looser than a path: it may be empty or end in a slash, and slashes are encoded too. Two dots in
// a row are refused anywhere, even in "a..b".
Result<std::string> encode_drive_prefix(std::string_view prefix) {
  if (prefix.find("..") != std::string_view::npos) return path_refused();
  return net::form_encode(prefix);
}

AppError map_api_error(long status, const Json& answer) {
  switch (status) {
    case 401: return AppError::of(ErrorKind::SignedOut);
    case 404: return AppError::not_found();
    case 412: return AppError::of(ErrorKind::Conflict);
    case 413: return AppError::of(ErrorKind::TooBig);
    case 507: return AppError::of(ErrorKind::DriveFull);
    default: break;
  }
  // The reason is the answer's description if it has one, else its error code, else the bare
  // status, such as "500" for a body that isn't an object.
  std::string reason = std::to_string(status);
  if (answer.is_object()) {
    if (auto it = answer.find("error_description"); it != answer.end() && it->is_string()) {
      reason = it->get<std::string>();
    } else if (auto e = answer.find("error"); e != answer.end() && e->is_string()) {
      reason = e->get<std::string>();
    }
  }
  return AppError::of(ErrorKind::Server, first_code_points(reason, kReasonLength));
}

// The attempt may run twice, so it must build its request afresh each time. Only a 401 is
// repeated; an error from the refresh or the attempt ends the call at once. A second 401 is
// returned as a plain status for the caller to map.
Result<long> authorised_attempt(AccountState& state, const DriveAttempt& attempt) {
  long status = 0;
  for (int round = 0; round < 2; ++round) {
    FEN_TRY(token, refresh_session(state));
    FEN_TRY(answered, attempt("authorization: Bearer " + token));
    status = answered;
    if (status != 401 || round == 1) break;
    // The token expired early: forget it so the next try refreshes.
    std::lock_guard lock(state.tokens_lock);
    // The lock ends with this pass of the loop, so it is no longer held when refresh_session runs
    // again.
    state.identity_tokens.token.reset();
  }
  return status;
}

std::string drive_url(const AccountState& state, const std::string& path) { return state.identity_base + path; }

Result<net::OutboundRequest> drive_request(const AccountState& state, const std::string& path, std::string method,
                                           std::vector<std::string> headers) {
  auto link = net::check_service_link(drive_url(state, path));
  if (!link.ok()) return map_request_error(link.error());
  // Bearer requests follow no redirect: the token never travels further.
  return net::send_request(link.value(), std::move(method), std::nullopt, std::move(headers));
}

// Null stands for a body that isn't JSON, so an error page still leads to a message with its
// status.
Json answer_json(std::string_view body) {
  auto parsed = parse_json(body);
  return parsed ? std::move(*parsed) : Json(nullptr);
}

// Statuses in the accepted list count as success beside the 2xx range: with 404 listed, the caller
// gets the JSON and 404 instead of a not-found error.
Result<std::pair<Json, long>> api_request(AccountState& state, const std::string& method, const std::string& path,
                                          std::initializer_list<long> accepted) {
  FEN_TRY(client, net::download_client());
  std::string body;
  FEN_TRY(status, authorised_attempt(state, [&](const std::string& authorization) -> Result<long> {
            FEN_TRY(request, drive_request(state, path, method, {authorization, "accept: application/json"}));
            request.timeout = kApiTimeout;
            auto answer = net::perform_text(client, std::move(request));
            if (!answer.ok()) return map_request_error(answer.error());
            // A repeated attempt overwrites the first body, so the JSON parsed below belongs to
            // the status returned.
            body = std::move(answer->body);
            return answer->status;
          }));
  Json json = answer_json(body);
  const bool ok =
      (status >= 200 && status <= 299) || std::find(accepted.begin(), accepted.end(), status) != accepted.end();
  if (!ok) return map_api_error(status, json);
  return std::pair<Json, long>{std::move(json), status};
}

}  // namespace fennlow
