#pragma once
// After a code exchange: which account or accounts the tokens give access
// to (every YouTube channel of a Google login, every Facebook Page the
// person manages), each paired with the credential to store for it.
#include <utility>
#include <vector>

#include "social/accounts/tokens.h"

namespace fennlow::social {

struct Discovered {
  Account account;
  Credential credential;
};

Result<std::vector<Discovered>> discover_account(const SocialNet& net, const SocialTokenResponse& tokens,
                                                 Platform platform);

}  // namespace fennlow::social
