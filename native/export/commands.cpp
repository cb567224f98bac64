// The export's page commands.
#include "export/commands.h"

#include "export/export_credits.h"
#include "export/export_paths.h"
#include "export/export_task.h"

namespace fennlow {

// Ties the names the page calls to the functions that answer them; argument reading and checks are
// left to each handler, so a new export command needs its own entry here to be reachable.
void register_export_commands(Dispatcher& d) {
  d.add("export_temp_dir", export_temp_dir_command);
  d.add("remove_export_temp_dir", remove_export_temp_dir_command);
  d.add("write_overlay_png", write_overlay_png_command);
  d.add("pick_export_path", pick_export_path_command);
  d.add("pick_lut", pick_lut_command);
  d.add("read_lut", read_lut_command);
  d.add("start_export", start_export_command);
  d.add("write_export_credits", write_export_credits_command);
}

}  // namespace fennlow
