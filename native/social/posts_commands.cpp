#include "social/posts_commands.h"

#include "social/posts_cache.h"

namespace fennlow::social {

Result<Json> social_posts_command(Call& call) {
  return posts_cache_json(load_posts_cache(call.state<SocialNet>("social")));
}

}  // namespace fennlow::social
