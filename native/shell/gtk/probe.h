#pragma once
// Test build only (fennlow-gtk-probe): the desktop program with a few hooks
// that the end-to-end test drives through the environment and reads on
// standard output. The shipped program has none of this.
//   every emitted event        → "event NAME PAYLOAD"
//   the window maps            → "shown WIDTH HEIGHT"
//   the page has loaded        → "loaded", then "decimal-point C" of the locale taken
//   FENNLOW_SIDECAR_DIR=FOLDER → ffmpeg and ffprobe are looked for there
//   the page calls window_ready → "ready-called"
//   FENNLOW_PROBE_SCRIPT=BODY  → runs BODY as an async function in the page → "probe RESULT",
//                                then "ipc-preflights N": the preflights of calls answered so far
//   FENNLOW_PROBE_PAINTED=SELECTOR → once mapped and loaded, waits for SELECTOR and two frames
//                                  → "painted TIMINGS" (the page's own, for the start-up benchmark)
//   FENNLOW_PROBE_IGNORE_READY → window_ready answers without showing the window
//   FENNLOW_PROBE_DIALOG=JSON  → runs that file dialog from the blocking pool → "dialog OUTCOME"
//   the menu bar changes        → "menu-bar ITEMS" read back from GTK: {label, enabled, checked,
//                                  accel, items, rect [x, y, width, height] on the screen while shown}
#include "ipc/dispatcher.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_schemes.h"

namespace fennlow {

class ProbeShell : public GtkShell {
 public:
  using GtkShell::GtkShell;
  void emit(const std::string& event, const Json& payload) override;
};

void install_probe(GtkShell& shell, Dispatcher& dispatcher, const WebSchemes& schemes);

}  // namespace fennlow
