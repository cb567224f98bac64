// The native file dialogs of the page: pickers that answer chosen paths (and
// grant them for reading), and the commands that read or write a small text
// file through a dialog without the page ever holding its path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "base/lower.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "convert/add.h"
#include "convert/queue.h"
#include "core/app_state.h"
#include "core/atomic_write.h"
#include "core/file_io.h"
#include "core/file_kinds.h"
#include "core/output_naming.h"
#include "ipc/file_dialogs.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kMediaExtensions = file_list(kMediaDialogList);
const std::vector<std::string> kAudioExtensions = file_list(kMediaDialogList, MediaKind::Sound);
const std::vector<std::string> kConvertSubtitleExtensions = {"srt", "vtt", "ass", "ssa"};
const std::vector<std::string> kSubtitleExtensions = {"srt", "vtt"};
// The only kinds of text file the page may ask to open or save.
const std::vector<std::string> kTextExtensions = {"srt", "vtt", "txt", "json", "csv", "edl", "xml"};

constexpr uint64_t kSubtitleLimit = 5 * 1024 * 1024;
constexpr uint64_t kTextLimit = 8 * 1024 * 1024;
constexpr size_t kRelinkNameChars = 80;
constexpr size_t kFolderTitleChars = 60;
constexpr size_t kSaveNameChars = 80;

constexpr const char* kUnsupportedType = "That file type isn't supported.";

bool is_text_extension(const std::string& ext) {
  for (const auto& e : kTextExtensions) {
    if (e == ext) return true;
  }
  return false;
}

FileDialogRequest open_request(DialogKind kind, std::string title, std::string filter_name,
                               const std::vector<std::string>& extensions) {
  FileDialogRequest request;
  request.kind = kind;
  request.title = std::move(title);
  request.filters.push_back(FileTypeFilter{std::move(filter_name), extensions});
  return request;
}

// Several files, each granted for reading; a file that cannot be granted (it
// vanished, it is a folder) is left out rather than failing the others.
Result<Json> pick_many(Call& call, FileDialogRequest request) {
  auto& state = call.state<AppState>("state");
  FEN_TRY(outcome, show_file_dialog(call.host(), request));
  Json paths = Json::array();
  if (!outcome) return paths;
  for (const auto& entry : *outcome) {
    if (!is_local_entry(entry)) continue;
    auto granted = state.scope.allow_read_path(entry);
    if (granted.ok()) paths.push_back(path_text(granted.value()));
  }
  return paths;
}

// One file, granted for reading; a failed grant fails the command.
Result<Json> pick_one(Call& call, FileDialogRequest request) {
  auto& state = call.state<AppState>("state");
  FEN_TRY(outcome, show_file_dialog(call.host(), request));
  const auto chosen = chosen_path(outcome);
  if (!chosen) return Json();
  FEN_TRY(granted, state.scope.allow_read_path(*chosen));
  return Json(path_text(granted));
}

Result<Json> pick_media(Call& call) {
  return pick_many(call, open_request(DialogKind::OpenFiles, "Add media", "Media", kMediaExtensions));
}

Result<Json> pick_audio(Call& call) {
  return pick_many(call, open_request(DialogKind::OpenFiles, "Add music", "Audio", kAudioExtensions));
}

Result<Json> pick_relink(Call& call) {
  const std::string name = call.args.text("name");
  return pick_one(call, open_request(DialogKind::OpenFile, "Find " + first_code_points(name, kRelinkNameChars), "Media",
                                     kMediaExtensions));
}

Result<Json> convert_pick_subtitles(Call& call) {
  return pick_one(call, open_request(DialogKind::OpenFile, "Add subtitles", "Subtitles", kConvertSubtitleExtensions));
}

// Conversions may write into the folder chosen here: it is remembered in the
// queue in its canonical form, the form typed folders are compared in too.
Result<Json> convert_pick_folder(Call& call) {
  auto& state = call.state<AppState>("state");
  auto& queue = call.state<ConvertQueue>("queue");
  FileDialogRequest request;
  request.kind = DialogKind::PickFolder;
  request.title = "Save converted files in";
  FEN_TRY(outcome, show_file_dialog(call.host(), request));
  const auto chosen = chosen_path(outcome);
  if (!chosen) return Json();
  FEN_TRY(folder, check_output_folder(state, path_text(*chosen)));
  queue.remember_output_folder(folder);
  return Json(path_text(folder));
}

// The folder is kept by the page as a setting (where later dialogs open), so
// it is answered as chosen and nothing is granted.
Result<Json> pick_folder(Call& call) {
  FileDialogRequest request;
  request.kind = DialogKind::PickFolder;
  request.title = first_code_points(call.args.text("title"), kFolderTitleChars);
  FEN_TRY(outcome, show_file_dialog(call.host(), request));
  const auto chosen = chosen_path(outcome);
  std::error_code ec;
  if (!chosen || !fs::is_directory(*chosen, ec)) return Json();
  return Json(path_text(*chosen));
}

// Opens the dialog and reads the chosen file; the path never reaches the page
// and is not granted.
Result<Json> pick_and_read(Call& call, const FileDialogRequest& request, uint64_t limit, const char* too_big,
                           bool stem_only, const char* fallback_name) {
  FEN_TRY(outcome, show_file_dialog(call.host(), request));
  const auto chosen = chosen_path(outcome);
  if (!chosen) return Json();
  FEN_TRY(text, read_text_file(*chosen, limit, too_big));
  const fs::path name = stem_only ? chosen->stem() : chosen->filename();
  const std::string name_text = chosen->has_filename() ? path_text(name) : fallback_name;
  return Json{{"name", name_text}, {"text", std::move(text)}};
}

Result<Json> pick_subtitles(Call& call) {
  return pick_and_read(call, open_request(DialogKind::OpenFile, "Add captions", "Subtitles", kSubtitleExtensions),
                       kSubtitleLimit, "That subtitle file is too big.", true, "Captions");
}

Result<Json> pick_text_file(Call& call) {
  std::vector<std::string> extensions = call.args.texts("extensions");
  for (auto& ext : extensions) {
    ext = ascii_lower(ext.substr(std::min(ext.find_first_not_of('.'), ext.size())));
    if (!is_text_extension(ext)) return AppError::invalid(kUnsupportedType);
  }
  if (extensions.empty()) return AppError::invalid(kUnsupportedType);
  return pick_and_read(call, open_request(DialogKind::OpenFile, "Open", "Text", extensions), kTextLimit,
                       "That file is too big.", false, "File");
}

// The page's name without the characters that file names may not hold and
// without direction controls, cut to its first 80 kept characters and to the
// bytes a file name has room for.
std::string clean_file_stem(std::string_view name) {
  constexpr std::string_view kRemoved = "/\\:*?\"<>|";
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < name.size() && kept < kSaveNameChars;) {
    size_t len = 1;
    while (i + len < name.size() && (static_cast<unsigned char>(name[i + len]) & 0xC0) == 0x80) ++len;
    const bool removed = (len == 1 && kRemoved.find(name[i]) != std::string_view::npos) ||
                         is_direction_control(decode_utf8_at(name, i).first);
    if (!removed) {
      out.append(name.substr(i, len));
      ++kept;
    }
    i += len;
  }
  return first_bytes_of_chars(out, kMaxStemBytes);
}

std::optional<fs::path> save_start_folder(const std::optional<std::string>& directory) {
  std::error_code ec;
  if (directory) {
    const fs::path dir(*directory);
    if (dir.is_absolute() && fs::is_directory(dir, ec)) return dir;
  }
  if (auto documents = documents_dir(); documents && fs::is_directory(*documents, ec)) return documents;
  return std::nullopt;
}

// The chosen path with the saved type's extension: kept when it matches in
// any letter case, else replaced or appended.
fs::path with_extension(fs::path path, const std::string& ext) {
  const std::string current = path.extension().native();
  if (!current.empty() && ascii_lower(current.substr(1)) == ext) return path;
  path.replace_extension(ext);
  return path;
}

Result<Json> save_text_file(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string default_name = call.args.text("defaultName");
  const std::string ext = ascii_lower(call.args.text("extension"));
  const std::string text = call.args.text("text");
  const auto directory = call.args.opt_text("directory");
  if (!is_text_extension(ext)) return AppError::invalid(kUnsupportedType);
  if (text.size() > kTextLimit) return AppError::invalid("That is too much text to save.");

  FileDialogRequest request;
  request.kind = DialogKind::SaveFile;
  request.title = "Save";
  request.file_name = clean_file_stem(default_name) + "." + ext;
  request.start_folder = save_start_folder(directory);
  request.filters.push_back(FileTypeFilter{ascii_upper(ext), {ext}});
  request.confirm_overwrite = true;
  FEN_TRY(outcome, show_file_dialog(call.host(), request));
  const auto chosen = chosen_path(outcome);
  if (!chosen) return Json();

  const fs::path target = with_extension(*chosen, ext);
  FEN_CHECK(write_file_atomic(target, text));
  FEN_TRY(granted, state.scope.allow_read_path(target));
  return Json(path_text(granted));
}

}  // namespace

void register_dialog_commands(Dispatcher& d) {
  d.add("pick_media", answer<pick_media>);
  d.add("pick_audio", answer<pick_audio>);
  d.add("pick_relink", answer<pick_relink>);
  d.add("convert_pick_subtitles", answer<convert_pick_subtitles>);
  d.add("convert_pick_folder", answer<convert_pick_folder>);
  d.add("pick_folder", answer<pick_folder>);
  d.add("pick_subtitles", answer<pick_subtitles>);
  d.add("pick_text_file", answer<pick_text_file>);
  d.add("save_text_file", answer<save_text_file>);
}

}  // namespace fennlow
