// The commands around an export: scratch folders, overlay pictures, the
// save dialog, LUT files.
#include <gtest/gtest.h>

#include "base/json.h"
#include "export/export_paths.h"
#include "export/export_task.h"
#include "tests/harness.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::read_text;
using fennlow::test::write_text;
namespace fs = std::filesystem;

namespace {

// Copies by the string's own length, so NUL bytes inside a picture are kept.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The length 16 is needed because the literal holds NUL bytes: 8 bytes of signature, 4 of chunk
// length and 4 of "IHDR". Without it the string would end after the signature. The text after the
// header is no real picture data, so the tests that write this rely on the start of the file alone
// being checked.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + "pixels";

}  // namespace

TEST(ExportPaths, ScratchFoldersAreNewAndEmpty) {
  Harness h;
  const Reply a = h.call("export_temp_dir");
  const Reply b = h.call("export_temp_dir");
  ASSERT_FALSE(a.is_error());
  const fs::path dir = a.value.get<std::string>();
  EXPECT_EQ(dir.parent_path(), h.state->cache_dir / "export-tmp");
  EXPECT_EQ(dir.filename().string().size(), 36u);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_NE(a.value, b.value);
}

// An export that failed or was cancelled before its run leaves its pictures
// to be removed at the page's word; nothing but a scratch folder goes that way.
TEST(ExportPaths, RemovingAScratchFolder) {
  Harness h;
  const std::string dir = h.call("export_temp_dir").value.get<std::string>();
  // The "__" in the name puts the picture at tr-a/00001.png, so the scratch folder holds a
  // subfolder and a file when it is removed.
  const Headers picture{{"x-dir", dir}, {"x-name", "tr-a__00001.png"}};
  ASSERT_FALSE(h.call("write_overlay_png", bytes_of(kPng), picture).is_error());
  const fs::path root = h.state->cache_dir / "export-tmp";
  const fs::path other = h.call("export_temp_dir").value.get<std::string>();
  const fs::path granted = h.home.path() / "Pictures";
  fs::create_directories(granted / "inner");

  // Only a folder directly under the scratch root may be removed. The rows try the root itself, a
  // folder and a file deeper inside, folders elsewhere and a relative path.
  struct Row {
    std::string dir;
    std::string code;
  } refused[] = {
      {root.string(), "path_not_allowed"},
      {(fs::path(dir) / "tr-a").string(), "path_not_allowed"},
      {(fs::path(dir) / "tr-a" / "00001.png").string(), "path_not_allowed"},
      {granted.string(), "path_not_allowed"},
      {h.state->data_dir.string(), "path_not_allowed"},
      {"relative", "path_not_allowed"},
  };
  for (const Row& r : refused) {
    const Reply answer = h.call("remove_export_temp_dir", Json{{"dir", r.dir}});
    ASSERT_TRUE(answer.is_error()) << r.dir;
    EXPECT_EQ(app_error_code(answer.error.kind), r.code) << r.dir;
  }
  // The refusals must also have left everything in place, both in the scratch folder and outside
  // it.
  EXPECT_TRUE(fs::exists(fs::path(dir) / "tr-a" / "00001.png"));
  EXPECT_TRUE(fs::is_directory(granted / "inner"));

  // A folder a running export works in stays with that export.
  {
    // The job holds the folder for as long as this handle lives. The block ends the handle's life,
    // which is why the same folder can be removed in the loop below.
    auto job = h.state->jobs.register_job("export:busy", {fs::canonical(other)});
    // The answer is null here as well, as for a real removal, so only the check on the disk tells
    // that the folder was kept.
    EXPECT_TRUE(h.call("remove_export_temp_dir", Json{{"dir", other.string()}}).value.is_null());
    EXPECT_TRUE(fs::is_directory(other));
  }
  for (const std::string& gone : {dir, other.string()}) {
    EXPECT_TRUE(h.call("remove_export_temp_dir", Json{{"dir", gone}}).value.is_null()) << gone;
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  // Asked again once gone: nothing to do.
  EXPECT_TRUE(h.call("remove_export_temp_dir", Json{{"dir", dir}}).value.is_null());
  EXPECT_TRUE(fs::is_directory(root));
}

TEST(ExportPaths, OverlayPicturesLandOnlyInScratchFolders) {
  Harness h;
  const std::string dir = h.call("export_temp_dir").value.get<std::string>();
  const fs::path root = h.state->cache_dir / "export-tmp";
  const fs::path granted = h.home.path() / "Pictures";
  fs::create_directories(granted);
  write_text(granted / "x.png", kPng);
  // With this grant for reading in place, the refused row for this folder shows that a read grant
  // doesn't let a picture be written there.
  ASSERT_TRUE(h.state->scope.allow_read_path(granted / "x.png").ok());

  // A JSON body is refused before the headers are looked at.
  EXPECT_EQ(user_message(h.call("write_overlay_png", Json::object()).error), "Expected image bytes.");

  // Each refused row has one thing wrong and the rest valid, so the message can come from that one
  // check. The two rows with an empty message are written.
  struct Row {
    const char* name;
    Headers headers;
    std::string body;
    std::string message;  // empty: written
  } rows[] = {
      {"no folder", {{"x-name", "a.png"}}, kPng, "Missing folder."},
      {"a folder outside visible ASCII", {{"x-dir", dir + "/\xC3\xA9"}, {"x-name", "a.png"}}, kPng, "Missing folder."},
      {"no name", {{"x-dir", dir}}, kPng, "Missing name."},
      {"a granted folder outside the scratch root",
       {{"x-dir", granted.string()}, {"x-name", "a.png"}},
       kPng,
       "Fennlow can't open that file."},
      {"upper-case PNG", {{"x-dir", dir}, {"x-name", "a.PNG"}}, kPng, "That isn't a PNG."},
      {"a name that begins with a dot", {{"x-dir", dir}, {"x-name", ".a.png"}}, kPng, "That isn't a PNG."},
      {"a name with a slash", {{"x-dir", dir}, {"x-name", "../a.png"}}, kPng, "That isn't a PNG."},
      {"a JPEG body", {{"x-dir", dir}, {"x-name", "a.png"}}, "\xFF\xD8\xFF\xE0jfif", "That isn't a PNG."},
      {"a short body", {{"x-dir", dir}, {"x-name", "a.png"}}, "\x89P", "That isn't a PNG."},
      {"only the first bytes of a PNG",
       {{"x-dir", dir}, {"x-name", "a.png"}},
       "\x89PNG#EXTM3U\nsecret.ts\n",
       "That isn't a PNG."},
      {"a PNG signature before a manifest",
       {{"x-dir", dir}, {"x-name", "a.png"}},
       std::string("\x89PNG\r\n\x1a\n", 8) + "<?xml version=\"1.0\"?><MPD/>",
       "That isn't a PNG."},
      {"a plain name", {{"x-dir", dir}, {"x-name", "caption-3.png"}}, kPng, ""},
      {"the scratch root itself", {{"x-dir", root.string()}, {"x-name", "b.png"}}, kPng, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply r = h.call("write_overlay_png", bytes_of(row.body), row.headers);
    if (row.message.empty()) {
      ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
      // The answer is the path of the written file, so reading it back checks the path and the
      // contents together.
      EXPECT_EQ(read_text(r.value.get<std::string>()), kPng);
    } else {
      EXPECT_EQ(user_message(r.error), row.message);
    }
  }
  EXPECT_FALSE(fs::exists(granted / "a.png"));

  // "title__line-1.png" is line-1.png in the folder title; a second "__" stays in the name.
  const Reply sub = h.call("write_overlay_png", bytes_of(kPng), {{"x-dir", dir}, {"x-name", "title__line-1.png"}});
  EXPECT_EQ(sub.value, dir + "/title/line-1.png");
  const Reply twice = h.call("write_overlay_png", bytes_of(kPng), {{"x-dir", dir}, {"x-name", "a__b__c.png"}});
  EXPECT_EQ(twice.value, dir + "/a/b__c.png");
  // Written again, the file is replaced.
  const std::string other = kPng + "more";
  // The second text is longer and begins with the first, so an append or a skipped write would
  // both show in the comparison below.
  h.call("write_overlay_png", bytes_of(other), {{"x-dir", dir}, {"x-name", "title__line-1.png"}});
  EXPECT_EQ(read_text(dir + "/title/line-1.png"), other);
}

TEST(ExportPaths, ReadingLuts) {
  Harness h;
  const fs::path looks = h.home.path() / "Looks";
  fs::create_directories(looks);
  const fs::path exact = looks / "big.cube";
  const fs::path over = looks / "over.CUBE";
  // 48 MiB is the largest size accepted: 50331648 bytes pass, and one byte more is refused.
  std::string bytes(48 * 1024 * 1024, 'a');
  write_text(exact, bytes);
  write_text(over, bytes + "a");
  // A lone E9 byte is "é" in Latin-1 but not valid UTF-8. The file is still read, with that byte
  // turned into U+FFFD, which is EF BF BD in the answer expected below.
  write_text(looks / "odd.cube", "TITLE \"caf\xE9\"\n");
  write_text(looks / "notes.txt", "x");
  // All four are granted, so a refusal of one of them comes from its size or type and not from the
  // missing grant.
  for (const auto& p : {exact, over, looks / "odd.cube", looks / "notes.txt"}) {
    ASSERT_TRUE(h.state->scope.allow_read_path(p).ok());
  }
  const Reply big = h.call("read_lut", Json{{"path", exact.string()}});
  ASSERT_FALSE(big.is_error());
  EXPECT_EQ(big.value.get<std::string>().size(), bytes.size());
  // The name ends in ".CUBE", and the complaint is about size and not type: the extension is
  // matched without regard to case.
  EXPECT_EQ(user_message(h.call("read_lut", Json{{"path", over.string()}}).error), "That LUT is too big.");
  EXPECT_EQ(h.call("read_lut", Json{{"path", (looks / "odd.cube").string()}}).value, "TITLE \"caf\xEF\xBF\xBD\"\n");
  EXPECT_EQ(user_message(h.call("read_lut", Json{{"path", (looks / "notes.txt").string()}}).error),
            "That isn't a .cube LUT.");
  EXPECT_EQ(h.call("read_lut", Json{{"path", (h.home.path() / "secret.cube").string()}}).error.kind,
            ErrorKind::NotFound);
  // This file is there but was never granted, so the error changes from NotFound to
  // PathNotAllowed.
  write_text(h.home.path() / "elsewhere.cube", "x");
  EXPECT_EQ(h.call("read_lut", Json{{"path", (h.home.path() / "elsewhere.cube").string()}}).error.kind,
            ErrorKind::PathNotAllowed);
}

TEST(ExportPaths, TheSaveDialogProposesACleanNameAndKeepsTheType) {
  Harness h;
  const fs::path out = h.home.path() / "Exports";
  fs::create_directories(out);
  // The answers are used up in order, one for each dialog: a wrong extension, the right one in
  // capitals, then a cancel.
  h.shell.queue_dialog_answers(
      Json::array({Json::array({(out / "Trip.MOV").string()}), Json::array({(out / "Trip.MP4").string()}), nullptr}));
  const Json args{{"defaultName", "Trip / day: 1"}, {"extension", "mp4"}, {"directory", out.string()}};
  EXPECT_EQ(h.call("pick_export_path", args).value, (out / "Trip.mp4").string());
  const Json shown = h.shell.dialogs_shown()[0];
  EXPECT_EQ(shown["title"], "Export");
  // "/" and ":" are dropped and nothing takes their place, so the blanks on both sides of the
  // slash stay: "Trip / day: 1" becomes "Trip  day 1" with two blanks.
  EXPECT_EQ(shown["fileName"], "Trip  day 1.mp4");
  EXPECT_EQ(shown["startFolder"], out.string());
  EXPECT_EQ(shown["filters"], Json::parse(R"([{"name":"MP4","extensions":["mp4"]}])"));
  // The chosen path is granted for writing: an export may go there.
  EXPECT_TRUE(h.state->scope.check_write_path((out / "Trip.mp4").string()).ok());
  // Upper-case MP4 is kept as typed; a cancel answers null.
  EXPECT_EQ(h.call("pick_export_path", args).value, (out / "Trip.MP4").string());
  EXPECT_TRUE(h.call("pick_export_path", args).value.is_null());
  // Without a folder, or with one that is not there, the dialog starts in the projects folder.
  fs::create_directories(h.state->projects_dir);
  // One cancel for each turn of the loop; only the folder the dialog was opened with matters here.
  h.shell.queue_dialog_answers(Json::array({nullptr, nullptr}));
  for (const Json& directory : {Json(nullptr), Json((h.home.path() / "gone").string())}) {
    EXPECT_TRUE(
        h.call("pick_export_path", Json{{"defaultName", "Trip"}, {"extension", "mp4"}, {"directory", directory}})
            .value.is_null());
    EXPECT_EQ(h.shell.dialogs_shown().back()["startFolder"], h.state->projects_dir.string()) << directory;
  }
  // Bad types are refused without a dialog.
  for (const char* ext : {"", "mpeg4x", "m.4", "mp 4"}) {
    const Json bad{{"defaultName", "x"}, {"extension", ext}, {"directory", nullptr}};
    EXPECT_EQ(user_message(h.call("pick_export_path", bad).error), "That file type isn't supported.") << ext;
  }
  // Three dialogs from the first answers and two from the loop over folders; the four refused
  // types added none.
  EXPECT_EQ(h.shell.dialogs_shown().size(), 5u);
}

TEST(ExportPaths, TheProposedNameDropsDirectionControlsAndFitsTheFileSystem) {
  // U+202E makes the text after it run from right to left, so "4pm.exe" would be shown as
  // "exe.mp4" and pass for a video. U+2068 and U+2069 open and close an isolated run of text.
  const std::string rlo = "\xE2\x80\xAE", fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
  std::string kanji;
  // Each character takes 3 bytes in UTF-8, so the name is 900 bytes long and has to be cut by
  // bytes, not characters.
  for (int i = 0; i < 300; ++i) kanji += "\xE6\x97\xA5";
  // The real extension is added after the one in the name and doesn't replace it.
  EXPECT_EQ(proposed_export_name("Trip " + rlo + "4pm.exe", "mp4"), "Trip 4pm.exe.mp4");
  EXPECT_EQ(proposed_export_name(fsi + "Trip" + pdi, "webm"), "Trip.webm");
  const std::string long_name = proposed_export_name(kanji, "webm");
  // 58 characters are 174 bytes, and ".webm" makes 179. The cut falls between characters, so no
  // half of one is left at the end.
  EXPECT_EQ(long_name, kanji.substr(0, 58 * 3) + ".webm");
  EXPECT_LE(long_name.size(), 255u);
}

// The dialog asks before replacing the name as typed; when the extension is
// then set and that name is taken, the question must be about that file.
TEST(ExportPaths, TheSaveDialogAsksAboutTheFinalName) {
  Harness h;
  const fs::path out = h.home.path() / "Exports";
  fs::create_directories(out);
  // The text lets the last check of this test tell whether any of the choices touched the file.
  write_text(out / "Holiday.mp4", "last year's");
  const Json args{{"defaultName", "Holiday"}, {"extension", "mp4"}, {"directory", out.string()}};
  // Typed "Holiday.mov": the final name is taken, so the dialog comes again with it.
  h.shell.queue_dialog_answers(
      Json::array({Json::array({(out / "Holiday.mov").string()}), Json::array({(out / "Holiday.mp4").string()})}));
  EXPECT_EQ(h.call("pick_export_path", args).value, (out / "Holiday.mp4").string());
  ASSERT_EQ(h.shell.dialogs_shown().size(), 2u);
  const Json again = h.shell.dialogs_shown()[1];
  EXPECT_EQ(again["fileName"], "Holiday.mp4");
  EXPECT_EQ(again["startFolder"], out.string());
  EXPECT_EQ(again["confirmOverwrite"], true);
  // Agreed in that dialog: the export may replace that very file, once.
  EXPECT_TRUE(take_agreed_replacement(out / "Holiday.mp4"));
  // The first call has used the agreement up, so a later export to the same path can't replace the
  // file on the strength of it.
  EXPECT_FALSE(take_agreed_replacement(out / "Holiday.mp4"));
  // Cancelling the second dialog cancels the whole choice.
  h.shell.queue_dialog_answers(Json::array({Json::array({(out / "Holiday.mov").string()}), nullptr}));
  EXPECT_TRUE(h.call("pick_export_path", args).value.is_null());
  // A free final name needs no second question and no agreement.
  h.shell.queue_dialog_answers(Json::array({Json::array({(out / "Trip.mov").string()})}));
  EXPECT_EQ(h.call("pick_export_path", args).value, (out / "Trip.mp4").string());
  // Two dialogs for the first choice, two for the cancelled one and one for the free name.
  EXPECT_EQ(h.shell.dialogs_shown().size(), 5u);
  EXPECT_FALSE(take_agreed_replacement(out / "Trip.mp4"));
  // Choosing a path, even with the agreement to replace, writes nothing; the old file stays until
  // an export puts something there.
  EXPECT_EQ(read_text(out / "Holiday.mp4"), "last year's");
}

TEST(ExportPaths, PickingALut) {
  Harness h;
  const fs::path looks = h.home.path() / "Looks";
  fs::create_directories(looks);
  write_text(looks / "Film.CUBE", "LUT_3D_SIZE 2\n");
  // The second answer names a file that was never made, and the type is still what the error is
  // about. The last answer is a cancel.
  h.shell.queue_dialog_answers(Json::array(
      {Json::array({(looks / "Film.CUBE").string()}), Json::array({(looks / "Film.png").string()}), nullptr}));
  EXPECT_EQ(h.call("pick_lut").value, (looks / "Film.CUBE").string());
  // Nothing here grants the file by hand: the pick itself must have allowed it for reading, or
  // this call would be refused.
  EXPECT_EQ(h.call("read_lut", Json{{"path", (looks / "Film.CUBE").string()}}).value, "LUT_3D_SIZE 2\n");
  EXPECT_EQ(user_message(h.call("pick_lut").error), "That isn't a .cube LUT.");
  EXPECT_TRUE(h.call("pick_lut").value.is_null());
  const Json shown = h.shell.dialogs_shown()[0];
  EXPECT_EQ(shown["title"], "Choose a LUT");
  EXPECT_EQ(shown["filters"], Json::parse(R"([{"name":"LUT","extensions":["cube"]}])"));
}
