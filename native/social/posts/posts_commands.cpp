/*
 * Ties two command names to the shared SocialNet state: one answers from the cache without a
 * network request, the other hands social_refresh the optional account and the caller's cancel
 * signal.
 */
#include "social/posts/posts_commands.h"

#include "social/posts/posts_cache.h"
#include "social/posts/posts_refresh.h"

namespace fennlow::social {

Result<Json> social_posts_command(Call& call) {
  return posts_cache_json(load_posts_cache(call.state<SocialNet>("social")));
}

Result<Json> social_refresh_command(Call& call) {
  return social_refresh(call.state<SocialNet>("social"), call.args.opt_text("account"), call.caller_gone());
}

void register_posts_commands(Dispatcher& d) {
  d.add("social_posts", answer<social_posts_command>);
  d.add("social_refresh", answer<social_refresh_command>);
}

}  // namespace fennlow::social
