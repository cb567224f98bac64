// The browser sign-in: the authorization-code flow with PKCE through the
// system browser and the loopback listener, then the session with the
// account service.
#include "account/commands.h"
#include "account/identity.h"
#include "account/tokens.h"
#include "core/atomic_write.h"
#include "net/loopback.h"
#include "net/url.h"

namespace fennlow {

namespace {

constexpr const char* kScope = "openid profile email offline_access api.drive.appfolder";
constexpr std::chrono::seconds kBrowserWait{300};

}  // namespace

Result<Json> sign_in_command(Call& call) {
  auto& state = call.state<AccountState>("account");
  // A newer sign-in leaves this one waiting on its own listener until its own end.
  const uint64_t number = ++state.sign_ins;
  auto attempt = std::make_shared<CancelSignal>();
  // The page going away ends the attempt.
  auto unhook = call.caller_gone().on_cancel([attempt] { attempt->cancel(); });
  struct Unhook {
    std::function<void()> fn;
    ~Unhook() { fn(); }
  } unhook_guard{unhook};

  await_identity_client_id(state);
  FEN_TRY(discovery, fetch_discovery(state));
  // One client id for the whole attempt: the address, the exchange and the check.
  const std::string client_id = current_client_id(state);
  const std::string verifier = pkce_pair(32);
  const std::string expected_state = pkce_pair(24);
  const std::string nonce = pkce_pair(24);

  FEN_TRY(listener, listen_loopback(call.runtime().io()));
  struct Close {
    std::shared_ptr<LoopbackListener> listener;
    ~Close() { close_loopback(*listener); }
  } close{listener};
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(loopback_port(*listener)) + "/callback";

  if (!net::parse_url(discovery.authorization_endpoint)) return AppError::of(ErrorKind::SignIn, "bad sign-in address");
  if (!check_secure_url(discovery.authorization_endpoint)) {
    return AppError::of(ErrorKind::SignIn, "the sign-in address isn't secure");
  }
  const std::string query = net::form_urlencode({{"response_type", "code"},
                                                 {"client_id", client_id},
                                                 {"redirect_uri", redirect_uri},
                                                 {"scope", kScope},
                                                 {"state", expected_state},
                                                 {"nonce", nonce},
                                                 {"code_challenge", pkce_challenge(verifier)},
                                                 {"code_challenge_method", "S256"},
                                                 // OpenID Connect grants offline access, and so a
                                                 // refresh token, only with the consent prompt.
                                                 {"prompt", "consent"}});
  auto address = net::append_query(discovery.authorization_endpoint, query);
  if (!address) return AppError::of(ErrorKind::SignIn, "bad sign-in address");
  if (!call.host().open_url(*address).ok()) return AppError::of(ErrorKind::SignIn, "couldn't open your browser");

  LoopbackCallback wait;
  wait.wait = kBrowserWait;
  wait.expected_state = expected_state;
  wait.expected_issuer = state.identity_base;
  wait.issuer_required = discovery.issuer_always_sent;
  wait.cancel = attempt;
  FEN_TRY(code, handle_loopback_callback(listener, wait));

  auto exchanged = exchange_token(state, client_id,
                                  {{"grant_type", "authorization_code"},
                                   {"code", code},
                                   {"redirect_uri", redirect_uri},
                                   {"code_verifier", verifier}});
  // A refused code (used, run out, or its account gone meanwhile) is this
  // attempt's own failure: a session already stored is still good, so never
  // answer as if the user were signed out.
  if (!exchanged.ok() && exchanged.error().kind == ErrorKind::SignedOut) {
    return AppError::of(ErrorKind::SignIn, "Tessarin didn't accept this sign-in");
  }
  FEN_TRY(tokens, std::move(exchanged));
  if (!tokens.id_token) return AppError::of(ErrorKind::SignIn, "no account came back");
  // Without a refresh token the session would end with the access token, an
  // hour from now at most: better to say so now than to fail later in Drive.
  if (!tokens.refresh_token || tokens.refresh_token->empty()) {
    return AppError::of(ErrorKind::SignIn, "Tessarin didn't let Fennlow keep you signed in.");
  }
  FEN_TRY(user, verify_id_token(state, *tokens.id_token, nonce, client_id));
  if (attempt->is_cancelled()) return AppError::cancelled();

  // Storing the sessions is one step: two attempts never mix theirs, and a
  // session a later sign-in stored meanwhile stays. Nothing is stored before the
  // account service has answered, so a failed sign-in while signed in leaves the
  // sessions already stored as they were.
  std::unique_lock lock(state.store_lock);
  if (state.stored_sign_in > number) {
    lock.unlock();
    // Its grant at the provider would otherwise stay, unused, until it expires.
    revoke_refresh_token(state, *tokens.refresh_token);
    return AppError::cancelled();
  }
  FEN_TRY(device, device_identity(state));
  auto answer = account_post(
      state, "tessarin", Json{{"idToken", *tokens.id_token}, {"device", device.name}, {"deviceId", device.device_id}});
  std::optional<Session> session;
  if (answer.ok()) session = parse_account_session(answer.value());
  if (!session) {
    revoke_refresh_token(state, *tokens.refresh_token);
    return answer.ok() ? data_not_understood() : answer.error();
  }
  FEN_CHECK(store_refresh_token(state, tokens));
  FEN_CHECK(write_file_atomic(state.data_dir / "account.json", user_file_text(user)));
  FEN_TRY(account, store_account_session(state, *session));
  state.stored_sign_in = number;
  return user_json(user, account);
}

}  // namespace fennlow
