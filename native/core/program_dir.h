#pragma once
// The folder of the running program's executable, where the files shipped
// with it sit (ffmpeg and ffprobe, the assistant resources).
#include <filesystem>
#include <optional>

namespace fennlow {

// None when the system does not say where the executable is.
std::optional<std::filesystem::path> program_dir();

}  // namespace fennlow
