/*
 * Saves a credits text beside an existing export and grants just that new file for reading; the
 * page command only unpacks its arguments and turns the resulting path into the reply.
 */
#include "export/export_credits.h"

#include "base/text.h"
#include "core/app_state.h"
#include "core/atomic_write.h"

namespace fennlow {

Result<fs::path> write_export_credits(PathScope& scope, std::string_view output, std::string_view text) {
  if (text.size() > kCreditsMaxBytes || is_all_unicode_space(text)) {
    return AppError::invalid("Those credits can't be saved.");
  }
  FEN_TRY(target, scope.check_write_path(output));
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return AppError::not_found();
  const fs::path stem = target.stem();
  if (stem.empty()) return AppError::path_not_allowed();
  // Only the last extension goes, so "a.b.mp4" has the stem "a.b" and gives "a.b credits.txt" in
  // the same folder.
  const fs::path credits = target.parent_path() / (stem.native() + " credits.txt");
  FEN_CHECK(write_file_atomic(credits, text));
  return scope.allow_read_path(credits);
}

Reply write_export_credits_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string output = call.args.text("output");
  const std::string text = call.args.text("text");
  FEN_REPLY_TRY(credits, write_export_credits(state.scope, output, text));
  return Reply::ok(path_text(credits));
}

}  // namespace fennlow
