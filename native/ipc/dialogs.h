#pragma once
// Native file dialogs, described once and shown by whichever backend runs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fennlow {

enum class DialogKind { OpenFile, OpenFiles, PickFolder, SaveFile };

struct FileTypeFilter {
  std::string name;
  std::vector<std::string> extensions;  // lower case, without the dot
};

struct FileDialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::optional<std::string> title;
  std::vector<FileTypeFilter> filters;
  std::optional<std::filesystem::path> start_folder;
  std::optional<std::string> file_name;  // save dialogs only
  // Save dialogs ask before replacing an existing file.
  bool confirm_overwrite = false;
};

// Nothing when the user cancelled, else the chosen entries in the dialog's order.
// Commands count an entry that is not an absolute path (a remote location the
// backend could not give as a local file) as not chosen.
using DialogOutcome = std::optional<std::vector<std::filesystem::path>>;

const char* dialog_kind_name(DialogKind kind);  // "open", "open-many", "folder", "save"

}  // namespace fennlow
