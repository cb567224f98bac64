/*
 * Gives each dialog kind a fixed text name, with "open" for a value outside the enum.
 */
#include "ipc/dialogs.h"

namespace fennlow {

const char* dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFile: return "open";
    case DialogKind::OpenFiles: return "open-many";
    case DialogKind::PickFolder: return "folder";
    case DialogKind::SaveFile: return "save";
  }
  return "open";
}

}  // namespace fennlow
