#include "fonts/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace fennlow {

std::vector<std::string> scan_system_fonts() {
  std::vector<std::string> names;
  // A configuration of our own: the shared default one is not safe to use
  // from several threads while another part of the program may reload it.
  std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
  if (!config) return names;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                      FcObjectSetDestroy);
  if (!pattern || !objects) return names;
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> set(FcFontList(config.get(), pattern.get(), objects.get()),
                                                              FcFontSetDestroy);
  if (!set) return names;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    // The first family the database reports for the face.
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr) continue;
    std::string name(reinterpret_cast<const char*>(family));
    if (name.empty() || name.starts_with(".")) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace fennlow
