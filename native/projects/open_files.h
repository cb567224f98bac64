#pragma once
// Files that reach the program from outside the page: project files named on
// the command line or by a second launch, and files dropped on the window.
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"

namespace fennlow {

// Whether a path's extension is "fennlow", ASCII letters in any case.
bool has_project_extension(const std::filesystem::path& path);

// Opens every absolute project path among the arguments (the first, the
// program's own path, is skipped).
void open_project_args(CommandContext ctx, const std::vector<std::string>& args);
// A second launch handed over its arguments: open its projects and focus "main".
void on_second_instance(CommandContext ctx, const std::vector<std::string>& args, const std::string& cwd);
// Grants the file, queues it for the page and announces it with "open-project".
void open_project_path(CommandContext ctx, const std::filesystem::path& path);

// Files dropped on the window: projects open, other files are granted and
// reported with "media-dropped".
void on_file_drop(CommandContext ctx, const FileDrop& drop);

void register_open_files_commands(Dispatcher& dispatcher);

}  // namespace fennlow
