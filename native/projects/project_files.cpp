#include "projects/project_files.h"

#include <future>

#include "base/json_scan.h"
#include "core/atomic_write.h"
#include "core/file_io.h"
#include "core/file_kinds.h"
#include "projects/open_files.h"
#include "projects/versions.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProjectExtension = ".fennlow";

fs::path canonical_folder(const fs::path& folder) {
  auto c = canonicalize_clean(folder);
  return c.ok() ? c.value() : folder;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Whether a media path named by a project can be read, granting it when it
// lies outside the data folder. Only media kinds are ever granted: a project
// file must not open the page's way to other files.
bool media_is_readable(AppState& state, const std::string& text, const fs::path& data_dir) {
  auto arg = check_path_arg(text);
  if (!arg.ok()) return false;
  auto canonical = canonicalize_clean(arg.value());
  if (!canonical.ok() || !media_kind_of_path(canonical.value())) return false;
  if (path_is_under(canonical.value(), data_dir)) {
    // Already readable through the data folder's root, or never (state files).
    return state.scope.check_read_path(text).ok() && is_file(canonical.value());
  }
  return state.scope.allow_read_path(canonical.value()).ok();
}

}  // namespace

Status check_save_target(const AppState& state, const fs::path& target) {
  if (!has_project_extension(target)) return AppError::path_not_allowed();
  if (path_is_under(target, canonical_folder(state.projects_dir))) return ok_status();
  if (path_is_under(target, canonical_folder(state.data_dir)) ||
      path_is_under(target, canonical_folder(state.cache_dir))) {
    return AppError::path_not_allowed();
  }
  return ok_status();
}

Result<Json> save_project(AppState& state, std::string_view path, std::string_view text) {
  FEN_TRY(target, state.scope.check_write_path(path));
  FEN_CHECK(check_save_target(state, target));
  // What a killed save left beside its project goes before this one takes room.
  sweep_abandoned_temp_files(target.parent_path(), kProjectExtension);
  // The text is checked while it is written to the temporary file, which
  // takes as long: the target changes only after both, so a text that is
  // refused still leaves the target as it was.
  auto writing = std::async(std::launch::async, [&] { return AtomicFile::write(target, text); });
  auto header = check_project_json(text);
  auto file = writing.get();
  if (!header.ok()) return header.error();
  if (!file.ok()) return file.error();
  FEN_CHECK(file->commit());
  // The file is saved; a failure from here on is still reported.
  FEN_CHECK(write_saved_version(state.data_dir, header->id, text, target));
  RecentProject entry = make_recent_entry(target, header.value(), state.cache_dir);
  FEN_CHECK(update_recent(state.data_dir, entry));
  return recent_json(entry);
}

Result<Json> open_project(AppState& state, std::string_view path) {
  FEN_TRY(canonical, state.scope.check_read_path(path));
  auto text = read_file(canonical, kProjectMaxBytes);
  if (!text.ok()) {
    if (text.error().kind == ErrorKind::TooBig) return AppError::of(ErrorKind::BadProject);
    return text.error();
  }
  // The check also refuses text that is not UTF-8 and a leading byte-order mark.
  FEN_TRY(header, check_project_json(text.value()));
  FEN_TRY(target, state.scope.allow_write_path(canonical));
  sweep_abandoned_temp_files(target.parent_path(), kProjectExtension);
  FEN_CHECK(update_recent(state.data_dir, make_recent_entry(target, header, state.cache_dir)));
  Json missing = check_project_assets(state, text.value());
  Json answer = Json::object();
  answer["path"] = path_text(canonical);
  // The text moves into the answer: a copy of a big project costs as much as reading it.
  answer["json"] = Json::string_t();
  answer["json"].get_ref<Json::string_t&>() = std::move(text).value();
  answer["missing"] = std::move(missing);
  return answer;
}

std::vector<std::string> check_project_assets(AppState& state, std::string_view text) {
  std::vector<std::string> missing;
  auto members = scan_json(text);
  if (!members) return missing;
  std::string_view assets_text;
  for (const auto& m : *members) {
    if (m.key == "assets") assets_text = m.value;
  }
  auto assets = parse_json(assets_text);
  if (!assets || !assets->is_array()) return missing;

  const fs::path data_dir = canonical_folder(state.data_dir);
  const fs::path cache_dir = canonical_folder(state.cache_dir);
  for (const auto& asset : *assets) {
    const Json* id = nullptr;
    const Json* path = nullptr;
    const Json* proxy = nullptr;
    if (asset.is_object()) {
      if (auto it = asset.find("id"); it != asset.end()) id = &*it;
      if (auto it = asset.find("path"); it != asset.end()) path = &*it;
      if (auto it = asset.find("proxyPath"); it != asset.end()) proxy = &*it;
    }
    if (!(path && path->is_string() && media_is_readable(state, path->get<std::string>(), data_dir))) {
      missing.push_back(id && id->is_string() ? id->get<std::string>() : std::string());
    }
    // The optimised copy is granted only from the program's own cache.
    if (proxy && proxy->is_string()) {
      auto arg = check_path_arg(proxy->get<std::string>());
      auto canonical = arg.ok() ? canonicalize_clean(arg.value()) : arg;
      if (canonical.ok() && path_is_under(canonical.value(), cache_dir) && media_kind_of_path(canonical.value())) {
        (void)state.scope.allow_read_path(canonical.value());
      }
    }
  }
  return missing;
}

}  // namespace fennlow
