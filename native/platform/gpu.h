#pragma once
// Whether the web view should paint with the processor: where no graphics
// device can be opened, OpenGL falls back to a software rasteriser on which
// GPU painting costs more processor time than painting with the processor
// directly (the first frame of a full page by about a second).
#include <filesystem>

namespace fennlow {

// A render node ("renderD*") in `dri`, the folder the graphics devices live in.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Without a render node, or with software OpenGL asked for through
// LIBGL_ALWAYS_SOFTWARE, painting on the processor is the faster choice.
bool prefer_cpu_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace fennlow
