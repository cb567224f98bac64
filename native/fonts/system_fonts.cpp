#include "fonts/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

namespace fennlow {

namespace fs = std::filesystem;

namespace {

using Config = std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)>;

std::vector<std::string> list_families(FcConfig* config) {
  std::vector<std::string> names;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                      FcObjectSetDestroy);
  if (!pattern || !objects) return names;
  std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> set(FcFontList(config, pattern.get(), objects.get()),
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

// A configuration of our own: the shared default one is not safe to use from
// several threads while another part of the program may reload it.
Config load_config() { return Config(FcInitLoadConfigAndFonts(), FcConfigDestroy); }

std::optional<fs::file_time_type> time_of(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// A file system may stamp a change a little before the clock read before the
// scan (coarse kernel clocks, whole-second times): changes this close to a
// scan count as made after it, at the cost of one more scan.
constexpr auto kStampSlack = std::chrono::seconds(2);

}  // namespace

std::vector<std::string> scan_system_fonts() {
  Config config = load_config();
  if (!config) return {};
  return list_families(config.get());
}

std::vector<std::string> SystemFontList::names() {
  std::lock_guard lock(m_);
  if (names_ && !changed()) return *names_;
  // Taken before fontconfig reads anything: a change during the scan is newer.
  const auto started = fs::file_time_type::clock::now();
  Config config = load_config();
  ++scans_;
  if (!config) {
    // Not kept: the next call tries again.
    names_.reset();
    return {};
  }
  names_ = list_families(config.get());
  // Font folders (with the folders found below them), the configuration's files
  // and folders, and its folders of configuration files: a font or a rule added
  // or removed changes one of their times.
  watched_.clear();
  for (FcStrList* list :
       {FcConfigGetFontDirs(config.get()), FcConfigGetConfigFiles(config.get()), FcConfigGetConfigDirs(config.get())}) {
    if (!list) continue;
    while (FcChar8* p = FcStrListNext(list)) {
      fs::path path(reinterpret_cast<const char*>(p));
      watched_.push_back({path, time_of(path)});
    }
    FcStrListDone(list);
  }
  scanned_at_ = started;
  return *names_;
}

bool SystemFontList::changed() const {
  const auto clock_now = fs::file_time_type::clock::now();
  for (const auto& w : watched_) {
    const auto time = time_of(w.path);
    if (time != w.time) return true;
    // A time ahead of the clock is left to the comparison above, else it would
    // ask for a scan at every call.
    if (time && *time > scanned_at_ - kStampSlack && *time <= clock_now) return true;
  }
  return false;
}

int SystemFontList::scans() const {
  std::lock_guard lock(m_);
  return scans_;
}

}  // namespace fennlow
