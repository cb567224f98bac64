// The page's commands for project files: saving and opening, saved versions,
// the recent list, thumbnails, names for new projects and the project dialogs.
#include "projects/project_commands.h"
#include "core/app_state.h"
#include "ipc/file_dialogs.h"
#include "projects/new_names.h"
#include "projects/open_files.h"
#include "projects/project_files.h"
#include "projects/recent.h"
#include "projects/thumbs.h"
#include "projects/versions.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

template <class T>
Reply answer(Result<T>&& r) {
  return Reply::from(std::move(r));
}

// Grants a path for writing and answers its canonical form as text.
Reply answer_write_grant(AppState& state, const fs::path& path) {
  FEN_REPLY_TRY(granted, state.scope.allow_write_path(path));
  return Reply::ok(path_text(granted));
}

FileTypeFilter project_filter() { return FileTypeFilter{"Fennlow project", {"fennlow"}}; }

Reply save_project_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string path = call.args.text("path");
  return answer(save_project(state, path, call.args.text_view("json")));
}

Reply open_project_command(Call& call) {
  auto& state = call.state<AppState>("state");
  return answer(open_project(state, call.args.text("path")));
}

// The media of a project text that does not come from a file (a recovery
// copy): granted as an opened project's are, and the ids of the missing ones.
Reply check_project_assets_command(Call& call) {
  auto& state = call.state<AppState>("state");
  return Reply::ok(check_project_assets(state, call.args.text_view("json")));
}

Reply project_versions(Call& call) {
  auto& state = call.state<AppState>("state");
  return answer(list_versions(state.data_dir, call.args.text("projectId")));
}

Reply recent_projects(Call& call) {
  auto& state = call.state<AppState>("state");
  std::vector<RecentProject> shown;
  for (auto& entry : read_recent(state.data_dir).entries) {
    // After a restart the listed projects open and save again without a dialog.
    auto arg = check_path_arg(entry.path);
    auto granted = arg.ok() ? state.scope.allow_read_path(arg.value()) : arg;
    if (!granted.ok()) continue;
    (void)state.scope.allow_write_path(granted.value());
    shown.push_back(std::move(entry));
  }
  return Reply::ok(recent_list_json(shown));
}

Reply forget_recent_command(Call& call) {
  auto& state = call.state<AppState>("state");
  FEN_REPLY_TRY(left, forget_recent(state.data_dir, call.args.text("path")));
  return Reply::ok(recent_list_json(left));
}

// Only visible ASCII and tabs count; anything else makes the id empty.
std::string project_header_value(const Headers& headers) {
  auto it = headers.find("x-project");
  if (it == headers.end()) return {};
  for (unsigned char c : it->second) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
  }
  return it->second;
}

Reply save_project_thumb_command(Call& call) {
  auto& state = call.state<AppState>("state");
  auto& inv = call.invocation();
  if (!inv.has_raw_body()) return Reply::fail(AppError::invalid("Expected image bytes."));
  const Bytes& body = std::get<Bytes>(inv.body);
  const std::string_view jpeg(reinterpret_cast<const char*>(body.data()), body.size());
  const std::string id = project_header_value(inv.headers);
  FEN_REPLY_TRY(path, save_project_thumb(state.cache_dir, id, jpeg));
  // The card of a project saved once shows the picture too, not only after its next save.
  if (auto noted = note_recent_thumb(state.data_dir, id, path); !noted.ok()) return Reply::fail(noted.error());
  return Reply::ok(path_text(path));
}

Reply new_project_path(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string name = call.args.text("name");
  std::error_code ec;
  fs::create_directories(state.projects_dir, ec);
  if (ec) return Reply::fail(io_error_value(ec));
  return answer_write_grant(state, unique_project_path(state.projects_dir, name));
}

Reply pick_save_project(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string name = call.args.text("name");
  FileDialogRequest request;
  request.kind = DialogKind::SaveFile;
  request.title = "Save project";
  request.filters = {project_filter()};
  request.start_folder = state.projects_dir;
  request.file_name = path_text(unique_project_path(state.projects_dir, name).filename());
  request.confirm_overwrite = true;
  FEN_REPLY_TRY(outcome, show_file_dialog(call.host(), request));
  auto chosen = chosen_path(outcome);
  if (!chosen) return Reply::ok(nullptr);
  return answer_write_grant(state, with_project_extension(*chosen));
}

Reply pick_project(Call& call) {
  auto& state = call.state<AppState>("state");
  FileDialogRequest request;
  request.kind = DialogKind::OpenFile;
  request.title = "Open project";
  request.filters = {project_filter()};
  FEN_REPLY_TRY(outcome, show_file_dialog(call.host(), request));
  auto chosen = chosen_path(outcome);
  if (!chosen) return Reply::ok(nullptr);
  FEN_REPLY_TRY(readable, state.scope.allow_read_path(*chosen));
  return answer_write_grant(state, readable);
}

}  // namespace

void register_project_commands(Dispatcher& d) {
  register_open_files_commands(d);
  d.add("save_project", save_project_command);
  d.add("open_project", open_project_command);
  d.add("check_project_assets", check_project_assets_command);
  d.add("project_versions", project_versions);
  d.add("recent_projects", recent_projects);
  d.add("forget_recent", forget_recent_command);
  d.add("save_project_thumb", save_project_thumb_command);
  d.add("new_project_path", new_project_path);
  d.add("pick_save_project", pick_save_project);
  d.add("pick_project", pick_project);
}

}  // namespace fennlow
