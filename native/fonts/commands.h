#pragma once
// The fonts' page commands: imported fonts, the installed families and the
// public catalogue's files.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fonts/catalogue.h"
#include "fonts/system_fonts.h"
#include "ipc/dispatcher.h"
#include "ipc/runtime.h"

namespace fennlow {

// The fonts' shared state, registered by the program's wiring.
struct FontsState {
  FontDownloads downloads;
  // The catalogue's origin followed by "/fontsource/".
  std::string catalogue_prefix;
  // The installed families, scanned in the background at start (see
  // warm_system_fonts) and again only when fonts or their configuration change.
  SystemFontList system_fonts;
  // Ready once the start-up scan (warm_system_fonts) has ended.
  std::shared_future<void> warmed;
};

void register_font_commands(Dispatcher& dispatcher);

// Lists the installed families once on the runtime's blocking pool, so that the
// first page to ask for them is answered from the kept list.
void warm_system_fonts(Runtime& runtime, std::shared_ptr<FontsState> fonts);

}  // namespace fennlow
