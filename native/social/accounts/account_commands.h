#pragma once
// The account commands: the networks, the connected accounts, connecting,
// disconnecting and each account's posting options.
#include <optional>
#include <string>

#include "ipc/dispatcher.h"
#include "social/accounts/tokens.h"

namespace fennlow::social {

// The networks as the page lists them: {platform, name, configured}.
Json providers_json();

// TikTok's JSON request (creator info, publish status): the whole answer on
// success, TikTok's sentence for its errors, `network`, or the stop reason.
Result<Json> fetch_tiktok_publish_status(const SocialNet& net, const std::string& token, const std::string& path,
                                         const Json& body, const StopSignal* signal);

// Posting options of one account: YouTube's categories and playlists,
// TikTok's creator information, {} for the others. Callers that come while
// a fetch for the same account runs share its answer.
Result<Json> social_options(SocialNet& net, const std::string& key);
// How many callers wait on the options fetch running for an account.
size_t options_sharers(SocialNet& net, const std::string& key);

// Removes an account and every account of its login; answers the list left.
Result<Json> social_disconnect(SocialNet& net, const std::string& key);

// Tells a network the tokens are no longer wanted; at most one request of
// at most 8 s, whose outcome is ignored.
void revoke_account_tokens(const SocialNet& net, Platform platform, const Credential& credential,
                           const Account& account);

// The whole connect flow (its own file).
Result<Json> social_connect_command(Call& call);

void register_account_commands(Dispatcher& dispatcher);

}  // namespace fennlow::social
