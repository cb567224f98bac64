#pragma once
// The common steps of the dialog commands: showing a dialog from a command
// body and reading what the user chose.
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "ipc/host.h"

namespace fennlow {

// Shows the dialog and waits for the user; call from asynchronous command
// bodies only (they run on the blocking pool). A dialog step that breaks down
// fails with io "interrupted".
Result<DialogOutcome> show_file_dialog(Host& shell, const FileDialogRequest& request);

// Whether a dialog entry names a local file-system path.
bool is_local_entry(const std::filesystem::path& entry);

// The one chosen path of a single-choice dialog; none after a cancel or when
// the entry is not a local path.
std::optional<std::filesystem::path> chosen_path(const DialogOutcome& outcome);

}  // namespace fennlow
