/*
 * Answers the posts cache as JSON, and passes a call's optional account and its caller-gone signal
 * on to the shared refresh.
 */
#include "social/posts_commands.h"

#include "social/posts_cache.h"
#include "social/posts_refresh.h"

namespace fennlow::social {

Result<Json> social_posts_command(Call& call) {
  return posts_cache_json(load_posts_cache(call.state<SocialNet>("social")));
}

Result<Json> social_refresh_command(Call& call) {
  return social_refresh(call.state<SocialNet>("social"), call.args.opt_text("account"), call.caller_gone());
}

}  // namespace fennlow::social
