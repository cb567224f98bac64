#pragma once
// The small commands around an export: its scratch folder, the pictures the
// page draws for overlays, where to save it, and LUT files.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/app_state.h"
#include "ipc/dispatcher.h"

namespace fennlow {

inline constexpr uint64_t kMaxLutBytes = 48 * 1024 * 1024;

// A new, empty scratch folder (a random UUID) in "export-tmp"; its path as made.
Result<std::string> export_temp_dir(const AppState& state);
// Deletes a scratch folder of "export-tmp" with everything in it, once its
// export is over however it ended (a run deletes its own; one that failed or
// was cancelled before it ran has only the page to say so). A folder a running
// export works in is left to that export; one already gone is fine.
Status remove_export_temp_dir(AppState& state, std::string_view dir);

// Writes PNG bytes into a scratch folder (x-dir), optionally one folder deeper
// ("sub__name.png"); answers the written path.
Result<std::string> write_overlay_png(const AppState& state, bool raw_body, std::string_view bytes,
                                      const Headers& headers);

// The text of a ".cube" file the page may read, bad UTF-8 replaced.
Result<std::string> read_lut(const AppState& state, std::string_view path);

// The name proposed by the save dialog: `default_name` without / \ : * ? " < > |,
// cut to 80 characters, then "." and the extension.
std::string proposed_export_name(std::string_view default_name, std::string_view extension);
// The chosen save path with the export's extension set, unless it already
// has it in any ASCII letter case.
std::filesystem::path with_export_extension(const std::filesystem::path& chosen, std::string_view extension);
// Whether an extension is 1 to 5 ASCII letters or digits.
bool is_export_extension(std::string_view extension);

Reply export_temp_dir_command(Call& call);
Reply remove_export_temp_dir_command(Call& call);
Reply write_overlay_png_command(Call& call);
Reply pick_export_path_command(Call& call);
Reply pick_lut_command(Call& call);
Reply read_lut_command(Call& call);

}  // namespace fennlow
