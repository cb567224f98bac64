#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fonts/system_fonts.h"
#include "tests/font_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// A font configuration of its own: the folders it names, a cache folder, nothing else.
struct FontSetup {
  TempDir dir;
  ScopedEnv config{"FONTCONFIG_FILE", (dir / "fonts.conf").string()};

  explicit FontSetup(const std::vector<std::string>& folders) { write_config(folders); }

  void write_config(const std::vector<std::string>& folders) {
    std::string text = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (const auto& f : folders) text += "  <dir>" + (dir / f).string() + "</dir>\n";
    text += "  <cachedir>" + (dir / "cache").string() + "</cachedir>\n</fontconfig>\n";
    write_text(dir / "fonts.conf", text);
  }
  void add(const std::string& folder, const char* font) {
    fs::create_directories(dir / folder);
    fs::copy_file(kDejaVuDir / font, dir / folder / font);
  }
  // Everything dated an hour back, as fonts installed long before the program started.
  void age() {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) fs::last_write_time(e.path(), old);
    fs::last_write_time(dir.path(), old);
  }
};

using Families = std::vector<std::string>;

}  // namespace

// The list is kept while nothing changes, and scanned again after each change a
// person makes to their fonts: a font added, a font removed, a folder made later
// below a font folder or where the configuration names one, the configuration
// edited to name another folder.
TEST(SystemFontList, KeptUntilFontsOrTheirConfigurationChange) {
  FontSetup setup({"fonts", "later"});
  setup.add("fonts", "DejaVuSans.ttf");
  setup.age();
  SystemFontList list;
  EXPECT_EQ(list.names(), (Families{"DejaVu Sans"}));
  EXPECT_EQ(list.names(), (Families{"DejaVu Sans"}));
  EXPECT_EQ(list.scans(), 1);

  struct Step {
    const char* what;
    std::function<void()> change;
    Families expected;
  };
  const Step steps[] = {
      {"a font added", [&] { setup.add("fonts", "DejaVuSerif.ttf"); }, {"DejaVu Sans", "DejaVu Serif"}},
      {"a font removed", [&] { fs::remove(setup.dir / "fonts" / "DejaVuSans.ttf"); }, {"DejaVu Serif"}},
      {"a folder below a font folder",
       [&] { setup.add("fonts/more", "DejaVuSansMono.ttf"); },
       {"DejaVu Sans Mono", "DejaVu Serif"}},
      {"a named folder made later",
       [&] { setup.add("later", "DejaVuSans.ttf"); },
       {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}},
      {"the configuration names another folder",
       [&] {
         setup.add("other", "DejaVuMathTeXGyre.ttf");
         setup.write_config({"fonts", "later", "other"});
       },
       {"DejaVu Math TeX Gyre", "DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}},
  };
  for (const auto& step : steps) {
    const int before = list.scans();
    step.change();
    EXPECT_EQ(list.names(), step.expected) << step.what;
    EXPECT_GT(list.scans(), before) << step.what;
    // Settled again once the change is older than a file system's coarsest time stamps.
    setup.age();
    (void)list.names();
    const int settled = list.scans();
    EXPECT_EQ(list.names(), step.expected) << step.what;
    EXPECT_EQ(list.scans(), settled) << step.what;
  }
}

// Callers that arrive during a scan (the start's warm-up and the page's first
// call) wait for it and share its result.
TEST(SystemFontList, CallersDuringAScanShareIt) {
  FontSetup setup({"fonts"});
  setup.add("fonts", "DejaVuSans.ttf");
  setup.add("fonts", "DejaVuSerif.ttf");
  setup.age();
  SystemFontList list;
  std::vector<Families> answers(4);
  std::vector<std::thread> callers;
  for (auto& a : answers) callers.emplace_back([&list, &a] { a = list.names(); });
  for (auto& t : callers) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, (Families{"DejaVu Sans", "DejaVu Serif"}));
  EXPECT_EQ(list.scans(), 1);
}
