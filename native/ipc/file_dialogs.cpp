/*
 * Turns exceptions from the host's dialog into an error result, and a dialog's outcome into one
 * usable path.
 */
#include "ipc/file_dialogs.h"

#include <exception>

namespace fennlow {

Result<DialogOutcome> show_file_dialog(Host& shell, const FileDialogRequest& request) {
  try {
    return shell.run_file_dialog(request);
  } catch (const std::exception&) {
    return AppError::io("interrupted");
  }
}

bool is_local_entry(const std::filesystem::path& entry) { return entry.is_absolute(); }

std::optional<std::filesystem::path> chosen_path(const DialogOutcome& outcome) {
  // The emptiness test must precede front(); entries after the first are ignored.
  if (!outcome || outcome->empty() || !is_local_entry(outcome->front())) return std::nullopt;
  return outcome->front();
}

}  // namespace fennlow
