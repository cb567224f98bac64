/*
 * Talks to the identity service: it loads the provider's discovery document, trades codes and
 * refresh tokens at the token endpoint, and settles which client id to use. Requests go through
 * service_request, which checks the link first, and most failures are reduced by
 * map_request_error. The discovery document and the client id are cached in AccountState, each
 * behind its own lock. The client id can be renewed by a background task; start_identity_client_id
 * launches it and await_identity_client_id waits for it for a limited time.
 */
#include "account/identity.h"

#include <openssl/sha.h>

#include <ctime>

#include "account/json_read.h"
#include "base/base64.h"
#include "base/random.h"
#include "base/text.h"
#include "core/atomic_write.h"
#include "core/file_io.h"
#include "net/external_link.h"
#include "net/url.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kFetchTimeout{20};
constexpr std::chrono::seconds kTokenTimeout{20};
constexpr std::chrono::seconds kIdentityConfigTimeout{5};
constexpr const char* kDiscoveryPath = "/.well-known/openid-configuration";
constexpr size_t kIdentityReasonLength = 120;

AppError not_secure() { return AppError::of(ErrorKind::SignIn, "the sign-in address isn't secure"); }

// All or nothing: one missing or mistyped required address gives nullopt, so no half-filled
// Discovery gets out.
std::optional<Discovery> read_discovery(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Discovery d;
  auto issuer = text_member(value, "issuer");
  auto authorize = text_member(value, "authorization_endpoint");
  auto token = text_member(value, "token_endpoint");
  auto jwks = text_member(value, "jwks_uri");
  if (!issuer || !authorize || !token || !jwks) return std::nullopt;
  d.issuer = *issuer;
  d.authorization_endpoint = *authorize;
  d.token_endpoint = *token;
  d.jwks_uri = *jwks;
  // The revocation address is optional, and null counts as absent, but a value of another type
  // spoils the whole document.
  if (auto it = value.find("revocation_endpoint"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    d.revocation_endpoint = it->get<std::string>();
  }
  if (auto it = value.find("authorization_response_iss_parameter_supported"); it != value.end()) {
    // Only a real JSON true switches this on; "true" as a string or 1 leaves it off.
    d.issuer_always_sent = it->is_boolean() && it->get<bool>();
  }
  return d;
}

// A new client id must begin with the same four characters as the built-in one, or
// is_valid_client_id refuses it.
std::string prefix_of(const AccountState& state) { return state.default_client_id.substr(0, 4); }

}  // namespace

int64_t unix_now() {
  // std::time gives -1 on failure, which becomes 0 here.
  const auto t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

bool check_secure_url(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme == "http") {
    // Plain http is accepted only for this machine itself. The names are compared whole, so
    // "localhost.example" doesn't pass.
    return parsed->host == "127.0.0.1" || parsed->host == "localhost" || parsed->host == "[::1]";
  }
  return false;
}

AppError map_request_error(const AppError& failure) {
  // Only a network failure becomes Offline. Everything else, a cancelled request and an exceeded
  // limit included, turns into a bad answer, so a caller that wants to keep such a reason must
  // pick it out beforehand, as drive_download_media does.
  if (failure.kind == ErrorKind::Network) return AppError::of(ErrorKind::Offline);
  return AppError::of(ErrorKind::Server, "bad answer");
}

// Answers whatever status the service gave; judging it is the caller's part. The error of a
// refused link is passed on as it is.
Result<net::TextAnswer> service_request(const std::string& url, const std::string& method,
                                        std::optional<std::string> body, std::vector<std::string> headers,
                                        std::chrono::milliseconds timeout) {
  auto link = net::check_service_link(url);
  if (!link.ok()) return link.error();
  FEN_TRY(client, net::download_client());
  auto request = net::send_request(link.value(), method, std::move(body), std::move(headers));
  request.timeout = timeout;
  return net::perform_text(client, std::move(request));
}

Result<Json> fetch_json(const std::string& url) {
  auto answer = service_request(url, "GET", std::nullopt, {"accept: application/json"}, kFetchTimeout);
  if (!answer.ok()) return map_request_error(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return AppError::of(ErrorKind::Server, std::to_string(answer->status));
  auto parsed = parse_json(answer->body);
  if (!parsed) return AppError::of(ErrorKind::Server, "bad answer");
  return std::move(*parsed);
}

Result<Discovery> fetch_discovery(AccountState& state) {
  // Held during the request, so callers that arrive together wait for one fetch and share its
  // result. A failure stores nothing, and the next call tries again.
  std::lock_guard lock(state.discovery_lock);
  if (state.discovery) return *state.discovery;
  if (!check_secure_url(state.identity_base)) return not_secure();
  FEN_TRY(value, fetch_json(state.identity_base + kDiscoveryPath));
  auto document = read_discovery(value);
  if (!document) return data_not_understood();
  // Trailing slashes are removed from this copy only: a document naming "X/" fits the base "X",
  // while the stored issuer keeps its slash for the check in verify_id_token. The base itself
  // isn't trimmed, so it must be set without one.
  std::string issuer = document->issuer;
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  if (issuer != state.identity_base) return AppError::of(ErrorKind::SignIn, "the provider says it is someone else");
  // Every address the document names is one we will send codes or tokens to.
  for (const std::string* url : {&document->authorization_endpoint, &document->token_endpoint, &document->jwks_uri}) {
    if (!check_secure_url(*url)) return not_secure();
  }
  if (document->revocation_endpoint && !check_secure_url(*document->revocation_endpoint)) return not_secure();
  // Stored only after every address has passed, so users of the cached document needn't check them
  // again.
  state.discovery = *document;
  return *document;
}

std::optional<TokenResponse> read_token_response(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  TokenResponse out;
  // The access token is the one required member; the others may be missing or null.
  auto access = text_member(body, "access_token");
  if (!access) return std::nullopt;
  out.access_token = *access;
  for (auto [key, target] : {std::pair{"refresh_token", &out.refresh_token}, std::pair{"id_token", &out.id_token}}) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    // A member that is there with the wrong type fails the whole answer, so it can't be mistaken
    // for one that wasn't sent.
    if (!it->is_string()) return std::nullopt;
    *target = it->get<std::string>();
  }
  if (auto it = body.find("expires_in"); it != body.end() && !it->is_null()) {
    out.expires_in = int64_value(*it);
    if (!out.expires_in) return std::nullopt;
  }
  return out;
}

Result<TokenResponse> exchange_token(AccountState& state, const std::string& client_id, const FormPairs& pairs) {
  FEN_TRY(discovery, fetch_discovery(state));
  // The client id is added here, so callers pass only the pairs of their grant.
  FormPairs form{{"client_id", client_id}};
  form.insert(form.end(), pairs.begin(), pairs.end());
  auto answer =
      service_request(discovery.token_endpoint, "POST", net::form_urlencode(form),
                      {"accept: application/json", "content-type: application/x-www-form-urlencoded"}, kTokenTimeout);
  if (!answer.ok()) return map_request_error(answer.error());
  // A body that isn't JSON becomes null: a refused answer then ends in "no reason given", and a
  // 2xx one in data_not_understood.
  Json body = parse_json(answer->body).value_or(Json(nullptr));
  if (answer->status < 200 || answer->status > 299) {
    if (body.is_object()) {
      auto error = text_member(body, "error");
      // By OAuth's rules this says the code or refresh token is no longer good, so it is reported
      // as signed out and not as a server fault.
      if (error && *error == "invalid_grant") return AppError::of(ErrorKind::SignedOut);
      auto description = text_member(body, "error_description");
      // The description is preferred, then the error code, then a fixed text. The service's own
      // words are cut to 120 code points.
      std::string reason = description ? *description : error ? *error : "no reason given";
      return AppError::of(ErrorKind::Server, first_code_points(reason, kIdentityReasonLength));
    }
    return AppError::of(ErrorKind::Server, "no reason given");
  }
  auto tokens = read_token_response(body);
  if (!tokens) return data_not_understood();
  return std::move(*tokens);
}

bool is_valid_client_id(std::string_view text, std::string_view prefix) {
  // The length counts the prefix: with four characters of prefix, 8 to 60 more must follow.
  if (text.size() < 12 || text.size() > 64 || !text.starts_with(prefix)) return false;
  for (const char ch : text.substr(prefix.size())) {
    const bool ok =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

std::string current_client_id(AccountState& state) {
  // The file is read at most once while the id stays cached, under the lock, so callers that run
  // at once get the same id.
  std::lock_guard lock(state.client_id_lock);
  if (state.client_id) return *state.client_id;
  std::string id = state.default_client_id;
  auto text = read_file(state.data_dir / "client-id", 4096);
  if (text.ok() && is_valid_utf8(text.value())) {
    // Trimming allows for a line end after the id. A missing, oversized or invalid file falls back
    // to the default without an error.
    const std::string candidate(trim_unicode_space(text.value()));
    if (is_valid_client_id(candidate, prefix_of(state))) id = candidate;
  }
  state.client_id = id;
  return id;
}

// Best effort: on any failure it returns and the current id stays in use, so callers get no sign
// of it.
void identity_client_id(AccountState& state) {
  auto answer = service_request(state.account_base + "/api/account/config", "GET", std::nullopt,
                                {"accept: application/json"}, kIdentityConfigTimeout);
  if (!answer.ok()) return;
  auto body = parse_json(answer->body);
  if (!body || !body->is_object()) return;
  auto tessarin = body->find("tessarin");
  if (tessarin == body->end() || !tessarin->is_object()) return;
  auto ids = tessarin->find("clientIds");
  // Only the first id of the list is looked at; the rest are ignored.
  if (ids == tessarin->end() || !ids->is_array() || ids->empty() || !(*ids)[0].is_string()) return;
  const std::string id = (*ids)[0].get<std::string>();
  // current_client_id takes client_id_lock and releases it again, so this has to run before the
  // lock is taken below.
  if (!is_valid_client_id(id, prefix_of(state)) || id == current_client_id(state)) return;
  (void)write_file_atomic(state.data_dir / "client-id", id);
  std::lock_guard lock(state.client_id_lock);
  state.client_id = id;
}

void start_identity_client_id(const std::shared_ptr<AccountState>& state, Runtime& runtime) {
  // The task's future is kept in the state, and the future's shared state holds the task:
  // a strong reference here would keep the state alive for ever.
  std::weak_ptr<AccountState> weak = state;
  // A packaged_task can't be copied, but a shared_ptr to it can, so the lambda handed to the
  // runtime stays copyable. If the state is gone by then, the task ends without doing anything.
  auto task = std::make_shared<std::packaged_task<void()>>([weak] {
    if (auto held = weak.lock()) identity_client_id(*held);
  });
  {
    std::lock_guard lock(state->client_id_task_lock);
    // Stored before the task is started, so a sign-in that comes right afterwards already finds
    // something to wait for.
    state->client_id_task = task->get_future().share();
  }
  runtime.spawn_blocking([task] { (*task)(); });
}

void await_identity_client_id(AccountState& state) {
  std::shared_future<void> task;
  {
    std::lock_guard lock(state.client_id_task_lock);
    // Copies the future, so the wait below doesn't hold the lock and block others.
    task = state.client_id_task;
  }
  if (task.valid()) {
    // Waits at most 6 s, one more than the request's own timeout; after that the sign-in goes on
    // with the id known so far.
    task.wait_for(kIdentityConfigTimeout + std::chrono::seconds(1));
    // Later sign-ins ask again, as the first one did.
    std::lock_guard lock(state.client_id_task_lock);
    // Looked at again under the lock, because another waiter may have cleared it meanwhile. A task
    // that is still running stays, and the next sign-in waits for it again.
    if (state.client_id_task.valid() &&
        state.client_id_task.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      state.client_id_task = {};
    }
    return;
  }
  // No task is pending, so the question is asked on the calling thread, which blocks until it is
  // answered or has failed.
  identity_client_id(state);
}

}  // namespace fennlow
