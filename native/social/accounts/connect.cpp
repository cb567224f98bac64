// Connecting an account: the authorisation-code flow in the user's browser,
// back through the loopback listener (YouTube directly, the other networks
// through the maker's callback, which finds the port in the state), the code
// exchanged, the accounts discovered and stored.
#include <algorithm>

#include "net/loopback.h"
#include "social/accounts/account_commands.h"
#include "social/accounts/discovery.h"
#include "social/errors.h"

namespace fennlow::social {

namespace {

// Five minutes for the user to sign in and agree in the browser.
constexpr std::chrono::milliseconds kBrowserWait{300'000};

}  // namespace

Result<Json> social_connect_command(Call& call) {
  auto& net = call.state<SocialNet>("social");
  const auto platform = platform_from_name(call.args.text("platform"));
  if (!platform) return AppError::invalid("Fennlow doesn't know that network.");
  const Platform p = *platform;
  const PlatformConfig config = platform_config(p);
  const auto client_id = platform_client_id(config);
  // Checked before a port is opened or the browser started, so a network without a client id fails
  // at once.
  if (!client_id) return AppError::of(ErrorKind::NotSetUp, display_name(p));

  FEN_TRY(listener, listen_loopback(call.runtime().io()));
  // Closes the listener on every way out, including the early returns hidden in the FEN_TRY lines.
  struct Close {
    std::shared_ptr<LoopbackListener> listener;
    ~Close() { close_loopback(*listener); }
  } close{listener};
  const std::string port = std::to_string(loopback_port(*listener));
  const std::string redirect_uri = config.relay_callback
                                       ? net.service_base + "/api/social/" + stored_name(p) + "/callback"
                                       : "http://127.0.0.1:" + port + "/callback";
  // The port comes first so that it can be read back from the state, as in "50123." followed by
  // the random part. The listener is later given the whole string to compare with what comes back.
  const std::string state = port + "." + pkce_pair(24);
  const std::string verifier = pkce_pair(32);
  std::optional<std::string> challenge;
  if (config.pkce) challenge = pkce_challenge(verifier);
  const std::string address = authorize_address(config, *client_id, redirect_uri, state, challenge);
  if (!call.host().open_url(address).ok()) return AppError::of(ErrorKind::SignIn, "couldn't open your browser");

  // The page going away ends the wait.
  auto gone = std::make_shared<CancelSignal>();
  auto unhook = call.caller_gone().on_cancel([gone] { gone->cancel(); });
  // Takes the callback off the caller's signal on every return. It is declared after the
  // listener's guard, so it runs before the listener is closed.
  struct Unhook {
    std::function<void()> fn;
    ~Unhook() { fn(); }
  } unhook_guard{unhook};
  LoopbackCallback wait;
  wait.wait = kBrowserWait;
  wait.expected_state = state;
  wait.expected_issuer = config.issuer;
  wait.cancel = gone;
  FEN_TRY(code, handle_loopback_callback(listener, wait));

  // The redirect address must be the very one used in the authorisation request, as OAuth
  // requires; hence the shared variable.
  Form form{
      {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect_uri}, {"client_id", *client_id}};
  if (config.pkce) form.emplace_back("code_verifier", verifier);
  FEN_TRY(tokens, request_relay_token(form, net, config));
  FEN_TRY(discovered, discover_account(net, tokens, p));
  if (discovered.empty()) {
    if (p == Platform::facebook) {
      return platform_error("No Facebook Pages came back. Fennlow posts to Pages you manage.");
    }
    return platform_error(std::string(display_name(p)) + " didn't say which account this is.");
  }

  std::vector<std::string> keys;
  // Credentials are stored before the accounts are listed, so a failure here leaves no new account
  // in the list without its tokens.
  for (const auto& d : discovered) {
    FEN_CHECK(save_credential(net, d.account.key, d.credential));
    keys.push_back(d.account.key);
  }
  FEN_TRY(list, change_social_accounts(net, [&](std::vector<Account>& accounts) {
            for (const auto& d : discovered) {
              auto same = std::find_if(accounts.begin(), accounts.end(),
                                       [&](const Account& a) { return a.key == d.account.key; });
              if (same == accounts.end()) {
                accounts.push_back(d.account);
              } else {
                // Connecting again replaces everything stored about the account, which also drops
                // an old needs_reconnect mark, but keeps the time of the first connection.
                const int64_t first = same->connected_at;
                *same = d.account;
                same->connected_at = first;
              }
            }
          }));
  std::vector<Account> answer;
  // The answer holds just the accounts of this sign-in, in the order of the stored list, not every
  // connected account.
  for (const auto& a : list) {
    if (std::find(keys.begin(), keys.end(), a.key) != keys.end()) answer.push_back(a);
  }
  return serialize_accounts(answer);
}

}  // namespace fennlow::social
