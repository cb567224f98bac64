/*
 * Runs the recent-projects list through the program's commands and checks both what they answer
 * and the recent.json left in the data folder. Saving or opening a project puts its entry at the
 * front, while listing, forgetting and sending a picture read or change the entries already there.
 * File and answer are checked separately because they can differ: an entry whose project file is
 * gone stays in the file but not in the listing. The reader itself is called directly only for the
 * rules on what counts as a damaged list.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "projects/recent.h"
#include "tests/projects_support.h"

using namespace fennlow;
using fennlow::test::error_code;
using fennlow::test::Harness;
using fennlow::test::project_text;
using fennlow::test::read_text;
using fennlow::test::save;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;

namespace {
// Reads the file afresh at each call and past the commands, so entries that the listing hides are
// still seen.
Json recent_file(Harness& h) { return Json::parse(read_text(h.state->data_dir / "recent.json")); }
// Keeps the order of the list, so a comparison with the result also checks which entry is at the
// front.
std::vector<std::string> ids_in(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e["id"]);
  return ids;
}
}  // namespace

TEST(Recent, FileForm) {
  Harness h;
  TempDir out;
  ASSERT_FALSE(save(h, out / "a.fennlow", project_text("p1", "A")).is_error());
  // The exact text counts here: the order of the members, two-space indents, no line break at the
  // end, and no "thumb" member while the project has no picture.
  const std::string expected = "[\n  {\n    \"path\": \"" + (out / "a.fennlow").string() +
                               "\",\n    \"id\": \"p1\",\n    \"name\": \"A\",\n"
                               "    \"modified\": \"2026-01-02T03:04:05.000Z\",\n    \"cloud\": false\n  }\n]";
  EXPECT_EQ(read_text(h.state->data_dir / "recent.json"), expected);
  // Only the owner may read or write the file, since it tells where the user's projects are.
  EXPECT_EQ(fs::status(h.state->data_dir / "recent.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Compared as text, because equal dumps also prove the same order of members.
  EXPECT_EQ(dump_json(h.call("recent_projects").value), dump_json(Json::parse(expected)));
}

TEST(Recent, OneEntryPerPathAndPerId) {
  Harness h;
  TempDir out;
  ASSERT_FALSE(save(h, out / "a.fennlow", project_text("p1")).is_error());
  ASSERT_FALSE(save(h, out / "b.fennlow", project_text("p2")).is_error());
  // "Save as": the same project under a new name keeps one entry, at the front.
  ASSERT_FALSE(save(h, out / "a2.fennlow", project_text("p1")).is_error());
  Json list = recent_file(h);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], (out / "a2.fennlow").string());
  EXPECT_EQ(list[1]["id"], "p2");
  // Another project saved over b.fennlow takes that path's entry.
  ASSERT_FALSE(save(h, out / "b.fennlow", project_text("p3", "Three", R"(,"cloud":{"enabled":true})")).is_error());
  list = recent_file(h);
  // The list was p1 at a2, then p2 at b. Saving p3 to b drops p2, whose path it took, and goes in
  // front of p1.
  EXPECT_EQ(ids_in(list), (std::vector<std::string>{"p3", "p1"}));
  EXPECT_EQ(list[0]["cloud"], true);
}

TEST(Recent, AtMostThirtyEntries) {
  Harness h;
  TempDir out;
  // One more than the list holds: after p0 to p30 are opened, p0 is the one pushed out, so the
  // last entry is p1.
  for (int i = 0; i < 31; ++i) {
    const fs::path p = out / ("p" + std::to_string(i) + ".fennlow");
    write_text(p, project_text("p" + std::to_string(i)));
    // The text was written straight to disk, so no save has granted this path and opening it needs
    // a grant first.
    ASSERT_TRUE(h.state->scope.allow_read_path(p).ok());
    ASSERT_FALSE(h.call("open_project", Json{{"path", p.string()}}).is_error());
  }
  Json list = recent_file(h);
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0]["id"], "p30");
  EXPECT_EQ(list[29]["id"], "p1");
}

TEST(Recent, GoneFilesAreHiddenUntilForgotten) {
  Harness h;
  TempDir out;
  ASSERT_FALSE(save(h, out / "a.fennlow", project_text("p1")).is_error());
  ASSERT_FALSE(save(h, out / "b.fennlow", project_text("p2")).is_error());
  fs::remove(out / "a.fennlow");
  EXPECT_EQ(ids_in(h.call("recent_projects").value), std::vector<std::string>{"p2"});
  // The hidden entry is still stored; a project whose file comes back could be listed again.
  EXPECT_EQ(recent_file(h).size(), 2u);

  // A path in no entry still rewrites the file, and answers the whole list.
  fs::remove(h.state->data_dir / "recent.json");
  ASSERT_FALSE(save(h, out / "b.fennlow", project_text("p2")).is_error());
  ASSERT_FALSE(save(h, out / "a.fennlow", project_text("p1")).is_error());
  fs::remove(out / "a.fennlow");
  auto r = h.call("forget_recent", Json{{"path", "/nowhere.fennlow"}});
  // p1 is answered although its file was just removed: unlike the listing, this command does not
  // leave out gone files.
  EXPECT_EQ(ids_in(r.value), (std::vector<std::string>{"p1", "p2"}));
  r = h.call("forget_recent", Json{{"path", (out / "a.fennlow").string()}});
  EXPECT_EQ(ids_in(r.value), std::vector<std::string>{"p2"});
  EXPECT_EQ(ids_in(recent_file(h)), std::vector<std::string>{"p2"});
}

TEST(Recent, ListingGrantsTheListedFiles) {
  Harness h;
  TempDir out;
  write_text(out / "a.fennlow", project_text("p1"));
  write_text(h.state->data_dir / "recent.json",
             R"([{"path":")" + (out / "a.fennlow").string() +
                 R"(","id":"p1","name":"A","modified":"","thumb":null},)"
                 R"({"path":"relative.fennlow","id":"p2","name":"B","modified":""}])");
  // Shows that nothing had granted the path before, so the grants checked below come from the
  // listing.
  ASSERT_FALSE(h.state->scope.check_read_path((out / "a.fennlow").string()).ok());
  auto r = h.call("recent_projects");
  // A null thumb and a missing cloud read as none and false.
  EXPECT_EQ(dump_json(r.value),
            R"([{"path":")" + (out / "a.fennlow").string() + R"(","id":"p1","name":"A","modified":"","cloud":false}])");
  EXPECT_TRUE(h.state->scope.check_read_path((out / "a.fennlow").string()).ok());
  EXPECT_TRUE(h.state->scope.check_write_path((out / "a.fennlow").string()).ok());
}

TEST(Recent, ThumbnailIsNamedOnceItExists) {
  Harness h;
  TempDir out;
  auto r = save(h, out / "a.fennlow", project_text("p1"));
  EXPECT_FALSE(r.value.contains("thumb"));
  // The picture is the raw body of the call, and the project it belongs to is named in a header.
  ASSERT_FALSE(h.call("save_project_thumb", Bytes{'\xFF', '\xD8', '\xFF'}, {{"x-project", "p1"}}).is_error());
  r = save(h, out / "a.fennlow", project_text("p1"));
  EXPECT_EQ(r.value["thumb"], (h.state->cache_dir / "thumbs/p1.jpg").string());
  std::vector<std::string> keys;
  for (const auto& item : r.value.items()) keys.push_back(item.key());
  // A thumb, when there is one, sits between "modified" and "cloud".
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "id", "name", "modified", "thumb", "cloud"}));
}

TEST(Recent, APictureSentAfterTheSaveIsNamedInItsEntryAtOnce) {
  Harness h;
  TempDir out;
  ASSERT_FALSE(save(h, out / "a.fennlow", project_text("p1", "A")).is_error());
  ASSERT_FALSE(save(h, out / "b.fennlow", project_text("p2", "B")).is_error());
  // A copy of the entry, since the list it is taken from is gone at the end of this statement.
  const auto before_p2 = recent_file(h)[0];
  ASSERT_FALSE(h.call("save_project_thumb", Bytes{'\xFF', '\xD8', '\xFF'}, {{"x-project", "p1"}}).is_error());
  const Json file = recent_file(h);
  // A picture does not count as use of the project: p1 stays behind p2.
  ASSERT_EQ(ids_in(file), (std::vector<std::string>{"p2", "p1"}));
  EXPECT_EQ(file[1]["thumb"], (h.state->cache_dir / "thumbs/p1.jpg").string());
  // The other entry and the order stay as they were.
  EXPECT_EQ(file[0], before_p2);
  EXPECT_EQ(h.call("recent_projects").value[1]["thumb"], file[1]["thumb"]);
  // A picture of a project not in the list writes no list.
  ASSERT_FALSE(h.call("save_project_thumb", Bytes{'\xFF', '\xD8', '\xFF'}, {{"x-project", "p9"}}).is_error());
  EXPECT_EQ(recent_file(h), file);
}

TEST(Recent, APictureLeavesADamagedListAsItIs) {
  Harness h;
  write_text(h.state->data_dir / "recent.json", "not a list");
  ASSERT_FALSE(h.call("save_project_thumb", Bytes{'\xFF', '\xD8', '\xFF'}, {{"x-project", "p1"}}).is_error());
  EXPECT_EQ(read_text(h.state->data_dir / "recent.json"), "not a list");
}

TEST(Recent, ADamagedListIsMovedAsideNotReplaced) {
  Harness h;
  TempDir out;
  write_text(out / "a.fennlow", project_text("p1"));
  // The first entry is sound and the second has a number as its name. One bad entry makes the
  // whole list damaged, so the listing below is empty instead of showing p1.
  const std::string damaged =
      R"([{"path":")" + (out / "a.fennlow").string() +
      R"(","id":"p1","name":"A","modified":""},{"path":"/b.fennlow","id":"p2","name":5,"modified":""}])";
  const fs::path file = h.state->data_dir / "recent.json";
  write_text(file, damaged);
  EXPECT_EQ(h.call("recent_projects").value, Json::array());
  // Reading alone moves nothing; only the save that follows, which has to write a list, puts the
  // damaged one aside.
  EXPECT_EQ(read_text(file), damaged);

  ASSERT_FALSE(save(h, out / "c.fennlow", project_text("p3")).is_error());
  EXPECT_EQ(ids_in(recent_file(h)), std::vector<std::string>{"p3"});
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(h.state->data_dir)) {
    // Only the start of the name is fixed, so the folder is searched for it.
    if (e.path().filename().string().starts_with("recent.damaged-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), damaged);
}

TEST(Recent, RulesOfAnEntry) {
  TempDir data;
  // The members without their braces, so that each case can add one more before closing the entry.
  const std::string base = R"("path":"/a.fennlow","id":"p","name":"n","modified":"m")";
  struct Case {
    std::string text;
    bool readable;
  };
  // Members with unknown names are passed over, but a null "cloud", a repeated member, a missing
  // "modified", text after the list or a byte order mark makes it unreadable.
  const Case cases[] = {
      {"[{" + base + "}]", true},
      {"[{" + base + R"(,"thumb":"/t.jpg","cloud":true,"other":1}])", true},
      {"[]", true},
      {"[{" + base + R"(,"cloud":null}])", false},
      {"[{" + base + R"(,"thumb":5}])", false},
      {"[{" + base + R"(,"id":"q"}])", false},
      {R"([{"path":"/a.fennlow","id":"p","name":"n"}])", false},
      {R"({"path":"/a.fennlow"})", false},
      {"[{" + base + "}] x", false},
      {"\xEF\xBB\xBF[]", false},
      {"[1]", false},
  };
  for (const auto& c : cases) {
    write_text(data / "recent.json", c.text);
    const RecentList list = read_recent(data.path());
    EXPECT_EQ(list.damaged, !c.readable) << c.text;
    // A damaged list gives no entries at all, so the sound part of it is never used by mistake.
    EXPECT_EQ(list.entries.empty(), !c.readable || c.text == "[]") << c.text;
  }
  fs::remove(data / "recent.json");
  // No file is the state before the first save, not damage.
  EXPECT_FALSE(read_recent(data.path()).damaged);
}

TEST(Recent, FiftyParallelSavesLoseNoEntry) {
  Harness h;
  TempDir out;
  auto save_all = [&](int from, int to) {
    std::vector<std::thread> threads;
    for (int i = from; i < to; ++i) {
      // The number is captured by value, as the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        const std::string id = "p" + std::to_string(i);
        EXPECT_FALSE(save(h, out / (id + ".fennlow"), project_text(id)).is_error());
      });
    }
    for (auto& t : threads) t.join();
  };
  // Exactly as many as the list holds, so a missing id can only be an entry lost between two
  // saves.
  save_all(0, 30);
  std::vector<std::string> ids = ids_in(recent_file(h));
  // The threads finish in no fixed order. Both sides are sorted as text, where "p10" comes before
  // "p2".
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) expected.push_back("p" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);

  // Twenty more: they are the twenty newest, and ten of the first thirty remain.
  save_all(30, 50);
  ids = ids_in(recent_file(h));
  ASSERT_EQ(ids.size(), 30u);
  std::vector<std::string> newest(ids.begin(), ids.begin() + 20);
  std::sort(newest.begin(), newest.end());
  expected.clear();
  for (int i = 30; i < 50; ++i) expected.push_back("p" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(newest, expected);
  std::set<std::string> distinct(ids.begin(), ids.end());
  // Thirty different ids, twenty of them from the second round, leave ten places for the first.
  EXPECT_EQ(distinct.size(), 30u);
}
