#pragma once
// The posts commands: the cache as it is, and a refresh of the accounts'
// posts and numbers.
#include "ipc/dispatcher.h"

namespace fennlow::social {

Result<Json> social_posts_command(Call& call);
Result<Json> social_refresh_command(Call& call);

void register_posts_commands(Dispatcher& dispatcher);

}  // namespace fennlow::social
