/*
 * Checks how saved copies of a project are named, listed and pruned to the twenty newest. Some
 * tests save and list through the harness, one calls the version functions on a bare data folder,
 * and both kinds then inspect the files left on disk. Each test that writes files makes its own
 * harness or temporary folders, so none depends on another.
 */
#include <gtest/gtest.h>

#include <thread>

#include "projects/versions.h"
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
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort below; a missing folder throws.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// Padding to 13 digits makes text order equal time order. Negative times become 0, and a 14-digit
// time is kept whole, though as text it sorts ahead of 1700000000000.
TEST(Versions, FileNames) {
  EXPECT_EQ(version_file_name(1'700'000'000'000), "1700000000000.fennlow");
  EXPECT_EQ(version_file_name(5), "0000000000005.fennlow");
  EXPECT_EQ(version_file_name(-3), "0000000000000.fennlow");
  EXPECT_EQ(version_file_name(10'000'000'000'000), "10000000000000.fennlow");
}

TEST(Versions, TwentyFiveSavesKeepTheTwentyNewest) {
  Harness h;
  TempDir out;
  const fs::path folder = h.state->data_dir / "versions/p1";
  write_text(folder / "0000000000001.fennlow", "foreign");
  write_text(folder / "notes.txt", "mine");
  write_text(folder / "9999999999999.FENNLOW", "capitals");
  std::vector<std::string> texts;
  for (int i = 0; i < 25; ++i) {
    texts.push_back(project_text("p1", "save " + std::to_string(i)));
    ASSERT_FALSE(save(h, out / "p.fennlow", texts.back()).is_error());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // one version per millisecond
  }
  auto names = names_in(folder);
  EXPECT_EQ(names.size(), 22u);  // 20 copies, notes.txt and the capitals
  EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "9999999999999.FENNLOW"), names.end());
  // The name alone decides: this file looks like the oldest copy, so it is pruned although no save
  // wrote it.
  EXPECT_EQ(std::find(names.begin(), names.end(), "0000000000001.fennlow"), names.end());

  auto listed = h.call("project_versions", Json{{"projectId", "p1"}}).value;
  ASSERT_EQ(listed.size(), 20u);
  // `listed[0]` is save 24 and `listed[19]` is save 5; saves 0 to 4 are gone.
  for (size_t i = 0; i < 20; ++i) {
    // Newest first, each the text of its save.
    EXPECT_EQ(read_text(listed[i].get<std::string>()), texts[24 - i]);
    EXPECT_EQ(fs::path(listed[i].get<std::string>()).parent_path(), folder);
  }
  // A second project is used because the test itself put files in p1's folder before the first
  // save.
  ASSERT_FALSE(save(h, out / "q.fennlow", project_text("p2")).is_error());
  EXPECT_EQ(fs::status(h.state->data_dir / "versions/p2").permissions() & fs::perms::all, fs::perms::owner_all);
}

// An id names a folder, so dots, slashes, spaces and the empty id are errors, while a well-formed
// id without copies gives an empty list.
TEST(Versions, ListingRefusesBadIdsAndKnowsNoCopies) {
  Harness h;
  for (const char* id : {"a.b", "a/b", "", "..", "a b"}) {
    EXPECT_EQ(error_code(h.call("project_versions", Json{{"projectId", id}})), "bad_project") << id;
  }
  EXPECT_EQ(h.call("project_versions", Json{{"projectId", "never-saved"}}).value, Json::array());
}

TEST(Versions, ThePrunedFolderNeverLosesTheProjectItself) {
  TempDir data;
  const fs::path folder = versions_folder(data.path(), "p1");
  // A copy opened from the versions folder and saved over itself.
  const fs::path project = folder / "0000000000002.fennlow";
  write_text(project, "the project");
  for (int i = 0; i < 22; ++i) write_text(folder / version_file_name(1000 + i), "copy");
  // The project's own name makes it the oldest entry, yet passing its path spares it and it takes
  // none of the twenty places. The new copy and 1003 to 1021 fill those, so 1000 to 1002 go.
  ASSERT_TRUE(write_saved_version(data.path(), "p1", "new copy", project).ok());
  EXPECT_EQ(read_text(project), "the project");
  EXPECT_EQ(names_in(folder).size(), 21u);  // the project and the 20 newest copies
  EXPECT_FALSE(fs::exists(folder / version_file_name(1000)));
  EXPECT_FALSE(fs::exists(folder / version_file_name(1002)));
  EXPECT_TRUE(fs::exists(folder / version_file_name(1003)));
}
