#pragma once
// The main window's geometry between runs (".window-state.json"): size,
// position, maximised and full screen. Visibility is never remembered: the
// window always starts hidden until the page is ready.
#include <filesystem>
#include <optional>

#include "base/result.h"

namespace fennlow {

struct WindowState {
  int width = 0;  // the restored (not maximised) size, logical pixels
  int height = 0;
  std::optional<int> x;  // position, when the desktop reports one
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

inline constexpr const char* kWindowStateFile = ".window-state.json";

// The state saved for the window `label`; nothing when there is no file, it
// cannot be read, or its sizes are not usable (the window then opens with the
// configuration's size). Sizes below the minimum are raised to it.
std::optional<WindowState> load_window_state(const std::filesystem::path& file, const char* label, int min_width,
                                             int min_height);
// Saves the window's state, keeping the other windows' entries.
Status save_window_state(const std::filesystem::path& file, const char* label, const WindowState& state);

}  // namespace fennlow
