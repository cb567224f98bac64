#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fonts/registry.h"
#include "tests/font_support.h"
#include "tests/harness.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

fs::path put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

AppError refusal(const fs::path& data, const fs::path& source) {
  auto r = import_font_file(data, source);
  EXPECT_FALSE(r.ok()) << source;
  return r.ok() ? AppError::io("imported") : r.error();
}

}  // namespace

// A real font is imported through the dialog, listed with its family and
// style, and removed again with its private copy.
TEST(FontsImport, RealFontsImportedListedAndRemoved) {
  Harness h;
  const fs::path data = h.state->data_dir;
  h.shell.queue_dialog_answers(Json::array({Json::array(
      {(kDejaVuDir / "DejaVuSans.ttf").string(), (kDejaVuDir / "DejaVuSans-Bold.ttf").string(), "relative/x.ttf"})}));
  Reply r = h.call("fonts_import");
  ASSERT_FALSE(r.is_error());
  ASSERT_EQ(r.value.size(), 2u);  // the entry that is no local path is dropped
  const Json regular = r.value[0]["font"];
  const Json bold = r.value[1]["font"];
  EXPECT_EQ(regular["family"], "DejaVu Sans");
  EXPECT_EQ(regular["weight"], 400);
  EXPECT_EQ(regular["italic"], false);
  EXPECT_EQ(regular["format"], "ttf");
  EXPECT_EQ(regular["originalName"], "DejaVuSans.ttf");
  EXPECT_EQ(bold["family"], "DejaVu Sans");
  EXPECT_EQ(bold["weight"], 700);
  const std::string id = regular["id"];
  EXPECT_EQ(id.size(), 21u);
  EXPECT_TRUE(id.starts_with("font-"));
  EXPECT_EQ(regular["file"], (imported_fonts_dir(data) / (id + ".ttf")).string());
  EXPECT_EQ(read_text(regular["file"].get<std::string>()), dejavu("DejaVuSans.ttf"));

  // The dialog: its title and filter.
  const Json shown = h.shell.dialogs_shown().back();
  EXPECT_EQ(shown["title"], "Import fonts");
  EXPECT_EQ(shown["kind"], "open-many");

  Reply listed = h.call("fonts_imported");
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0], regular);
  // Written with two-space indentation and no final newline; members in order.
  const std::string text = read_text(imported_fonts_dir(data) / "fonts.json");
  EXPECT_EQ(text.back(), ']');
  EXPECT_NE(text.find("\n    \"id\": \"" + id + "\",\n    \"family\""), std::string::npos);

  Reply removed = h.call("fonts_remove", Json{{"id", id}});
  ASSERT_FALSE(removed.is_error());
  ASSERT_EQ(removed.value.size(), 1u);
  EXPECT_EQ(removed.value[0]["weight"], 700);
  EXPECT_FALSE(fs::exists(regular["file"].get<std::string>()));
  EXPECT_EQ(h.call("fonts_imported").value.size(), 1u);

  // A cancelled dialog imports nothing.
  h.shell.queue_dialog_answers(Json::array({nullptr}));
  EXPECT_EQ(h.call("fonts_import").value, Json::array());
}

// Broken and hostile files are refused with a clear sentence and never
// reach the registry; the good file beside them still imports.
TEST(FontsImport, BrokenFilesAreRefused) {
  TempHome home;
  TempDir src;
  const fs::path data = home.path() / "data";
  const std::string sans = dejavu("DejaVuSans.ttf");

  std::string no_glyphs = sans;
  put16(no_glyphs, find_table(no_glyphs, "maxp")->offset + 4, 0);
  std::string bad_units = sans;
  put16(bad_units, find_table(bad_units, "head")->offset + 18, 8);
  std::string bad_loca = sans;
  put16(bad_loca, find_table(bad_loca, "head")->offset + 50, 2);
  std::string huge_table = sans;  // a table that claims to run far past the file
  put32(huge_table, find_table(huge_table, "name")->record + 12, 0xFFFFFF00u);
  std::string huge_head = sans;
  put32(huge_head, find_table(huge_head, "head")->record + 8, 0xFFFFFFF0u);
  std::string no_tables = sans.substr(0, 12);
  put16(no_tables, 4, 0);
  std::string many_tables = sans;  // a directory that claims 65535 tables
  put16(many_tables, 4, 0xFFFF);
  std::string garbage(4096, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919u + 13u) % 251u);
  const std::string garbage_ttf = std::string("\x00\x01\x00\x00", 4) + garbage;

  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"truncated.ttf", sans.substr(0, 2000), kFontDamaged},
      {"half.ttf", sans.substr(0, sans.size() / 2), kFontDamaged},
      {"garbage.ttf", garbage, kNotAFont},
      {"garbage-head.ttf", garbage_ttf, kFontDamaged},
      {"collection.ttf", "ttcf" + sans.substr(4), kNotAFont},
      {"three.ttf", "\x00\x01\x00", kNotAFont},
      {"empty.otf", "", kNotAFont},
      {"no-glyphs.ttf", no_glyphs, kFontDamaged},
      {"units.ttf", bad_units, kFontDamaged},
      {"loca.ttf", bad_loca, kFontDamaged},
      {"huge-head.ttf", huge_head, kFontDamaged},
      {"no-tables.ttf", no_tables, kFontDamaged},
      {"otto-garbage.otf", "OTTO" + garbage, kFontDamaged},
  };
  for (const auto& c : cases) {
    const AppError e = refusal(data, put(src / c.name, c.bytes));
    EXPECT_EQ(e, AppError::invalid(c.text)) << c.name << ": " << e.text;
  }
  EXPECT_EQ(refusal(data, src / "missing.ttf"), AppError::not_found());
  EXPECT_TRUE(load_font_registry(data).empty());
  EXPECT_FALSE(fs::exists(imported_fonts_dir(data) / "fonts.json"));

  // Hostile directories that still hold the tables a face needs are read
  // safely: a name table far past the end of the file names nothing, so the
  // file's name gives the family; a directory claiming 65535 tables keeps
  // the ones that are really there.
  auto huge = import_font_file(data, put(src / "huge_name.ttf", huge_table));
  ASSERT_TRUE(huge.ok()) << huge.error().text;
  EXPECT_EQ(huge.value().family, "huge name");
  auto many = import_font_file(data, put(src / "many.ttf", many_tables));
  if (many.ok()) {
    EXPECT_FALSE(many.value().family.empty());
  }
  fs::create_directories(src / "folder.ttf");
  EXPECT_EQ(refusal(data, src / "folder.ttf").kind, ErrorKind::Io);
}

// The size limit is taken from the file's size before it is read.
TEST(FontsImport, SizeLimitIsThirtyMebibytes) {
  TempHome home;
  TempDir src;
  const fs::path data = home.path() / "data";
  for (uint64_t size : {kMaxFontBytes, kMaxFontBytes + 1}) {
    const fs::path p = src / ("big" + std::to_string(size) + ".woff2");
    {
      std::ofstream f(p, std::ios::binary);
      f << "wOF2";
    }
    fs::resize_file(p, size);
    auto r = import_font_file(data, p);
    if (size == kMaxFontBytes) {
      ASSERT_TRUE(r.ok());  // examined: a woff2 is taken by its name
      EXPECT_EQ(r.value().format, FontFormat::Woff2);
    } else {
      EXPECT_EQ(r.error(), AppError::invalid(kFontTooBig));
    }
  }
}

// Where the family comes from: the typographic family first, the file's
// name when the table has no usable record, and woff files by name only.
TEST(FontsImport, FamilyFromTablesOrFileName) {
  TempHome home;
  TempDir src;
  const fs::path data = home.path() / "data";

  // The full name records turned into typographic family records.
  std::string typographic = dejavu("DejaVuSans-Bold.ttf");
  for_each_name_record(typographic, [&](size_t at, uint16_t, uint16_t, uint16_t id) {
    if (id == 4) put16(typographic, at + 6, 16);
  });
  auto t = import_font_file(data, put(src / "typo.ttf", typographic));
  ASSERT_TRUE(t.ok()) << t.error().text;
  EXPECT_EQ(t.value().family, "DejaVu Sans Bold");

  // Only Macintosh records name the family: the file's name stands in, with
  // the weight of the font's tables.
  std::string mac_only = dejavu("DejaVuSans-Bold.ttf");
  for_each_name_record(mac_only, [&](size_t at, uint16_t platform, uint16_t, uint16_t id) {
    if ((id == 1 || id == 16) && platform != 1) put16(mac_only, at + 6, 300);
  });
  auto m = import_font_file(data, put(src / "My_Font-Regular.ttf", mac_only));
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m.value().family, "My Font Regular");
  EXPECT_EQ(m.value().weight, 700);

  auto w = import_font_file(data, put(src / "brand-sans.woff2", "wOF2 never parsed"));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.value().family, "brand sans");
  EXPECT_EQ(w.value().weight, 400);
  EXPECT_FALSE(w.value().italic);
  EXPECT_EQ(w.value().file, (imported_fonts_dir(data) / (w.value().id + ".woff2")).string());

  auto italic = import_font_file(data, kDejaVuDir / "DejaVuSans.ttf");
  ASSERT_TRUE(italic.ok());
  EXPECT_FALSE(italic.value().italic);
  EXPECT_EQ(load_font_registry(data).size(), 4u);
}

TEST(FontsImport, FamilyFromFileNameRules) {
  const std::string hundred(100, 'a');
  struct Case {
    std::string name, family;
  };
  const std::vector<Case> cases = {
      {"My_Font-Regular.ttf", "My Font Regular"},
      {"brand-sans.woff2", "brand sans"},
      {".hidden", ".hidden"},  // starts with its only dot: kept whole
      {"two.dots.otf", "two.dots"},
      {" spaced_ .ttf", " spaced  "},  // not trimmed
      {"", "Font"},
      {hundred + ".ttf", std::string(80, 'a')},
      {"ééé.ttf", "ééé"},
  };
  for (const auto& c : cases) {
    const FontFacts f = family_from_file_name(c.name);
    EXPECT_EQ(f.family, c.family) << c.name;
    EXPECT_EQ(f.weight, 400);
    EXPECT_FALSE(f.italic);
  }
}

// Equal bytes are one font: one entry and one copy, however often and
// under whatever name they come.
TEST(FontsImport, SameBytesAreOneEntry) {
  TempHome home;
  TempDir src;
  const fs::path data = home.path() / "data";
  const std::string sans = dejavu("DejaVuSans.ttf");
  auto a = import_font_file(data, put(src / "a.ttf", sans));
  auto b = import_font_file(data, put(src / "b.ttf", sans));
  auto c = import_font_file(data, src / "a.ttf");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(a.value(), c.value());
  EXPECT_EQ(b.value().original_name, "a.ttf");  // as first recorded
  EXPECT_EQ(load_font_registry(data).size(), 1u);
  size_t copies = 0;
  for (const auto& e : fs::directory_iterator(imported_fonts_dir(data))) copies += e.path().extension() == ".ttf";
  EXPECT_EQ(copies, 1u);
}

// Imports running at the same time each keep their entry.
TEST(FontsImport, ConcurrentImportsLoseNothing) {
  TempHome home;
  TempDir src;
  const fs::path data = home.path() / "data";
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    const fs::path p = put(src / ("f" + std::to_string(i) + ".woff"), "wOFF" + std::to_string(i));
    threads.emplace_back([&data, p] { EXPECT_TRUE(import_font_file(data, p).ok()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_font_registry(data).size(), 12u);
}

// The registry reads whole or not at all, and a file that could not be
// understood is kept aside rather than overwritten.
TEST(FontsImport, DamagedRegistryIsKeptAside) {
  TempHome home;
  TempDir src;
  const fs::path data = home.path() / "data";
  const fs::path registry = imported_fonts_dir(data) / "fonts.json";
  const Json good = {{"id", "font-0000000000000001"},
                     {"family", "A"},
                     {"file", "/x/a.ttf"},
                     {"format", "ttf"},
                     {"weight", 400},
                     {"italic", false},
                     {"originalName", "a.ttf"}};
  Json lacking = good;
  lacking.erase("originalName");
  Json heavy = good;
  heavy["weight"] = 70000;
  Json extra = good;
  extra["more"] = 1;
  const Json as_array = Json::array({"font-0000000000000002", "B", "/x/b.otf", "otf", 700, true, "b.otf"});
  struct Case {
    std::string text;
    size_t entries;
  };
  const std::vector<Case> cases = {
      {Json::array({good, lacking}).dump(), 0},   {Json::array({heavy}).dump(), 0}, {"{\"id\":1}", 0}, {"[", 0},
      {Json::array({extra, as_array}).dump(), 2},
  };
  for (const auto& c : cases) {
    put(registry, c.text);
    EXPECT_EQ(load_font_registry(data).size(), c.entries) << c.text;
  }
  EXPECT_EQ(load_font_registry(data)[1].family, "B");

  const std::string damaged = Json::array({good, lacking}).dump();
  put(registry, damaged);
  ASSERT_TRUE(import_font_file(data, put(src / "c.woff", "wOFFc")).ok());
  EXPECT_EQ(load_font_registry(data).size(), 1u);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(imported_fonts_dir(data))) {
    if (e.path().filename().string().starts_with("fonts.damaged-")) {
      ++aside;
      EXPECT_EQ(read_text(e.path()), damaged);
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST(FontsImport, RemovalTouchesOnlyItsOwnCopies) {
  TempHome home;
  TempDir src;
  const fs::path data = home.path() / "data";
  const fs::path outside = put(src / "keep.ttf", "wOFFkeep");
  const fs::path registry = imported_fonts_dir(data) / "fonts.json";
  Json entries = Json::array();
  for (const std::string& file : {outside.string(), (imported_fonts_dir(data) / ".." / ".." / "x.ttf").string()}) {
    entries.push_back({{"id", "font-" + std::to_string(entries.size())},
                       {"family", "F"},
                       {"file", file},
                       {"format", "ttf"},
                       {"weight", 400},
                       {"italic", false},
                       {"originalName", "x"}});
  }
  const fs::path escaped = put(data / "x.ttf", "mine");
  put(registry, entries.dump(2));

  // An unknown id answers the list unchanged and writes nothing.
  const auto before = fs::last_write_time(registry);
  auto same = remove_imported_font(data, "font-unknown");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value().size(), 2u);
  EXPECT_EQ(fs::last_write_time(registry), before);
  EXPECT_EQ(read_text(registry), entries.dump(2));

  for (const char* id : {"font-0", "font-1"}) {
    auto r = remove_imported_font(data, id);
    ASSERT_TRUE(r.ok());
  }
  EXPECT_TRUE(load_font_registry(data).empty());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(escaped));
}

// A folder walk: name order, three levels down, no hidden folders or links,
// extensions in any case, at most 500 files.
TEST(FontsImport, FolderWalk) {
  TempDir root;
  for (const char* f : {"b.ttf", "A.TTF", "c.txt", ".dot.otf", "sub/x.woff2", "sub/d2/d3/deep.otf",
                        "sub/d2/d3/d4/too-deep.ttf", ".hidden/h.ttf", "zz/z.woff", "noext"}) {
    put(root / f, "x");
  }
  fs::create_symlink(root / "sub", root / "link");
  fs::create_symlink(root / "b.ttf", root / "link.ttf");
  std::vector<std::string> names;
  for (const auto& p : walk_font_folder(root.path())) names.push_back(fs::relative(p, root.path()).string());
  const std::vector<std::string> expected = {".dot.otf",  "A.TTF",       "b.ttf",
                                             "zz/z.woff", "sub/x.woff2", "sub/d2/d3/deep.otf"};
  EXPECT_EQ(names, expected);

  TempDir many;
  for (int i = 0; i < 600; ++i) put(many / ("f" + std::to_string(1000 + i) + ".ttf"), "x");
  const auto found = walk_font_folder(many.path());
  ASSERT_EQ(found.size(), 500u);
  EXPECT_EQ(found.back().filename(), "f1499.ttf");
}

// The folder import answers one outcome per file found, refusals included.
TEST(FontsImport, FolderImportThroughTheDialog) {
  Harness h;
  TempDir folder;
  fs::copy_file(kDejaVuDir / "DejaVuSerif.ttf", folder / "Serif.ttf");
  put(folder / "broken.ttf", "nope");
  h.shell.queue_dialog_answers(Json::array({Json::array({folder.path().string()})}));
  Reply r = h.call("fonts_import_folder");
  ASSERT_FALSE(r.is_error());
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_FALSE(r.value[0].contains("name"));  // a registered file is {"font": ...} only
  EXPECT_EQ(r.value[0]["font"]["family"], "DejaVu Serif");
  EXPECT_EQ(r.value[1]["name"], "broken.ttf");
  EXPECT_EQ(r.value[1]["error"]["code"], "invalid");
  EXPECT_EQ(r.value[1]["error"]["message"], kNotAFont);
  EXPECT_EQ(h.shell.dialogs_shown().back()["title"], "Add a fonts folder");
  EXPECT_EQ(h.call("fonts_imported").value.size(), 1u);
}

// At most 100 chosen files are taken, in the dialog's order.
TEST(FontsImport, AtMostAHundredChosenFiles) {
  Harness h;
  Json chosen = Json::array();
  for (int i = 0; i < 120; ++i) chosen.push_back((h.home.path() / ("gone" + std::to_string(i) + ".ttf")).string());
  h.shell.queue_dialog_answers(Json::array({chosen}));
  Reply r = h.call("fonts_import");
  ASSERT_EQ(r.value.size(), 100u);
  EXPECT_EQ(r.value[0], (Json{{"name", "gone0.ttf"},
                              {"error", {{"code", "not_found"}, {"message", r.value[0]["error"]["message"]}}}}));
  EXPECT_EQ(r.value[99]["name"], "gone99.ttf");
}
