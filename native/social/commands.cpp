/*
 * Passes the caller's dispatcher to the account, post and upload registration functions in turn,
 * keeping nothing itself.
 */
#include "social/commands.h"

#include "social/accounts/account_commands.h"
#include "social/posts/posts_commands.h"
#include "social/uploads/upload_commands.h"

namespace fennlow::social {

void register_social_commands(Dispatcher& d) {
  register_account_commands(d);
  register_posts_commands(d);
  register_upload_commands(d);
}

}  // namespace fennlow::social
