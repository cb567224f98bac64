/*
 * Loads and saves one window's entry in a JSON file that holds an object per window label. Loading
 * checks the numbers and gives up when the size is unusable. Saving reads the file again, swaps in
 * the one entry and writes the whole object back.
 */
#include "shell/window_state.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "core/atomic_write.h"

namespace fennlow {

namespace {

constexpr int kLargestSide = 100000;

std::optional<Json> read_file_json(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parse_json(text.str());
}

// A missing key, a fraction or an out-of-range number counts as absent: 100000 passes, 100001 does
// not. The range check comes before the narrowing to int, so the cast fits.
std::optional<int> int_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<int64_t>();
  if (v < -kLargestSide || v > kLargestSide) return std::nullopt;
  return static_cast<int>(v);
}

bool bool_member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<WindowState> load_window_state(const std::filesystem::path& file, const char* label, int min_width,
                                             int min_height) {
  auto all = read_file_json(file);
  if (!all || !all->is_object() || !all->contains(label) || !(*all)[label].is_object()) return std::nullopt;
  const Json& o = (*all)[label];
  auto width = int_member(o, "width");
  auto height = int_member(o, "height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowState s;
  s.width = std::max(*width, min_width);
  s.height = std::max(*height, min_height);
  s.x = int_member(o, "x");
  s.y = int_member(o, "y");
  // Half a position is useless, so an x without a usable y is dropped, and the other way round.
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  s.maximized = bool_member(o, "maximized");
  s.fullscreen = bool_member(o, "fullscreen");
  return s;
}

Status save_window_state(const std::filesystem::path& file, const char* label, const WindowState& state) {
  Json all = read_file_json(file).value_or(Json::object());
  // A file that can't be parsed, or whose top level isn't an object, gives way to a fresh object.
  if (!all.is_object()) all = Json::object();
  Json o{{"width", state.width}, {"height", state.height}};
  if (state.x && state.y) {
    o["x"] = *state.x;
    o["y"] = *state.y;
  }
  o["maximized"] = state.maximized;
  o["fullscreen"] = state.fullscreen;
  all[label] = std::move(o);
  return write_file_atomic(file, dump_json(all));
}

}  // namespace fennlow
