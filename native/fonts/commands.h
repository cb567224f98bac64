#pragma once
// The fonts' page commands: imported fonts, the installed families and the
// public catalogue's files.
#include <memory>
#include <string>
#include <vector>

#include "base/once_cell.h"
#include "fonts/catalogue.h"
#include "ipc/dispatcher.h"

namespace fennlow {

// The fonts' shared state, registered by the program's wiring.
struct FontsState {
  FontDownloads downloads;
  // The catalogue's origin followed by "/fontsource/".
  std::string catalogue_prefix;
  // Scanned once per run, by the first caller.
  OnceCell<std::vector<std::string>> system_fonts;
};

void register_font_commands(Dispatcher& dispatcher);

}  // namespace fennlow
