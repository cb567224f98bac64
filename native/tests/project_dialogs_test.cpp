/*
 * Checks how a project gets its file name, how the dialogs turn an answer into a path with a
 * grant, and how thumbnails are stored. The first cases call the naming functions directly; the
 * next go through Harness, where queued dialog answers are used up in order and the scope then
 * shows what was granted. The last case sends the same commands over HTTP to a headless host, each
 * step relying on the grant or file left by an earlier one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/atomic_write.h"
#include "projects/new_names.h"
#include "shell/headless/host.h"
#include "tests/projects_support.h"

using namespace fennlow;
using fennlow::test::error_code;
using fennlow::test::Harness;
using fennlow::test::http_request;
using fennlow::test::project_text;
using fennlow::test::read_text;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;

TEST(NewNames, BaseNameRules) {
  TempDir dir;
  const std::string hundred(100, 'x');
  struct Case {
    std::string name;
    std::string file;
  };
  // The rows fix the order of the steps: forbidden characters become "-", white space is trimmed,
  // then dots, then the length is cut, with no second trim. "  My: trip?.  " turns into "  My-
  // trip-.  ", then "My- trip-.", then "My- trip-". ". .Trip. ." has no outer white space, so
  // losing its outer dots leaves the inner spaces standing. The limit of 80 counts characters, not
  // bytes, so the two-byte \xC3\xA9 is one of them.
  const Case cases[] = {
      {"  My: trip?.  ", "My- trip-.fennlow"},
      {"...", "Untitled.fennlow"},
      {"", "Untitled.fennlow"},
      {" \t ", "-.fennlow"},  // the tab becomes "-" before the trimming
      {" \xE3\x80\x80 ", "Untitled.fennlow"},
      {hundred, std::string(80, 'x') + ".fennlow"},
      {"a\tb\nc", "a-b-c.fennlow"},
      {"a/b\\c*d\"e<f>g|h", "a-b-c-d-e-f-g-h.fennlow"},
      {"x\x7Fy\xC2\x85z", "x-y-z.fennlow"},
      {". .Trip. .", " .Trip. .fennlow"},
      {".. Holiday", " Holiday.fennlow"},
      {std::string(79, 'a') + "\xC3\xA9\xC3\xA9", std::string(79, 'a') + "\xC3\xA9.fennlow"},
      {std::string(79, 'a') + " b", std::string(79, 'a') + " .fennlow"},
  };
  // Three rows expect a plain "Untitled.fennlow", which holds only because asking for a path
  // creates no file.
  for (const auto& c : cases) EXPECT_EQ(unique_project_path(dir.path(), c.name), dir / c.file) << c.name;
}

TEST(NewNames, DirectionControlsGoAndLongNamesFitTheFileSystem) {
  TempDir dir;
  const std::string rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", pdi = "\xE2\x81\xA9";
  std::string kanji;
  for (int i = 0; i < 300; ++i) kanji += "\xE6\x97\xA5";
  struct Case {
    std::string name;
    std::string file;
  };
  // Direction controls are dropped, not turned into "-", and this comes before the trimming: with
  // the two marks gone, the lone space between them is trimmed too and the name falls back to
  // "Untitled".
  const Case cases[] = {
      {"My trip " + rlo + "4pm.exe", "My trip 4pm.exe.fennlow"},
      {rlo + "Trip" + pdi, "Trip.fennlow"},
      {lri + " " + pdi, "Untitled.fennlow"},
      {rlo, "Untitled.fennlow"},
      // 80 characters of three bytes are 240: cut to whole characters within 175 bytes.
      {kanji, kanji.substr(0, 58 * 3) + ".fennlow"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_project_path(dir.path(), c.name), dir / c.file) << c.name;
  // The project, a second of its name and the atomic writer's temporary files are all made.
  for (int n = 0; n < 2; ++n) {
    // The second round finds the first file and adds " 2" to the cut name: 58 * 3 = 174 bytes,
    // plus 2, plus 8 for the extension, is 184. The atomic writer's temporary name adds two dots,
    // 32 characters and ".tmp", 38 bytes more, and 222 still fits in 255.
    const fs::path path = unique_project_path(dir.path(), kanji);
    EXPECT_LE(path.filename().native().size(), 255u);
    ASSERT_TRUE(write_file_atomic(path, "{}").ok()) << path;
  }
  EXPECT_TRUE(fs::exists(dir / (kanji.substr(0, 58 * 3) + " 2.fennlow")));
}

TEST(NewNames, TakenNamesAreSkipped) {
  TempDir dir;
  write_text(dir / "Untitled.fennlow", "");
  write_text(dir / "Untitled 2.fennlow", "");
  EXPECT_EQ(unique_project_path(dir.path(), "Untitled"), dir / "Untitled 3.fennlow");
  // A folder takes a name as much as a file does.
  fs::create_directories(dir / "Trip.fennlow");
  EXPECT_EQ(unique_project_path(dir.path(), "Trip"), dir / "Trip 2.fennlow");
  // The link points at nothing, so a check that follows links would call the name free; the link
  // itself has to count.
  fs::create_symlink(dir / "nowhere", dir / "Link.fennlow");
  EXPECT_EQ(unique_project_path(dir.path(), "Link"), dir / "Link 2.fennlow");
}

TEST(NewNames, SaveDialogExtension) {
  EXPECT_EQ(with_project_extension("/d/Trip.txt"), "/d/Trip.fennlow");
  EXPECT_EQ(with_project_extension("/d/Trip"), "/d/Trip.fennlow");
  // Whatever follows the last dot is taken for an extension and replaced, even the ".2" of a
  // version number.
  EXPECT_EQ(with_project_extension("/d/Trip 1.2"), "/d/Trip 1.fennlow");
  EXPECT_EQ(with_project_extension("/d/Trip.FENNLOW"), "/d/Trip.fennlow");
  EXPECT_EQ(with_project_extension("/d/Trip.fennlow"), "/d/Trip.fennlow");
}

TEST(NewProjectPath, MadeInTheProjectsFolderAndGranted) {
  Harness h;
  // The command has to make the folder again itself; fs::canonical below throws if it is not
  // there.
  fs::remove_all(h.state->projects_dir);
  auto r = h.call("new_project_path", Json{{"name", "Holiday"}});
  ASSERT_FALSE(r.is_error());
  const fs::path expected = fs::canonical(h.state->projects_dir) / "Holiday.fennlow";
  EXPECT_EQ(r.value, expected.string());
  EXPECT_FALSE(fs::exists(expected));  // nothing is created
  // The name is still free since the first call made no file, so the same path comes back without
  // a number.
  EXPECT_EQ(h.call("new_project_path", Json{{"name", "Holiday"}}).value, expected.string());
  EXPECT_TRUE(h.state->scope.check_write_path(expected.string()).ok());

  write_text(h.state->data_dir / "blocker", "");
  // The parent of the new folder is a plain file, so the folder cannot be made and the command
  // answers "io".
  h.state->projects_dir = h.state->data_dir / "blocker/Fennlow";
  EXPECT_EQ(error_code(h.call("new_project_path", Json{{"name", "x"}})), "io");
}

TEST(ProjectDialogs, SaveDialog) {
  Harness h;
  TempDir out;
  // Takes the plain name in the start folder, which is why the dialog is expected to suggest "Trip
  // 2.fennlow".
  write_text(h.state->projects_dir / "Trip.fennlow", "");
  // A cancelled dialog, an empty selection and a path that is not absolute all come back as null
  // rather than as an error.
  h.shell.queue_dialog_answers(Json::parse(R"([null, [], ["relative/Trip.fennlow"]])"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.call("pick_save_project", Json{{"name", "Trip"}}).value.is_null());
  const Json shown = h.shell.dialogs_shown()[0];
  EXPECT_EQ(dump_json(shown),
            dump_json(Json{{"kind", "save"},
                           {"title", "Save project"},
                           {"filters", Json::parse(R"([{"name":"Fennlow project","extensions":["fennlow"]}])")},
                           {"startFolder", h.state->projects_dir.string()},
                           {"fileName", "Trip 2.fennlow"},
                           {"confirmOverwrite", true}}));
  // Cancelling grants nothing.
  EXPECT_FALSE(h.state->scope.check_write_path((out / "Trip.fennlow").string()).ok());

  // Used up in order by the three calls below: an extension that is swapped, a ".2" that is lost
  // with it, and a folder that does not exist.
  h.shell.queue_dialog_answers(
      Json::array({Json::array({(out / "Trip.txt").string()}), Json::array({(out / "Trip 1.2").string()}),
                   Json::array({(out / "missing/Trip").string()})}));
  EXPECT_EQ(h.call("pick_save_project", Json{{"name", "Trip"}}).value, (out / "Trip.fennlow").string());
  EXPECT_EQ(h.call("pick_save_project", Json{{"name", "Trip"}}).value, (out / "Trip 1.fennlow").string());
  EXPECT_EQ(error_code(h.call("pick_save_project", Json{{"name", "Trip"}})), "not_found");
  // The grant is for the path with its extension replaced, the one the command answered, and not
  // for the "Trip.txt" that was picked.
  EXPECT_TRUE(h.state->scope.check_write_path((out / "Trip.fennlow").string()).ok());
}

TEST(ProjectDialogs, OpenDialog) {
  Harness h;
  TempDir out;
  write_text(out / "a.fennlow", project_text("p1"));
  fs::create_directories(out / "folder.fennlow");
  // One answer for each call below. The folder has the right extension but is no file, so it is
  // reported as not_found, just like the path that is gone.
  h.shell.queue_dialog_answers(
      Json::array({nullptr, Json::array({(out / "gone.fennlow").string()}),
                   Json::array({(out / "folder.fennlow").string()}), Json::array({(out / "a.fennlow").string()})}));
  EXPECT_TRUE(h.call("pick_project").value.is_null());
  EXPECT_EQ(error_code(h.call("pick_project")), "not_found");
  EXPECT_EQ(error_code(h.call("pick_project")), "not_found");
  EXPECT_EQ(h.call("pick_project").value, (out / "a.fennlow").string());
  EXPECT_EQ(
      dump_json(h.shell.dialogs_shown()[0]),
      R"({"kind":"open","title":"Open project","filters":[{"name":"Fennlow project","extensions":["fennlow"]}],"startFolder":null,"fileName":null,"confirmOverwrite":false})");
  EXPECT_TRUE(h.state->scope.check_read_path((out / "a.fennlow").string()).ok());
  // Picking a project to open grants writing as well, so it can be saved back without a second
  // dialog.
  EXPECT_TRUE(h.state->scope.check_write_path((out / "a.fennlow").string()).ok());
}

TEST(ProjectThumbs, WhatIsStored) {
  Harness h;
  const fs::path thumbs = h.state->cache_dir / "thumbs";
  auto thumb = [&](Bytes body, std::string id) {
    return h.call("save_project_thumb", std::move(body), {{"x-project", id}});
  };
  auto r = thumb(Bytes{'\xFF', '\xD8'}, "p1");
  ASSERT_FALSE(r.is_error());
  EXPECT_EQ(r.value, (thumbs / "p1.jpg").string());
  EXPECT_EQ(read_text(thumbs / "p1.jpg"), "\xFF\xD8");
  // Exactly 2 MiB is still accepted and replaces the first picture of p1. Only the two leading
  // bytes make it pass as a JPEG; the rest is zeros.
  Bytes exact(2 * 1024 * 1024, 0);
  exact[0] = '\xFF', exact[1] = '\xD8';
  EXPECT_FALSE(thumb(exact, "p1").is_error());
  EXPECT_EQ(fs::file_size(thumbs / "p1.jpg"), exact.size());

  exact.push_back(0);
  // One byte over the limit gets the same answer as a wrong or cut-off signature. The lone \xFF is
  // a signature with its second byte missing.
  for (const Bytes& body : {exact, Bytes{'\x89', 'P', 'N', 'G'}, Bytes{'\xFF'}, Bytes{}}) {
    r = thumb(body, "p2");
    ASSERT_EQ(error_code(r), "invalid") << body.size();
    EXPECT_EQ(user_message(r.error), "That isn't a JPEG.");
  }
  for (const char* id : {"a.b", "../p", "a\\b", "a/b", "", "caf\xC3\xA9", "p\x01"}) {
    EXPECT_EQ(error_code(thumb(Bytes{'\xFF', '\xD8'}, id)), "bad_project") << id;
  }
  EXPECT_EQ(error_code(h.call("save_project_thumb", Bytes{'\xFF', '\xD8'})), "bad_project");
  // The id is valid here, so the refusal comes from the kind of body: JSON where bytes are
  // expected.
  r = h.call("save_project_thumb", Json{{"x-project", "p1"}}, {{"x-project", "p1"}});
  EXPECT_EQ(user_message(r.error), "Expected image bytes.");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(thumbs)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"p1.jpg"});
  // Where "../p" would have landed had the id been joined to the thumbs folder unchecked.
  EXPECT_FALSE(fs::exists(h.state->cache_dir / "p.jpg"));
}

namespace {
// The harness behind the headless host's HTTP face, as the page and the
// end-to-end tests reach it.
struct HostHarness : Harness {
  // The Harness base is built first, so the loop, shell and dispatcher passed to the host already
  // exist. Port 0 lets the system pick a free one, which post asks for through host.port().
  HostHarness() : host(runtime.io(), shell, dispatcher, "token") {
    EXPECT_FALSE(host.listen(0));
    // The work guard keeps run from returning while the loop has nothing to do, so commands can
    // arrive at any time until the destructor stops it.
    main_thread = std::thread([this] {
      auto guard = boost::asio::make_work_guard(main_loop);
      main_loop.run();
    });
  }
  // Members are destroyed after this body, and a std::thread destroyed while joinable ends the
  // program, so the loop is stopped and joined here, while the host still exists.
  ~HostHarness() {
    main_loop.stop();
    main_thread.join();
  }
  fennlow::test::HttpReply post(const std::string& target, const std::string& body,
                                std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}}) {
    headers.emplace("Authorization", "Bearer token");
    return http_request(host.port(), "POST", target, headers, body);
  }
  HeadlessHost host;
  std::thread main_thread;
};
}  // namespace

TEST(ProjectsThroughTheHost, DialogSaveOpenAndThumbnail) {
  HostHarness h;
  TempDir out;
  const std::string target = (out / "Trip.fennlow").string();
  // Two answers with the same path: the save dialog uses up the first, the open dialog further
  // down the second.
  h.post("/test/dialogs", dump_json(Json{{"answers", Json::array({Json::array({target}), Json::array({target})})}}));
  auto r = h.post("/ipc/pick_save_project", R"({"name":"Trip"})");
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(r.body, dump_json(Json(target)));

  const std::string text = project_text("p1", "Trip");
  // Allowed only because the dialog answer before it granted this path; the last request of this
  // test shows the same command refused for a path no dialog gave.
  r = h.post("/ipc/save_project", dump_json(Json{{"path", target}, {"json", text}}));
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok") << r.body;
  EXPECT_EQ(read_text(target), text);

  r = h.post("/ipc/save_project_thumb", std::string("\xFF\xD8\xFF\xE0", 4),
             {{"Content-Type", "application/octet-stream"}, {"x-project", "p1"}});
  EXPECT_EQ(r.body, dump_json(Json((h.state->cache_dir / "thumbs/p1.jpg").string())));
  r = h.post("/ipc/save_project_thumb", R"({"x":1})", {{"Content-Type", "application/json"}, {"x-project", "p1"}});
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "error");
  EXPECT_EQ(r.body, R"({"code":"invalid","message":"Expected image bytes."})");

  r = h.post("/ipc/pick_project", "{}");
  EXPECT_EQ(r.body, dump_json(Json(target)));
  r = h.post("/ipc/open_project", dump_json(Json{{"path", target}}));
  EXPECT_EQ(r.body, dump_json(Json{{"path", target}, {"json", text}, {"missing", Json::array()}}));
  // The recent entry comes from the save and open above, and its thumbnail is the one stored under
  // the same project id, p1.
  r = h.post("/ipc/recent_projects", "{}");
  EXPECT_EQ(Json::parse(r.body)[0]["thumb"], (h.state->cache_dir / "thumbs/p1.jpg").string());
  r = h.post("/ipc/save_project",
             dump_json(Json{{"path", (h.state->data_dir / "x.fennlow").string()}, {"json", text}}));
  EXPECT_EQ(r.body, R"({"code":"path_not_allowed","message":"Fennlow can't open that file."})");
}
