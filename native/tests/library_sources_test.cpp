/*
 * Checks which folders the library offers as sources: the user's well-known folders, cloud folders
 * found in the home folder, and folders the user added, which are kept in library-folders.json.
 * Most tests go through the harness calls that list, add and remove sources, with a temporary home
 * folder. The folder dialog is answered from a queue, so an answer has to be queued before the
 * call that shows the dialog. Several tests read the stored file back, since a refused or needless
 * change must leave it as it was.
 */
#include <gtest/gtest.h>

#include "library/sources.h"
#include "tests/library_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s["id"]);
  return ids;
}

Json sources(LibraryHarness& h) {
  Reply r = h.call("library_sources");
  // EXPECT and not ASSERT: GoogleTest allows ASSERT only in functions that return nothing.
  EXPECT_FALSE(r.is_error());
  return r.value;
}

}  // namespace

TEST(LibrarySources, WellKnownAndCloudFolders) {
  LibraryHarness h;
  const fs::path home = h.home.path();
  // Videos and Music from user-dirs; Pictures only as the usual folder; a
  // Documents entry pointing at home itself is not listed; Desktop is a file.
  write_text(home / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_MUSIC_DIR=\"" +
                                                     (home / "Tunes").string() + "\"\nXDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  // Pictures and Downloads have no entry in user-dirs.dirs and must be found by their usual names.
  // Both spellings of the Google Drive folder exist, so that kind appears twice.
  for (const char* d : {"Films", "Tunes", "Pictures", "Downloads", "iCloudDrive", "OneDrive", "Dropbox", "Work Box",
                        "Google Drive", "GoogleDrive"}) {
    fs::create_directories(home / d);
  }
  write_text(home / "Desktop", "not a folder");
  // Dropbox names its folders; one of them is ~/Dropbox again.
  write_text(home / ".dropbox" / "info.json", R"({"personal":{"path":")" + (home / "Dropbox").string() +
                                                  R"("},"business":{"path":")" + (home / "Work Box").string() +
                                                  R"("}})");
  const Json list = sources(h);
  // A second folder of the same kind gets "-2" on its id. ~/Dropbox is listed once, although it is
  // both a usual folder and named in info.json, so Work Box is dropbox-2 and not dropbox-3.
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"icloud", "videos", "pictures", "music", "downloads", "onedrive",
                                                    "dropbox", "dropbox-2", "googleDrive", "googleDrive-2"}));
  EXPECT_EQ(list[1], (Json{{"id", "videos"},
                           {"kind", "videos"},
                           {"name", "Videos"},
                           {"path", (home / "Films").string()},
                           {"removable", false}}));
  // Films was written with $HOME and Tunes as an absolute path; both forms are understood.
  EXPECT_EQ(list[3]["path"], (home / "Tunes").string());
  EXPECT_EQ(list[6]["path"], (home / "Dropbox").string());
  EXPECT_EQ(list[7]["path"], (home / "Work Box").string());
  EXPECT_EQ(list[8]["kind"], "googleDrive");
  EXPECT_EQ(list[0]["name"], "iCloud Drive");
}

TEST(LibrarySources, PushRules) {
  std::vector<LibrarySource> list;
  auto src = [](const char* id, const char* path) {
    LibrarySource s;
    s.id = id;
    s.path = fs::path(path);
    return s;
  };
  push_library_source(list, src("onedrive", "/a"));
  push_library_source(list, src("onedrive", "/a"));  // the same folder: dropped
  // A used id with a new path is kept under a numbered id: /b becomes onedrive-2 and /c
  // onedrive-3. The dropped repeat of /a used up no number.
  push_library_source(list, src("onedrive", "/b"));
  push_library_source(list, src("onedrive", "/c"));
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"onedrive", "onedrive-2", "onedrive-3"}));
}

TEST(LibrarySources, CustomFoldersAddedAndRemoved) {
  LibraryHarness h;
  TempDir a, b;
  // Makes Videos a listed source from the start, so that choosing a folder inside it can be tested
  // below.
  fs::create_directories(h.home.path() / "Videos" / "Trips");
  const fs::path file = h.state->data_dir / "library-folders.json";

  // Dismissed: null, nothing written.
  h.shell.queue_dialog_answers(Json::array({nullptr}));
  EXPECT_EQ(h.call("library_add_folder").value, nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(h.shell.dialogs_shown().back()["title"], "Add folder");

  // The outer array is the queue, with one element for each dialog; the inner one holds the paths
  // chosen in that dialog.
  h.shell.queue_dialog_answers(Json::array({Json::array({a.path().string()})}));
  const Json added = h.call("library_add_folder").value;
  EXPECT_EQ(added["kind"], "folder");
  EXPECT_EQ(added["removable"], true);
  EXPECT_EQ(added["name"], a.path().filename().string());
  EXPECT_EQ(added["path"], a.path().string());
  const std::string id = added["id"];
  // The id is "folder-", 7 characters, followed by 32 more. It differs between runs, so only its
  // shape is checked and the value is reused below.
  ASSERT_EQ(id.size(), 7u + 32u);
  EXPECT_EQ(id.rfind("folder-", 0), 0u);
  // The text is compared exactly: two spaces of indent, the keys in this order, and no newline at
  // the end.
  EXPECT_EQ(read_text(file), "[\n  {\n    \"id\": \"" + id + "\",\n    \"name\": \"" + a.path().filename().string() +
                                 "\",\n    \"path\": \"" + a.path().string() + "\"\n  }\n]");
  EXPECT_EQ(sources(h).back(), added);

  // A folder a listed source holds is that source; the file stays as it was.
  const std::string before = read_text(file);
  h.shell.queue_dialog_answers(Json::array({Json::array({(a / "inner").string()})}));
  // The folder only has to exist when the call below runs, not when the answer is queued.
  fs::create_directories(a / "inner");
  EXPECT_EQ(h.call("library_add_folder").value, added);
  h.shell.queue_dialog_answers(Json::array({Json::array({(h.home.path() / "Videos" / "Trips").string()})}));
  EXPECT_EQ(h.call("library_add_folder").value["id"], "videos");
  EXPECT_EQ(read_text(file), before);
  h.shell.queue_dialog_answers(Json::array({Json::array({(b / "missing").string()})}));
  EXPECT_EQ(error_code_of(h.call("library_add_folder")), "not_found");

  // Removing an id that names no folder rewrites the file unchanged.
  EXPECT_EQ(h.call("library_remove_folder", Json{{"id", "nothing"}}).value, nullptr);
  EXPECT_EQ(read_text(file), before);
  EXPECT_EQ(h.call("library_remove_folder", Json{{"id", id}}).value, nullptr);
  // Removing the last folder leaves an empty list in the file; the file itself stays.
  EXPECT_EQ(read_text(file), "[]");
  EXPECT_EQ(ids_of(sources(h)), (std::vector<std::string>{"videos"}));
}

TEST(LibrarySources, DamagedFileListsNothingAndIsKeptAside) {
  LibraryHarness h;
  TempDir a;
  const fs::path file = h.state->data_dir / "library-folders.json";
  // Broken JSON, an entry without a path, and a valid list with text after it. Each makes the
  // whole file count as empty, and listing the sources still succeeds.
  for (const char* damaged : {"{oops", R"([{"id":"folder-1","name":"x"}])", R"([] trailing)"}) {
    write_text(file, damaged);
    EXPECT_EQ(sources(h), Json::array()) << damaged;
  }
  EXPECT_TRUE(read_custom_folders(h.state->data_dir).empty());
  // A key the reader does not know is no damage: the entry is accepted.
  write_text(file, R"([{"id":"folder-1","name":"x","path":")" + a.path().string() + R"(","extra":1}])");
  EXPECT_EQ(ids_of(sources(h)), (std::vector<std::string>{"folder-1"}));

  write_text(file, "{oops");
  h.shell.queue_dialog_answers(Json::array({Json::array({a.path().string()})}));
  ASSERT_FALSE(h.call("library_add_folder").is_error());
  // Only the new folder is in the file, as nothing could be taken over from the damaged one.
  EXPECT_EQ(read_custom_folders(h.state->data_dir).size(), 1u);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(h.state->data_dir)) {
    // Only the start of the kept file's name is fixed, so the folder is searched for it.
    if (e.path().filename().string().rfind("library-folders.damaged-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_text(e.path()), "{oops");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST(LibrarySources, RemovingStopsARunningIndex) {
  LibraryHarness h;
  fs::create_directories(h.home.path() / "Videos");
  write_bytes(h.home.path() / "Videos" / "v.mp4");
  EXPECT_EQ(wait_complete(h, "videos")["total"], 1);
  auto library = h.states.get<MediaLibrary>();
  // Holding the index here keeps it alive after the library lets go of it, so its state can be
  // checked.
  std::shared_ptr<SourceIndex> index = library->sources.at("videos");
  // "videos" is no custom folder, but the call still stops and drops its index.
  EXPECT_EQ(h.call("library_remove_folder", Json{{"id", "videos"}}).value, nullptr);
  EXPECT_TRUE(index->stop);
  EXPECT_EQ(library->sources.count("videos"), 0u);
  // The watch is read under its own lock and must be gone, not merely told to stop.
  std::lock_guard lock(index->watch_lock);
  EXPECT_FALSE(index->watch);
}

TEST(LibrarySources, WithoutHomeOnlyCustomFolders) {
  TempDir data, a;
  ASSERT_TRUE(write_custom_folders(data.path(), {CustomFolder{"folder-x", "x", a.path().string()}}).ok());
  ScopedEnv no_home("HOME", std::nullopt);
  // The data folder is passed in, so the custom folders are found although HOME is unset; the
  // folders looked for in the home are left out.
  const auto list = known_library_folders(data.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "folder-x");
  EXPECT_TRUE(list[0].removable);
}
