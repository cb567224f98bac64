// The conversion's page commands: adding jobs, the queue's ten commands,
// media information and keyframes, and the sibling path of an export.
#include "convert/commands.h"

#include "convert/add.h"
#include "convert/media_info.h"
#include "convert/queue.h"
#include "convert/sibling_path.h"
#include "core/app_state.h"

namespace fennlow {

namespace {

// The key must match the one the queue was registered under.
ConvertQueue& queue_of(Call& call) { return call.state<ConvertQueue>("queue"); }

Reply convert_add_command(Call& call) {
  auto& state = call.state<AppState>("state");
  auto& queue = queue_of(call);
  std::string why;
  auto jobs = decode_convert_jobs(call.args.any("jobs"), why);
  // The jobs are dereferenced on the next line, so this relies on fail not returning.
  if (!jobs) call.args.fail("jobs", why);
  return Reply::from(convert_add(state, queue, *jobs));
}

Reply convert_list_command(Call& call) { return Reply::ok(queue_of(call).list()); }

// The reply is a plain ok and carries nothing about what the queue did with the id. Resume,
// cancel, hold and remove answer the same way.
Reply convert_pause_command(Call& call) {
  queue_of(call).pause(call.args.text("id"));
  return Reply::ok();
}

Reply convert_resume_command(Call& call) {
  queue_of(call).resume(call.args.text("id"));
  return Reply::ok();
}

Reply convert_cancel_command(Call& call) {
  queue_of(call).cancel(call.args.text("id"));
  return Reply::ok();
}

Reply convert_hold_command(Call& call) {
  queue_of(call).hold(call.args.flag("held"));
  return Reply::ok();
}

Reply convert_set_concurrency_command(Call& call) {
  // The queue's own answer goes back, so the page need not assume that the number it sent was
  // taken as it stands.
  return Reply::ok(queue_of(call).set_concurrency(call.args.count("n")));
}

Reply convert_clear_command(Call& call) { return Reply::ok(queue_of(call).clear()); }

Reply convert_remove_command(Call& call) {
  queue_of(call).remove(call.args.text("id"));
  return Reply::ok();
}

Reply convert_reveal_command(Call& call) {
  // The page gives only a job id, and the path comes from the queue. An id without a finished
  // output ends the command here, before the host is involved.
  FEN_REPLY_TRY(path, queue_of(call).finished_output_path(call.args.text("id")));
  // The host's own error is replaced by a general one, so its details do not reach the page.
  if (!call.host().reveal_path(path).ok()) return Reply::fail(AppError::io("couldn't show the file"));
  return Reply::ok();
}

Reply convert_open_command(Call& call) {
  FEN_REPLY_TRY(path, queue_of(call).finished_output_path(call.args.text("id")));
  if (!call.host().open_path(path).ok()) return Reply::fail(AppError::io("couldn't open the file"));
  return Reply::ok();
}

Reply media_info_command(Call& call) {
  auto& state = call.state<AppState>("state");
  // The path must pass the scope's read check before the file is looked at, and the checked form
  // is what gets used. The call's caller_gone is handed over by address, so a change during the
  // work can be seen.
  FEN_REPLY_TRY(path, state.scope.check_read_path(call.args.text("path")));
  return Reply::from(media_info(path, &call.caller_gone()));
}

Reply media_keyframes_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const double from = call.args.number("from");
  const double to = call.args.number("to");
  const auto stream = call.args.opt_text("stream").value_or("picture");
  // Without a stream the pictures are listed. Other words are refused here, which lets the choice
  // below treat whatever is not "sound" as the picture.
  if (stream != "picture" && stream != "sound")
    return Reply::fail(AppError::invalid("That stream is not one Fennlow lists."));
  FEN_REPLY_TRY(path, state.scope.check_read_path(call.args.text("path")));
  return Reply::from(media_keyframes(path, from, to, &call.caller_gone(),
                                     stream == "sound" ? ListedStream::Sound : ListedStream::Picture));
}

Reply social_sibling_path_command(Call& call) {
  auto& state = call.state<AppState>("state");
  // The scope goes along with the raw path text, since this command makes no path check of its own
  // and leaves that to make_sibling_path.
  FEN_REPLY_TRY(path, make_sibling_path(state.scope, call.args.text("path"), call.args.text("suffix"),
                                        call.args.text("extension")));
  return Reply::ok(path_text(path));
}

}  // namespace

// Handlers look up the state and the queue when they are called, so registering needs neither. The
// strings are the names the page calls by and must change together with it.
void register_convert_commands(Dispatcher& d) {
  d.add("convert_add", convert_add_command);
  d.add("convert_list", convert_list_command);
  d.add("convert_pause", convert_pause_command);
  d.add("convert_resume", convert_resume_command);
  d.add("convert_cancel", convert_cancel_command);
  d.add("convert_hold", convert_hold_command);
  d.add("convert_set_concurrency", convert_set_concurrency_command);
  d.add("convert_clear", convert_clear_command);
  d.add("convert_remove", convert_remove_command);
  d.add("convert_reveal", convert_reveal_command);
  d.add("convert_open", convert_open_command);
  d.add("media_info", media_info_command);
  d.add("media_keyframes", media_keyframes_command);
  d.add("social_sibling_path", social_sibling_path_command);
}

}  // namespace fennlow
