/*
 * Answers the page's font commands: a handler takes the shared state from the call, leaves the
 * work to the registry, the catalogue or the system font list, and returns JSON. Files the page
 * will load are first granted in the state's read scope. Both import commands end in import_all,
 * which answers one object per file, so that one bad file does not stop the others.
 */
#include "fonts/commands.h"

#include "core/app_state.h"
#include "fonts/registry.h"
#include "fonts/system_fonts.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// Files chosen beyond this count are left out of the import and get no entry in the answer.
constexpr size_t kMaxChosenFiles = 100;

// The page reads the private copies (and nothing else a registry might name)
// through the shell's file URLs, which serve granted files only.
void grant_copies(AppState& state, const std::vector<ImportedFont>& fonts) {
  const fs::path folder = imported_fonts_dir(state.data_dir);
  for (const auto& f : fonts) {
    // Normalizing resolves ".." before the comparison: "imported/../x.ttf" has the parent "fonts"
    // and gets no grant. The parent must equal the folder, so files in its subfolders get none
    // either.
    const fs::path file = fs::path(f.file).lexically_normal();
    if (file.is_absolute() && file.parent_path() == folder.lexically_normal()) (void)state.scope.allow_read_path(file);
  }
}

// A success holds "font"; a failure holds the source's file name beside the error, so the page can
// tell which file was refused.
Json import_outcome(const fs::path& source, const Result<ImportedFont>& result) {
  if (result.ok()) return Json{{"font", imported_font_json(result.value())}};
  Json out{{"name", lossy_utf8(source.filename().native())}};
  write_error_field(out, result.error());
  return out;
}

Json import_all(AppState& state, const std::vector<fs::path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) {
    auto result = import_font_file(state.data_dir, p);
    if (result.ok()) grant_copies(state, {result.value()});
    out.push_back(import_outcome(p, result));
  }
  return out;
}

Result<Json> fonts_imported(Call& call) {
  auto& state = call.state<AppState>("state");
  const auto fonts = load_font_registry(state.data_dir);
  grant_copies(state, fonts);
  return imported_fonts_json(fonts);
}

Result<Json> fonts_import(Call& call) {
  auto& state = call.state<AppState>("state");
  FileDialogRequest request;
  request.kind = DialogKind::OpenFiles;
  request.title = "Import fonts";
  request.filters = {FileTypeFilter{"Fonts", {"ttf", "otf", "woff", "woff2"}}};
  FEN_TRY(outcome, call.host().run_file_dialog(request));
  // A dialog that ends without a choice is an empty list, not an error.
  if (!outcome) return Json::array();
  std::vector<fs::path> paths;
  for (const auto& p : *outcome) {
    if (!p.is_absolute()) continue;  // not a file on this computer
    // Counts the paths kept so far, so skipped relative paths do not use up the limit.
    if (paths.size() == kMaxChosenFiles) break;
    paths.push_back(p);
  }
  return import_all(state, paths);
}

Result<Json> fonts_import_folder(Call& call) {
  auto& state = call.state<AppState>("state");
  FileDialogRequest request;
  request.kind = DialogKind::PickFolder;
  request.title = "Add a fonts folder";
  FEN_TRY(outcome, call.host().run_file_dialog(request));
  if (!outcome || outcome->empty() || !outcome->front().is_absolute()) return Json::array();
  return import_all(state, walk_font_folder(outcome->front()));
}

Result<Json> fonts_remove(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string id = call.args.text("id");
  // An id that is not in the registry is no error: the list comes back unchanged.
  FEN_TRY(remaining, remove_imported_font(state.data_dir, id));
  return imported_fonts_json(remaining);
}

Result<Json> fonts_system(Call& call) {
  auto& fonts = call.state<FontsState>("fonts");
  return Json(fonts.system_fonts.names());
}

Result<Json> fontsource_fetch(Call& call) {
  auto& state = call.state<AppState>("state");
  auto& fonts = call.state<FontsState>("fonts");
  const std::string url = call.args.text("url");
  FEN_TRY(path, fontsource_fetch_file(state.data_dir, fonts.catalogue_prefix, url, fonts.downloads));
  FEN_TRY(granted, state.scope.allow_read_path(path));
  // Answers the path as the scope returned it, which is the one the grant covers.
  return Json(path_text(granted));
}

}  // namespace

void warm_system_fonts(Runtime& runtime, std::shared_ptr<FontsState> fonts) {
  auto done = std::make_shared<std::promise<void>>();
  // Set before the task is spawned, so the future is in place however soon the scan ends. The task
  // shares ownership of both the state and the promise, which therefore outlive this call.
  fonts->warmed = done->get_future().share();
  runtime.spawn_blocking([fonts = std::move(fonts), done] {
    (void)fonts->system_fonts.names();
    done->set_value();
  });
}

void register_font_commands(Dispatcher& d) {
  d.add("fonts_imported", answer<fonts_imported>);
  d.add("fonts_import", answer<fonts_import>);
  d.add("fonts_import_folder", answer<fonts_import_folder>);
  d.add("fonts_remove", answer<fonts_remove>);
  d.add("fonts_system", answer<fonts_system>);
  d.add("fontsource_fetch", answer<fontsource_fetch>);
}

}  // namespace fennlow
