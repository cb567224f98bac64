/*
 * Carries the small file work of an export between the page and the disk. The page asks for a
 * scratch folder, sends overlay pictures into it and can have it removed; separately, the user
 * picks a save path or a LUT in a dialog. Plain functions check and do the work, while the command
 * functions unpack arguments and wrap results. The calls are tied together by state.scope: a
 * picked path is granted there, and later calls check the page's paths against it. Scratch work
 * must also lie under export_scratch_root, and removal asks state.jobs which folders are in use.
 */
#include "export/export_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/lower.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "core/file_io.h"
#include "core/output_naming.h"
#include "export/export_task.h"
#include "export/vetting.h"
#include "ipc/file_dialogs.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotPng = "That isn't a PNG.";
constexpr const char* kNotLut = "That isn't a .cube LUT.";
constexpr size_t kExportNameChars = 80;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Visible ASCII or tabs, and present.
std::optional<std::string> header_text(const Headers& headers, const char* name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  for (char c : it->second) {
    // A header with any other byte reads as absent, so the caller answers as if it had not been
    // sent.
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  }
  return it->second;
}

// Written whole, replacing a file of that name; a link there is not followed.
Status write_bytes(const fs::path& target, std::string_view bytes) {
  // The mode counts only when the file is created; an existing one is emptied and keeps its
  // permissions.
  const UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return io_error_from_errno(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    // A write may take fewer bytes than asked: only those taken are dropped, and the loop sends
    // the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

}  // namespace

Result<std::string> export_temp_dir(const AppState& state) {
  const fs::path folder = state.cache_dir / "export-tmp" / uuid_v4_text();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error_value(ec);
  return path_text(folder);
}

Status remove_export_temp_dir(AppState& state, std::string_view dir) {
  auto canonical = state.scope.check_read_path(dir);
  if (!canonical.ok()) {
    if (canonical.error().kind == ErrorKind::NotFound) return ok_status();
    return canonical.error();
  }
  FEN_TRY(root, export_scratch_root(state));
  const fs::path& folder = canonical.value();
  // A scratch folder is a folder of its own directly in the root, never the root.
  std::error_code ec;
  // The root fails because its parent is the cache folder, and a folder two levels down because
  // its parent is another scratch folder.
  if (folder.parent_path() != root || !fs::is_directory(folder, ec)) return AppError::path_not_allowed();
  for (const fs::path& busy : state.jobs.working_paths()) {
    // run_export registers its scratch folder with the job and deletes it itself, so this answers
    // success with the folder still in place.
    if (busy == folder) return ok_status();
  }
  fs::remove_all(folder, ec);
  if (ec) return io_error_value(ec);
  return ok_status();
}

Result<std::string> write_overlay_png(const AppState& state, bool raw_body, std::string_view bytes,
                                      const Headers& headers) {
  if (!raw_body) return AppError::invalid("Expected image bytes.");
  const auto dir_text = header_text(headers, "x-dir");
  if (!dir_text) return AppError::invalid("Missing folder.");
  const auto name = header_text(headers, "x-name");
  if (!name) return AppError::invalid("Missing name.");
  FEN_TRY(dir, state.scope.check_read_path(*dir_text));
  FEN_TRY(root, export_scratch_root(state));
  if (!path_is_under(dir, root)) return AppError::path_not_allowed();
  // The allowed characters hold no path separator, and the ban on a leading dot also keeps the
  // part before "__" from being "..".
  const bool name_ok = name->size() >= 4 && name->size() <= 80 && name->ends_with(".png") && name->front() != '.' &&
                       std::all_of(name->begin(), name->end(), is_name_char);
  // A PNG by content too (its signature, then its header chunk): ffmpeg reads
  // what the bytes say, whatever the name.
  const bool png = bytes.size() >= 16 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
                   bytes.substr(12, 4) == "IHDR";
  if (!name_ok || !png) return AppError::invalid(kNotPng);
  fs::path folder = dir;
  std::string file = *name;
  // Only the first "__" splits: "a__b__c.png" becomes "b__c.png" in the folder "a".
  if (const size_t split = name->find("__"); split != std::string::npos) {
    folder /= name->substr(0, split);
    file = name->substr(split + 2);
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return io_error_value(ec);
  const fs::path target = folder / file;
  FEN_CHECK(write_bytes(target, bytes));
  return path_text(target);
}

Result<std::string> read_lut(const AppState& state, std::string_view path) {
  FEN_TRY(canonical, state.scope.check_read_path(path));
  if (!is_cube_path(canonical)) return AppError::invalid(kNotLut);
  return read_text_file(canonical, kMaxLutBytes, "That LUT is too big.");
}

bool is_export_extension(std::string_view extension) {
  // The test for empty is needed because all_of is true of an empty range.
  return !extension.empty() && extension.size() <= 5 && std::all_of(extension.begin(), extension.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string proposed_export_name(std::string_view default_name, std::string_view extension) {
  constexpr std::string_view kRemoved = "/\\:*?\"<>|";
  const std::string text = lossy_utf8(default_name);
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < kExportNameChars;) {
    size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    const bool removed = (len == 1 && kRemoved.find(text[i]) != std::string_view::npos) ||
                         is_direction_control(decode_utf8_at(text, i).first);
    if (!removed) {
      out.append(text, i, len);
      // Counts characters, not bytes, and only kept ones: removed characters don't use up the 80.
      ++kept;
    }
    i += len;
  }
  // Eighty characters can take up to 320 bytes, hence the second cut by bytes. The extension is
  // added after it and so is never cut off.
  return first_bytes_of_chars(out, kMaxStemBytes) + "." + std::string(extension);
}

fs::path with_export_extension(const fs::path& chosen, std::string_view extension) {
  fs::path path = chosen;
  const std::string current = path.filename().extension().string();
  // The extension comes with its dot, so a size under 2 means none or a lone dot. For "mp4",
  // "Trip.MP4" stays as it is and "Trip.mov" becomes "Trip.mp4".
  if (current.size() < 2 || ascii_lower(current.substr(1)) != ascii_lower(extension)) {
    path.replace_extension(std::string(extension));
  }
  return path;
}

Reply export_temp_dir_command(Call& call) { return Reply::from(export_temp_dir(call.state<AppState>("state"))); }

Reply remove_export_temp_dir_command(Call& call) {
  return Reply::from(remove_export_temp_dir(call.state<AppState>("state"), call.args.text("dir")));
}

Reply write_overlay_png_command(Call& call) {
  auto& state = call.state<AppState>("state");
  Invocation& inv = call.invocation();
  std::string_view bytes;
  // Without a raw body the bytes stay empty, and write_overlay_png refuses on the flag before
  // looking at them.
  if (inv.has_raw_body()) {
    const Bytes& body = std::get<1>(inv.body);
    bytes = std::string_view(body.data(), body.size());
  }
  return Reply::from(write_overlay_png(state, inv.has_raw_body(), bytes, inv.headers));
}

Reply pick_export_path_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string default_name = call.args.text("defaultName");
  const std::string extension = call.args.text("extension");
  const auto directory = call.args.opt_text("directory");
  // Checked before it goes into the proposed name and the filter, so it can hold no dot or
  // separator.
  if (!is_export_extension(extension)) return Reply::fail(AppError::invalid("That file type isn't supported."));

  FileDialogRequest request;
  request.kind = DialogKind::SaveFile;
  request.title = "Export";
  request.file_name = proposed_export_name(default_name, extension);
  request.filters.push_back(FileTypeFilter{ascii_upper(extension), {ascii_lower(extension)}});
  request.confirm_overwrite = true;
  std::error_code ec;
  // Without a folder of the page's choosing the dialog starts where the user's projects are,
  // never in the program's working folder.
  if (directory && fs::path(*directory).is_absolute() && fs::is_directory(*directory, ec)) {
    request.start_folder = fs::path(*directory);
  } else if (!state.projects_dir.empty() && fs::is_directory(state.projects_dir, ec)) {
    request.start_folder = state.projects_dir;
  } else if (auto videos = xdg_user_dir("VIDEOS"); videos && fs::is_directory(*videos, ec)) {
    request.start_folder = *videos;
  }
  // The dialog asks before replacing the name as typed; when the extension
  // is then set and that final name is taken, the dialog is shown again with
  // the final name, so that the question is about the file that would go.
  for (int round = 0; round < 3; ++round) {
    FEN_REPLY_TRY(outcome, show_file_dialog(call.host(), request));
    const auto chosen = chosen_path(outcome);
    if (!chosen) return Reply::ok(nullptr);
    const fs::path path = with_export_extension(*chosen, extension);
    struct stat st;
    // lstat looks at the entry itself, so even a link that leads nowhere counts as taken.
    const bool taken = ::lstat(path.c_str(), &st) == 0;
    if (taken && path != *chosen) {
      request.start_folder = path.parent_path();
      request.file_name = path_text(path.filename());
      continue;
    }
    FEN_REPLY_TRY(granted, state.scope.allow_write_path(path));
    // Records the identity of the file agreed on; run_export replaces it only if that same file is
    // still there when the run ends.
    if (taken) note_agreed_replacement(granted);
    return Reply::ok(path_text(granted));
  }
  // After three rounds without a settled name the page gets null, just as when the dialog is
  // cancelled.
  return Reply::ok(nullptr);
}

Reply pick_lut_command(Call& call) {
  auto& state = call.state<AppState>("state");
  FileDialogRequest request;
  request.kind = DialogKind::OpenFile;
  request.title = "Choose a LUT";
  request.filters.push_back(FileTypeFilter{"LUT", {"cube"}});
  FEN_REPLY_TRY(outcome, show_file_dialog(call.host(), request));
  const auto chosen = chosen_path(outcome);
  if (!chosen) return Reply::ok(nullptr);
  // Checked before the grant, so a file of another type never becomes readable through this
  // dialog.
  if (!is_cube_path(*chosen)) return Reply::fail(AppError::invalid(kNotLut));
  FEN_REPLY_TRY(granted, state.scope.allow_read_path(*chosen));
  return Reply::ok(path_text(granted));
}

Reply read_lut_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string path = call.args.text("path");
  return Reply::from(read_lut(state, path));
}

}  // namespace fennlow
