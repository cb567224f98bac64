/*
 * Checks the header test that decides whether a text is a project, then saving, opening and the
 * granting of a project's media. Commands run through Harness against real temporary folders, and
 * each case looks at the answer as well as at what is on disk or in the scope afterwards. The path
 * must be granted before a command may touch it, so cases either grant it first or expect
 * path_not_allowed. Refusals are also checked for what they must not leave behind: a working file,
 * a version or a recent entry.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/atomic_write.h"
#include "projects/project_files.h"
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

TEST(ProjectHeader, WhatPassesTheCheck) {
  const std::string id64(64, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":"project_0123456789ab","version":2,"tracks":[]})", true},
      {R"({"id":"p","version":0,"tracks":[1,{"x":[]}]})", true},
      {R"({"id":"A-b_9","version":1,"tracks":[]})", true},
      {R"({"id":"p","version":99,"tracks":[]})", true},
      {R"({"id":")" + id64 + R"(","version":2,"tracks":[]})", true},
      {R"({"id":")" + id64 + R"(a","version":2,"tracks":[]})", false},
      {R"({"id":"p","version":2.0,"tracks":[]})", false},
      {R"({"id":"p","version":-1,"tracks":[]})", false},
      {R"({"id":"p","version":-0,"tracks":[]})", false},
      {R"({"id":"p","version":1e2,"tracks":[]})", false},
      {R"({"id":"p","version":"2","tracks":[]})", false},
      {R"({"id":"p","tracks":[]})", false},
      {R"({"id":"p","version":2})", false},
      {R"({"id":"p","version":2,"tracks":{}})", false},
      {R"({"id":"p","version":2,"tracks":null})", false},
      {R"({"id":"a b","version":2,"tracks":[]})", false},
      {R"({"id":"a.b","version":2,"tracks":[]})", false},
      {R"({"id":"caf\u00e9","version":2,"tracks":[]})", false},
      {R"({"id":"a/b","version":2,"tracks":[]})", false},
      {R"({"id":"","version":2,"tracks":[]})", false},
      {R"({"id":5,"version":2,"tracks":[]})", false},
      {R"({"version":2,"tracks":[]})", false},
      {R"([{"id":"p","version":2,"tracks":[]}])", false},
      {R"({"id":"p","version":2,"tracks":[]} x)", false},
      {R"({"id":"p","version":2,"tracks":[],})", false},
      {"\xEF\xBB\xBF"
       R"({"id":"p","version":2,"tracks":[]})",
       false},
      {R"({"id":"p","version":2,"tracks":[],"name":"\xFF"})", false},
      {R"({"id":"bad id","id":"good","version":2,"tracks":[]})", true},  // the last one counts
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_project_json(c.text).ok(), c.ok) << c.text;
  EXPECT_EQ(check_project_json("{}").error(), AppError::of(ErrorKind::BadProject));
}

TEST(ProjectHeader, HeaderFields) {
  // The name is cut to its first 120 characters rather than making the project invalid.
  const std::string long_name(200, 'n');
  auto h = check_project_json(R"({"id":"p","version":2,"tracks":[],"name":")" + long_name +
                              R"(","modified":"2026-01-01T00:00:00Z","cloud":{"enabled":true,"id":"x"}})");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->name, std::string(120, 'n'));
  EXPECT_EQ(h->modified, "2026-01-01T00:00:00Z");
  EXPECT_TRUE(h->cloud);

  h = check_project_json(R"({"id":"p","version":2,"tracks":[]})");
  EXPECT_EQ(h->name, "Untitled");
  EXPECT_EQ(h->modified, "");
  EXPECT_FALSE(h->cloud);

  // Optional fields of the wrong type read as if they were absent; only id, version and tracks can
  // fail the check. The string "true" does not count as enabled.
  h = check_project_json(R"({"id":"p","version":2,"tracks":[],"name":7,"modified":null,"cloud":{"enabled":"true"}})");
  EXPECT_EQ(h->name, "Untitled");
  EXPECT_FALSE(h->cloud);
  // The escapes come out as UTF-8. A bare true is not enough for cloud, which needs an object
  // whose enabled is true.
  h = check_project_json(R"({"id":"p","version":2,"tracks":[],"name":"\u00e9t\u00e9","cloud":true})");
  EXPECT_EQ(h->name, "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(h->cloud);
}

TEST(SaveProject, WritesTheTextByteForByte) {
  Harness h;
  TempDir out;
  const fs::path target = out / "Trip.fennlow";
  // The odd spacing inside the array and the newline at the end would be lost if the save parsed
  // the project and wrote it out again.
  const std::string text = project_text("project_0123456789ab", "Trip \xE2\x98\x80", ",\n  \"z\": [1,   2]  ") + "\n";
  auto r = save(h, target, text);
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  EXPECT_EQ(read_text(target), text);
  EXPECT_EQ(
      dump_json(r.value),
      R"({"path":")" + target.string() +
          R"(","id":"project_0123456789ab","name":"Trip ☀","modified":"2026-01-02T03:04:05.000Z","cloud":false})");
  // No working file is left beside it.
  for (const auto& e : fs::directory_iterator(out.path())) EXPECT_EQ(e.path(), target);
}

// A save killed while it wrote leaves its temporary file beside the project;
// the next save into that folder, or the next open of a project there,
// removes it. Never a file a save is still writing (this program's own, or
// one another program holds), another program's file, or a link.
TEST(SaveProject, WhatAKilledSaveLeftBesideItsProjectIsSwept) {
  Harness h;
  TempDir out, elsewhere;
  const fs::path target = out / "Trip.fennlow";
  // Builds the atomic writer's pattern: a dot, the target's name, a dot, 32 characters and ".tmp",
  // as in ".Trip.fennlow.aaa...a.tmp".
  const auto temp = [&](const std::string& name, char fill) {
    const fs::path p = out / ("." + name + "." + std::string(32, fill) + ".tmp");
    write_text(p, std::string(64 * 1024, 'x'));
    return p;
  };
  const auto an_hour_ago = [](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  // Only the first is made to look old. The second is fresh and still has to go, so age does not
  // decide, and its upper-case extension counts as a project's too.
  const fs::path killed = temp("Trip.fennlow", 'a'), other_project = temp("Old.FENNLOW", 'b');
  an_hour_ago(killed);
  // A save of this program still writing, started before the one below.
  auto running = AtomicFile::write(out / "Busy.fennlow", project_text("busy"));
  ASSERT_TRUE(running.ok());
  // One another program's save holds.
  const fs::path held = temp("Shared.fennlow", 'c');
  // flock belongs to the open file, not to the process, so a lock taken through this separate open
  // conflicts with the sweeper's own attempt just as another program's would.
  const int held_fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
  an_hour_ago(held);
  // Others' files and names that only look like ours.
  const std::vector<fs::path> kept = {temp("notes.txt", 'd'), out / "Trip.fennlow.tmp",
                                      out / ".Trip.fennlow.partial.tmp", out / ".Trip.fennlow.tmp"};
  for (const auto& p : kept) {
    write_text(p, "theirs");
    an_hour_ago(p);
  }
  write_text(elsewhere / "keep.bin", "keep");
  // The name fits the pattern exactly, so only its being a link can spare it.
  const fs::path link = out / ("." + std::string("Link.fennlow.") + std::string(32, 'e') + ".tmp");
  fs::create_symlink(elsewhere / "keep.bin", link);
  // Killed as soon as it was made: a writer holds its file before the name appears.
  const fs::path empty = out / ("." + std::string("New.fennlow.") + std::string(32, 'f') + ".tmp");
  write_text(empty, "");

  // Goes by the name pattern alone, so it also lists the link and the notes.txt file that the
  // sweep leaves. Sorted because a directory iterator promises no order.
  const auto ours_left = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path())) {
      const std::string name = e.path().filename().string();
      if (is_atomic_temp_name(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // This save is what triggers the sweep; the checks after it depend on it having run.
  ASSERT_FALSE(save(h, target, project_text("p1")).is_error());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(other_project));
  EXPECT_TRUE(fs::exists(held));
  for (const auto& p : kept) EXPECT_EQ(read_text(p), "theirs") << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(elsewhere / "keep.bin"), "keep");
  EXPECT_FALSE(fs::exists(empty));
  // The running save's own file is still there and completes.
  EXPECT_EQ(ours_left().size(), 4u);
  // Commit puts the working file in place as Busy.fennlow, which takes its temporary name off the
  // list checked at the end.
  ASSERT_TRUE(running->commit().ok());
  EXPECT_EQ(read_text(out / "Busy.fennlow"), project_text("busy"));

  // Killed again, and the other program done: opening a project there sweeps too.
  ::close(held_fd);
  const fs::path again = temp("Trip.fennlow", '1');
  ASSERT_FALSE(h.call("open_project", Json{{"path", target.string()}}).is_error());
  EXPECT_FALSE(fs::exists(again));
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ours_left(), std::vector<std::string>({".Link.fennlow." + std::string(32, 'e') + ".tmp",
                                                   ".notes.txt." + std::string(32, 'd') + ".tmp"}));
}

TEST(SaveProject, RefusedTargetsWriteNothing) {
  Harness h;
  TempDir out;
  const std::string text = project_text("p1");
  // Makes sure the waveforms folder is there, so the last row is refused for where it lies and not
  // for a missing folder.
  write_text(h.state->cache_dir / "waveforms/x", "");
  struct Case {
    fs::path target;
    bool grant;
    std::string code;
  };
  // The rows with grant set show that a grant is not enough: the folder must exist, the extension
  // must be .fennlow, and the program's own data and cache folders stay closed.
  const Case cases[] = {
      {out / "not-granted.fennlow", false, "path_not_allowed"},
      {out / "no-such-folder/a.fennlow", true, "path_not_allowed"},
      {out / "wrong.json", true, "path_not_allowed"},
      {out / "wrong.fennlow.txt", true, "path_not_allowed"},
      {h.state->data_dir / "inside.fennlow", false, "path_not_allowed"},
      {h.state->data_dir / "versions/p1/9999999999999.fennlow", true, "path_not_allowed"},
      {h.state->data_dir / "settings.json", true, "path_not_allowed"},
      {h.state->cache_dir / "inside.fennlow", false, "path_not_allowed"},
      {h.state->cache_dir / "waveforms/inside.fennlow", true, "path_not_allowed"},
  };
  for (const auto& c : cases) {
    // The result is dropped because the grant may itself be refused for some of these paths;
    // either way the save has to answer path_not_allowed.
    if (c.grant) (void)h.state->scope.allow_write_path(c.target);
    auto r = h.call("save_project", Json{{"path", c.target.string()}, {"json", text}});
    EXPECT_EQ(error_code(r), c.code) << c.target;
    EXPECT_FALSE(fs::exists(c.target)) << c.target;
  }
  for (const char* path : {"relative.fennlow", "", "/a/../b.fennlow"}) {
    EXPECT_EQ(error_code(h.call("save_project", Json{{"path", path}, {"json", text}})), "path_not_allowed");
  }
  // The path is judged before anything else is touched, so no refused save has stored a version or
  // a recent entry.
  EXPECT_FALSE(fs::exists(h.state->data_dir / "versions"));
  EXPECT_FALSE(fs::exists(h.state->data_dir / "recent.json"));
}

TEST(SaveProject, TextThatIsNotAProjectWritesNothing) {
  Harness h;
  TempDir out;
  const fs::path target = out / "a.fennlow";
  // An earlier file at the target shows that the text is checked before the target is replaced.
  write_text(target, "old");
  for (const std::string& text : {std::string(R"({"id":"p","version":2})"), std::string("not json"),
                                  std::string(R"({"id":"../x","version":2,"tracks":[]})")}) {
    auto r = save(h, target, text);
    ASSERT_EQ(error_code(r), "bad_project") << text;
    EXPECT_EQ(user_message(r.error), "That isn't a Fennlow project.");
  }
  EXPECT_EQ(read_text(target), "old");
  for (const auto& e : fs::directory_iterator(out.path())) EXPECT_EQ(e.path(), target);  // no working file left
  EXPECT_FALSE(fs::exists(h.state->data_dir / "versions"));
}

TEST(SaveProject, NewProjectInAProjectsFolderInsideTheDataFolder) {
  // Without a Videos or Documents folder the projects folder lies in the data folder.
  Harness h;
  // The case means something only with this layout, so it stops here if the harness ever places
  // the folder elsewhere.
  ASSERT_TRUE(path_is_under(h.state->projects_dir, h.state->data_dir));
  // This call gives the write grant the save below relies on. The projects folder is thus an
  // exception to the rule that keeps saves out of the data folder.
  auto path = h.call("new_project_path", Json{{"name", "Holiday"}});
  ASSERT_FALSE(path.is_error());
  auto r = h.call("save_project", Json{{"path", path.value}, {"json", project_text("p1")}});
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  EXPECT_EQ(read_text(h.state->projects_dir / "Holiday.fennlow"), project_text("p1"));
}

TEST(SaveProject, FailedVersionFailsTheSaveAfterTheFileIsWritten) {
  Harness h;
  TempDir out;
  // A plain file under this name keeps the versions folder from being made, so storing the version
  // fails with "not a directory".
  write_text(h.state->data_dir / "versions", "a file where the folder goes");
  auto r = save(h, out / "a.fennlow", project_text("p1"));
  ASSERT_EQ(error_code(r), "io");
  EXPECT_EQ(r.error.text, "not a directory");
  // The project is written first and its version second, so the caller gets an error although the
  // file already holds the new text.
  EXPECT_EQ(read_text(out / "a.fennlow"), project_text("p1"));
}

TEST(OpenProject, AnswersTheTextUnchangedAndGrantsSavingBack) {
  Harness h;
  TempDir out;
  fs::create_directories(out / "real");
  fs::create_directory_symlink(out / "real", out / "link");
  const std::string text = "  " + project_text("p1") + "\n";
  write_text(out / "real/a.fennlow", text);
  // The path given runs through the link, while the answer names the file by its real folder. The
  // save below uses that answered path.
  const std::string given = (out / "link/a.fennlow").string();
  // The file exists, so the refusal can only come from the missing grant.
  EXPECT_EQ(error_code(h.call("open_project", Json{{"path", given}})), "path_not_allowed");
  ASSERT_TRUE(h.state->scope.allow_read_path(given).ok());

  auto r = h.call("open_project", Json{{"path", given}});
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  EXPECT_EQ(dump_json(r.value),
            dump_json(Json{{"path", (out / "real/a.fennlow").string()}, {"json", text}, {"missing", Json::array()}}));
  // Opened, it may be saved again without a dialog.
  EXPECT_FALSE(h.call("save_project", Json{{"path", r.value["path"]}, {"json", project_text("p1", "New")}}).is_error());
  // This path was not granted either, yet the answer is not_found: a missing file is noticed
  // before the grant is looked at.
  EXPECT_EQ(error_code(h.call("open_project", Json{{"path", (out / "real/gone.fennlow").string()}})), "not_found");
}

TEST(OpenProject, RefusedTexts) {
  Harness h;
  TempDir out;
  const std::string good = project_text("p1");
  // 200,000 arrays inside one another. A parser that calls itself for each level could run out of
  // stack, where the test wants an ordinary bad_project.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Here \xFF stands in an ordinary string and is a real byte, put 20 bytes into an otherwise good
  // text, where it breaks the UTF-8. The last row nests under assets and lacks tracks as well.
  const std::string texts[] = {"\xEF\xBB\xBF" + good,
                               good.substr(0, 20) + "\xFF" + good.substr(20),
                               "{}",
                               "",
                               project_text("p1", "Trip", ",\"deep\":" + deep),
                               R"({"version":2,"id":"p1","name":"Trip","assets":)" + deep + "}"};
  for (const auto& t : texts) {
    write_text(out / "a.fennlow", t);
    ASSERT_TRUE(h.state->scope.allow_read_path(out / "a.fennlow").ok());
    EXPECT_EQ(error_code(h.call("open_project", Json{{"path", (out / "a.fennlow").string()}})), "bad_project") << t;
  }
  // A refused open leaves no entry among the recent projects.
  EXPECT_FALSE(fs::exists(h.state->data_dir / "recent.json"));
}

TEST(OpenProject, SizeLimitIsCheckedBeforeReading) {
  Harness h;
  TempDir out;
  // Built before the block because the stream inside it is also called out and hides the folder.
  // The block's end closes the stream, so the size checked next includes buffered bytes.
  const fs::path exact = out / "exact.fennlow";
  {
    // White space after the value is still JSON.
    std::ofstream out(exact, std::ios::binary);
    const std::string text = project_text("p1");
    const std::string spaces(1024 * 1024, ' ');
    out << text;
    // Pads the project to exactly the limit in pieces of 1 MiB, the last one being whatever is
    // left. The length of the text itself is taken off first.
    for (uint64_t left = kProjectMaxBytes - text.size(); left > 0; left -= std::min<uint64_t>(left, spaces.size())) {
      out.write(spaces.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, spaces.size())));
    }
  }
  ASSERT_EQ(fs::file_size(exact), kProjectMaxBytes);
  ASSERT_TRUE(h.state->scope.allow_read_path(exact).ok());
  auto r = h.call("open_project", Json{{"path", exact.string()}});
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  EXPECT_EQ(r.value["json"].get_ref<const std::string&>().size(), kProjectMaxBytes);

  // One byte more, and a file far too big to read at all, are refused from their size.
  for (uint64_t size : {kProjectMaxBytes + 1, uint64_t{64} << 30}) {
    const fs::path big = out / "big.fennlow";
    const int fd = ::open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so on a file system with sparse files even the 64 GiB
    // one takes almost no disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    ASSERT_TRUE(h.state->scope.allow_read_path(big).ok());
    EXPECT_EQ(error_code(h.call("open_project", Json{{"path", big.string()}})), "bad_project") << size;
  }
}

TEST(OpenProject, MissingMediaAndWhatIsGranted) {
  Harness h;
  TempDir media;
  write_text(media / "clip.mp4", "v");
  write_text(media / "song.MP3", "a");
  write_text(media / "secret.txt", "s");
  fs::create_directories(media / "folder.mp4");
  // Has a media name but leads to a text file; it must be listed as missing, so the file behind a
  // link decides and not the link's own name.
  fs::create_symlink(media / "secret.txt", media / "disguised.mp4");
  write_text(h.state->cache_dir / "proxies/h.mp4", "p");
  write_text(h.state->data_dir / "media/stock/s.mp4", "s");
  write_text(media / "proxy-outside.mp4", "p");
  const auto p = [&](const char* name) { return (media / name).string(); };
  // Only a1, a2 and a9 can be found: an ordinary clip, one with an upper-case extension and one in
  // the data folder's media. The others have no path, a folder, a file that is not media, a
  // relative path, a missing file or a wrong type.
  Json assets = Json::array({
      Json{{"id", "a1"}, {"path", p("clip.mp4")}, {"proxyPath", (h.state->cache_dir / "proxies/h.mp4").string()}},
      Json{{"id", "a2"}, {"path", p("song.MP3")}},
      Json{{"id", "a3"}},
      Json{{"id", "a4"}, {"path", p("folder.mp4")}},
      Json{{"id", "a5"}, {"path", p("secret.txt")}},
      Json{{"id", "a6"}, {"path", p("disguised.mp4")}},
      Json{{"id", "a7"}, {"path", "clip.mp4"}},
      Json{{"id", "a8"}, {"path", p("gone.mp4")}, {"proxyPath", p("proxy-outside.mp4")}},
      Json{{"id", "a9"}, {"path", (h.state->data_dir / "media/stock/s.mp4").string()}},
      Json{{"id", "a10"}, {"path", (h.state->data_dir / "settings.json").string()}},
      Json{{"id", 5}, {"path", 7}},
      Json{{"id", "a3"}},
      "not an object",
  });
  const std::string text = project_text("p1", "Trip", ",\"assets\":" + dump_json(assets));
  auto missing = check_project_assets(*h.state, text);
  // The list keeps the order of the assets and does not merge repeats, so a3 stands in it twice.
  // An id that is not a string, and an entry that is not an object, are listed as "".
  EXPECT_EQ(Json(missing), Json::parse(R"(["a3","a4","a5","a6","a7","a8","a10","","a3",""])"));

  EXPECT_TRUE(h.state->scope.check_read_path(p("clip.mp4")).ok());
  EXPECT_TRUE(h.state->scope.check_read_path(p("song.MP3")).ok());
  EXPECT_FALSE(h.state->scope.check_read_path(p("secret.txt")).ok());
  // The proxy exists and has a media extension, but it lies outside the cache's proxies folder, so
  // naming it in a project does not open it for reading.
  EXPECT_FALSE(h.state->scope.check_read_path(p("proxy-outside.mp4")).ok());
  EXPECT_FALSE(h.state->scope.check_write_path(p("clip.mp4")).ok());  // reading only

  // Documents that cannot be read list nothing; the open itself refuses them.
  EXPECT_TRUE(check_project_assets(*h.state, "not json").empty());
  // An assets value that is not a list is treated as having no assets.
  EXPECT_TRUE(check_project_assets(*h.state, project_text("p", "n", ",\"assets\":{}")).empty());
}

TEST(OpenProject, AnswerListsMissingMedia) {
  Harness h;
  TempDir out;
  // An asset with an id but no path has nothing to look for and so counts as missing.
  write_text(out / "a.fennlow", project_text("p1", "Trip", R"(,"assets":[{"id":"x"}])"));
  ASSERT_TRUE(h.state->scope.allow_read_path(out / "a.fennlow").ok());
  auto r = h.call("open_project", Json{{"path", (out / "a.fennlow").string()}});
  EXPECT_EQ(r.value["missing"], Json::array({"x"}));
}

// A project that comes from a recovery copy rather than a file: its media are
// granted as an opened file's are, and the missing ones listed.
TEST(CheckProjectAssets, GrantsTheMediaOfAProjectTextAndListsTheMissing) {
  Harness h;
  TempDir media;
  write_text(media / "clip.mp4", "v");
  // Exists, but is not media: it is listed with the missing ones and gets no grant, so a project
  // text cannot open just any file for reading.
  write_text(media / "notes.txt", "n");
  const Json assets = Json::array({Json{{"id", "a1"}, {"path", (media / "clip.mp4").string()}},
                                   Json{{"id", "a2"}, {"path", (media / "gone.mp4").string()}},
                                   Json{{"id", "a3"}, {"path", (media / "notes.txt").string()}}});
  const std::string text = project_text("p1", "Trip", ",\"assets\":" + dump_json(assets));
  // Shows that the clip was closed beforehand, so the read access seen after the call can only
  // come from it.
  EXPECT_FALSE(h.state->scope.check_read_path((media / "clip.mp4").string()).ok());
  auto r = h.call("check_project_assets", Json{{"json", text}});
  EXPECT_EQ(r.value, Json::array({"a2", "a3"}));
  EXPECT_TRUE(h.state->scope.check_read_path((media / "clip.mp4").string()).ok());
  EXPECT_FALSE(h.state->scope.check_read_path((media / "notes.txt").string()).ok());
}
