/*
 * Runs the commands that open file dialogs against a shell that displays nothing: it hands out
 * queued answers and records the dialogs it was asked for. A test queues the entries a user would
 * have chosen, calls the command, then compares the JSON reply, the recorded dialog, the files on
 * disk or whether the scope lets a path be read. An answer must be queued before its call, since a
 * call that finds the queue empty counts as a cancel. The last test replaces the shell by one
 * whose dialog step throws.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "tests/harness.h"

namespace fs = std::filesystem;
using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::read_text;
using fennlow::test::write_text;

namespace {

// The order counts, as recorded dialogs are compared as JSON text. The run from mp3 to caf repeats
// kAudio, so a new audio type belongs in both lists.
const Json kMedia = {"mp4", "mov", "m4v", "mkv", "webm", "avi",  "mts",  "m2ts", "mxf", "3gp",  "mpg", "mpeg",
                     "wmv", "flv", "gif", "mp3", "wav",  "aac",  "m4a",  "flac", "ogg", "opus", "aif", "aiff",
                     "wma", "caf", "png", "jpg", "jpeg", "webp", "heic", "heif", "tif", "tiff", "bmp"};
const Json kAudio = {"mp3", "wav", "aac", "m4a", "flac", "ogg", "opus", "aif", "aiff", "wma", "caf"};

constexpr size_t kMiB = 1024 * 1024;

// The defaults describe an open or folder dialog. The save case passes a start folder, a proposed
// name and the overwrite question as well.
Json shown_dialog(const char* kind, const Json& title, const Json& filters, const Json& start = nullptr,
                  const Json& file_name = nullptr, bool confirm = false) {
  return Json{{"kind", kind},         {"title", title},        {"filters", filters},
              {"startFolder", start}, {"fileName", file_name}, {"confirmOverwrite", confirm}};
}

Json filter(const char* name, const Json& extensions) {
  return Json::array({Json{{"name", name}, {"extensions", extensions}}});
}

// Counts copies, not bytes: repeat("é", 80) is 80 characters but 160 bytes of UTF-8.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Queues one dialog answer: the chosen entries, or null for a cancel.
void answer(Harness& h, const Json& entries) { h.shell.queue_dialog_answers(Json::array({entries})); }

// Builds the complete reply, so a comparison fixes the wording shown to the user as well as the
// code.
Json io_error(const std::string& text) {
  return Json{{"code", "io"}, {"message", "Fennlow couldn't read or write a file: " + text}};
}
Json invalid_error(const std::string& text) { return Json{{"code", "invalid"}, {"message", text}}; }
const Json kNotFound = Json{{"code", "not_found"}, {"message", "That file is missing."}};

struct CommandCall {
  const char* command;
  Json args;
};

// Shared by the cancel test and the broken dialog test. The arguments have to be acceptable ones,
// because a refused request shows no dialog and neither test would reach the step it is about.
const CommandCall kEveryCommand[] = {
    {"pick_media", Json::object()},
    {"pick_audio", Json::object()},
    {"pick_relink", {{"name", "clip.mp4"}}},
    {"convert_pick_subtitles", Json::object()},
    {"pick_folder", {{"title", "Save exports to"}}},
    {"convert_pick_folder", Json::object()},
    {"pick_subtitles", Json::object()},
    {"pick_text_file", {{"extensions", {"srt"}}}},
    {"save_text_file", {{"defaultName", "a"}, {"extension", "srt"}, {"text", "x"}, {"directory", nullptr}}},
};

}  // namespace

TEST(DialogCommands, CancelAnswersAnEmptyListOrNull) {
  Harness h;
  for (const auto& c : kEveryCommand) {
    const std::string cmd = c.command;
    // The two commands that take several files answer a list, so their cancel is an empty one; the
    // others answer a single value or null.
    const Json cancelled = (cmd == "pick_media" || cmd == "pick_audio") ? Json::array() : Json();
    // An empty queue closes the dialog without a choice; so does a queued null.
    EXPECT_EQ(h.call(cmd, c.args).wire_json(), cancelled) << cmd;
    answer(h, nullptr);
    const Reply r = h.call(cmd, c.args);
    EXPECT_FALSE(r.is_error()) << cmd;
    EXPECT_EQ(r.wire_json(), cancelled) << cmd;
  }
  // Two calls for each of the nine commands make 18 dialogs, so no command answered without
  // showing one.
  EXPECT_EQ(h.shell.dialogs_shown().size(), 2 * std::size(kEveryCommand));
}

TEST(DialogCommands, ShowTheirTitlesAndFilters) {
  Harness h;
  // 100 characters in 200 bytes. The relink title keeps 80 of them after "Find ", so its limit
  // counts characters and never cuts one in half.
  const std::string e100 = repeat("é", 100);
  // Exactly 80 characters, though 200 bytes and 120 UTF-16 units. The title keeps them whole,
  // which rules out a limit counted in either of those.
  const std::string mixed80 = repeat("a🎬", 40);
  // 70 characters, of which a folder title keeps 60: the 35 "ü" and the first 25 "x".
  const std::string t70 = repeat("ü", 35) + repeat("x", 35);
  const auto docs = h.home.path() / "docs";
  // The folder must exist before the save case runs, or the dialog would not start in it.
  fs::create_directories(docs);
  const struct {
    const char* command;
    Json args;
    Json shown;
  } cases[] = {
      {"pick_media", Json::object(), shown_dialog("open-many", "Add media", filter("Media", kMedia))},
      {"pick_audio", Json::object(), shown_dialog("open-many", "Add music", filter("Audio", kAudio))},
      {"pick_relink", {{"name", e100}}, shown_dialog("open", "Find " + repeat("é", 80), filter("Media", kMedia))},
      {"pick_relink", {{"name", mixed80}}, shown_dialog("open", "Find " + mixed80, filter("Media", kMedia))},
      {"convert_pick_subtitles", Json::object(),
       shown_dialog("open", "Add subtitles", filter("Subtitles", {"srt", "vtt", "ass", "ssa"}))},
      {"pick_folder", {{"title", t70}}, shown_dialog("folder", repeat("ü", 35) + repeat("x", 25), Json::array())},
      {"pick_folder", {{"title", "Save exports to"}}, shown_dialog("folder", "Save exports to", Json::array())},
      {"pick_subtitles", Json::object(), shown_dialog("open", "Add captions", filter("Subtitles", {"srt", "vtt"}))},
      {"pick_text_file",
       {{"extensions", {".SRT", "vtt"}}},
       shown_dialog("open", "Open", filter("Text", {"srt", "vtt"}))},
      {"pick_text_file",
       {{"extensions", {"..Json", "CSV", "csv"}}},
       shown_dialog("open", "Open", filter("Text", {"json", "csv", "csv"}))},
      {"save_text_file",
       {{"defaultName", "Interview chapters"},
        {"extension", "TXT"},
        {"text", "00:00 Intro\n"},
        {"directory", docs.string()}},
       shown_dialog("save", "Save", filter("TXT", {"txt"}), docs.string(), "Interview chapters.txt", true)},
  };
  // Extensions reach the filter in lower case and without leading dots, and duplicates stay:
  // "..Json", "CSV", "csv" gives json, csv, csv. No answers are queued, so these calls end as
  // cancels, which are not errors.
  for (const auto& c : cases) {
    const Reply r = h.call(c.command, c.args);
    EXPECT_FALSE(r.is_error()) << c.command << " " << dump_json(r.wire_json());
    EXPECT_EQ(dump_json(h.shell.dialogs_shown().back()), dump_json(c.shown)) << c.command;
  }
}

TEST(DialogCommands, PickMediaGrantsChosenFilesInTheDialogsOrder) {
  Harness h;
  const auto dir = h.home.path() / "footage";
  write_text(dir / "a.mp4", "a");
  write_text(dir / "c.wav", "c");
  fs::create_directories(dir / "folder");
  // Gives c.wav a second path, so that the reply can show which of the two forms is answered.
  fs::create_directory_symlink(dir, h.home.path() / "shortcut");
  write_text(dir / "relative.mp4", "r");
  // A relative entry counts as not chosen even where it would name a file.
  const auto relative = fs::relative(dir / "relative.mp4", fs::current_path()).string();
  // Of these seven entries two survive. The missing file, the relative path, the URL, the empty
  // string and the folder are dropped without failing the rest.
  answer(h, {(dir / "a.mp4").string(), (dir / "removed.mov").string(), relative, "file:///x/b.mp4", "",
             (dir / "folder").string(), (h.home.path() / "shortcut" / "c.wav").string()});
  // c.wav was chosen through the shortcut but is answered under its real folder, and the chosen
  // order is kept.
  const Json expected = {(dir / "a.mp4").string(), (dir / "c.wav").string()};
  EXPECT_EQ(h.call("pick_media").wire_json(), expected);
  for (const auto& p : expected) EXPECT_TRUE(h.state->scope.check_read_path(p.get<std::string>()).ok());
  // Entries that could not be granted leave nothing to read.
  answer(h, {(dir / "removed.mov").string(), "relative/a.mp4"});
  // Entries were chosen here, yet the reply is the same empty list as for a cancel, not an error.
  EXPECT_EQ(h.call("pick_audio").wire_json(), Json::array());
}

TEST(DialogCommands, SingleFilePickersGrantTheCanonicalFileOrFail) {
  Harness h;
  const auto dir = h.home.path() / "media";
  write_text(dir / "clip.mp4", "x");
  write_text(dir / "talk.srt", "1");
  fs::create_directory_symlink(dir, h.home.path() / "link");
  // Without this check the success after the pick would not prove that picking made the grant.
  EXPECT_FALSE(h.state->scope.check_read_path((dir / "clip.mp4").string()).ok());

  answer(h, {(h.home.path() / "link" / "clip.mp4").string()});
  EXPECT_EQ(h.call("pick_relink", Json{{"name", "clip.mp4"}}).wire_json(), (dir / "clip.mp4").string());
  EXPECT_TRUE(h.state->scope.check_read_path((dir / "clip.mp4").string()).ok());
  answer(h, {(dir / "talk.srt").string()});
  EXPECT_EQ(h.call("convert_pick_subtitles").wire_json(), (dir / "talk.srt").string());

  const struct {
    const char* command;
    Json entries;
    Json reply;
  } cases[] = {
      {"pick_relink", {(dir / "gone.mp4").string()}, kNotFound},
      {"convert_pick_subtitles", {dir.string()}, kNotFound},  // a folder is not a file to read
      {"pick_relink", {fs::relative(dir / "clip.mp4", fs::current_path()).string()}, nullptr},
      {"convert_pick_subtitles", {"smb://server/share/talk.srt"}, nullptr},
      {"pick_relink", Json::array(), nullptr},
  };
  // An absolute path that is missing or names a folder is an error, while a relative path, a
  // network URL or an empty list counts as no choice and answers null. The name is sent to both
  // commands, and convert_pick_subtitles accepts the member it was called without above.
  for (const auto& c : cases) {
    answer(h, c.entries);
    EXPECT_EQ(h.call(c.command, Json{{"name", "x"}}).wire_json(), c.reply) << dump_json(c.entries);
  }
}

TEST(DialogCommands, PickFolderAnswersTheFolderAsChosenWithoutGrantingIt) {
  Harness h;
  const auto dir = h.home.path() / "exports";
  // No other line creates dir, so this write has to bring the folder into being too.
  write_text(dir / "old.mp4", "x");
  const auto link = h.home.path() / "to-exports";
  fs::create_directory_symlink(dir, link);
  answer(h, {link.string()});
  // The link comes back as chosen, not resolved; convert_pick_folder differs in this.
  EXPECT_EQ(h.call("pick_folder", Json{{"title", "Save exports to"}}).wire_json(), link.string());
  // Choosing a folder gives no right to read the files in it.
  EXPECT_EQ(h.state->scope.check_read_path((dir / "old.mp4").string()).error().kind, ErrorKind::PathNotAllowed);
  // A file, a missing folder and a relative name all answer null here, where convert_pick_folder
  // answers an error.
  for (const Json& entries : {Json{(dir / "old.mp4").string()}, Json{(dir / "none").string()}, Json{"exports"}}) {
    answer(h, entries);
    EXPECT_EQ(h.call("pick_folder", Json{{"title", "t"}}).wire_json(), Json()) << dump_json(entries);
  }
}

TEST(DialogCommands, ConvertPickFolderAnswersTheCanonicalFolder) {
  Harness h;
  const auto dir = h.home.path() / "converted";
  write_text(dir / "old.mp4", "x");
  const auto link = h.home.path() / "to-converted";
  fs::create_directory_symlink(dir, link);
  answer(h, {link.string()});
  // The form typed folders are compared in, whatever the dialog gave.
  EXPECT_EQ(h.call("convert_pick_folder").wire_json(), fs::canonical(dir).string());
  // The cache folder is a real directory and is refused like the file and the missing path, so
  // being a folder is not enough.
  const Json refused = {{"code", "path_not_allowed"}, {"message", "Fennlow can't open that file."}};
  for (const Json& entries :
       {Json{(dir / "old.mp4").string()}, Json{(dir / "none").string()}, Json{h.state->cache_dir.string()}}) {
    answer(h, entries);
    EXPECT_EQ(h.call("convert_pick_folder").wire_json(), refused) << dump_json(entries);
  }
}

TEST(DialogCommands, ReadTextFilesWithinTheirLimits) {
  Harness h;
  const auto dir = h.home.path() / "captions";
  fs::create_directories(dir / "folder");
  const Json srt = {{"extensions", {"srt"}}};
  // pick_subtitles drops the last extension from the name, so talk.en.srt becomes talk.en, while
  // pick_text_file keeps it whole. The name .srt stays as it is, since it would otherwise be
  // empty.
  const struct {
    const char* command;
    Json args;
    std::string file;
    // A leading byte order mark is passed on unchanged. Bytes that are not UTF-8 become U+FFFD one
    // by one: the stray FF and the C3 cut off by the end of the file. The size limits are
    // inclusive and differ by command: 5 MiB is 5,242,880 bytes and one more is refused, while
    // pick_text_file goes up to 8 MiB.
    std::string bytes;
    Json reply;
  } cases[] = {
      {"pick_subtitles",
       {},
       "talk.en.srt",
       "\xEF\xBB\xBF"
       "1\n",
       {{"name", "talk.en"},
        {"text",
         "\xEF\xBB\xBF"
         "1\n"}}},
      {"pick_text_file", srt, "talk.en.srt", "1\n", {{"name", "talk.en.srt"}, {"text", "1\n"}}},
      {"pick_subtitles", {}, ".srt", "", {{"name", ".srt"}, {"text", ""}}},
      {"pick_text_file",
       srt,
       "bad.srt",
       "a\xFF"
       "b\xC3",
       {{"name", "bad.srt"},
        {"text",
         "a\uFFFD"
         "b\uFFFD"}}},
      {"pick_subtitles",
       {},
       "full.srt",
       std::string(5 * kMiB, 'a'),
       {{"name", "full"}, {"text", std::string(5 * kMiB, 'a')}}},
      {"pick_subtitles",
       {},
       "over.srt",
       std::string(5 * kMiB + 1, 'a'),
       invalid_error("That subtitle file is too big.")},
      {"pick_text_file",
       srt,
       "full.srt",
       std::string(8 * kMiB, 'a'),
       {{"name", "full.srt"}, {"text", std::string(8 * kMiB, 'a')}}},
      {"pick_text_file", srt, "over.srt", std::string(8 * kMiB + 1, 'a'), invalid_error("That file is too big.")},
  };
  for (const auto& c : cases) {
    // Some cases share a file name, such as full.srt at 5 and then 8 MiB, so the bytes must be
    // written right before the call that reads them.
    write_text(dir / c.file, c.bytes);
    answer(h, {(dir / c.file).string()});
    // Cases written with {} hold null, which is turned into an empty object so that the command
    // gets an object as its body.
    const Reply r = h.call(c.command, c.args.is_null() ? Json::object() : c.args);
    // A plain comparison inside EXPECT_TRUE keeps megabytes of text out of the output when a case
    // fails.
    EXPECT_TRUE(r.wire_json() == c.reply) << c.command << " " << c.file;
  }
  answer(h, {(dir / "gone.srt").string()});
  EXPECT_EQ(h.call("pick_subtitles").wire_json(), kNotFound);
  answer(h, {(dir / "folder").string()});
  // A folder is an io error here, whereas the pickers that grant a file answer not_found for one.
  EXPECT_EQ(h.call("pick_text_file", srt).wire_json(), io_error("is a directory"));
  // The page gets the text, never the path: nothing was granted.
  EXPECT_FALSE(h.state->scope.check_read_path((dir / "talk.en.srt").string()).ok());
}

TEST(DialogCommands, RefusedFileTypesAndTextShowNoDialog) {
  Harness h;
  const auto save = [](const char* ext, std::string text) {
    return Json{{"defaultName", "a"}, {"extension", ext}, {"text", std::move(text)}};
  };
  // One unsupported type refuses the whole list, as with srt beside mp4, and "." has nothing left
  // once its dot is dropped. Saving is stricter than opening: ".txt" is refused here, while
  // pick_text_file accepts ".SRT".
  const struct {
    const char* command;
    Json args;
    Json reply;
  } cases[] = {
      {"pick_text_file", {{"extensions", Json::array()}}, invalid_error("That file type isn't supported.")},
      {"pick_text_file", {{"extensions", {"srt", "mp4"}}}, invalid_error("That file type isn't supported.")},
      {"pick_text_file", {{"extensions", {"."}}}, invalid_error("That file type isn't supported.")},
      {"save_text_file", save(".txt", "x"), invalid_error("That file type isn't supported.")},
      {"save_text_file", save("mp4", "x"), invalid_error("That file type isn't supported.")},
      {"save_text_file", save("", "x"), invalid_error("That file type isn't supported.")},
      {"save_text_file", save("txt", std::string(8 * kMiB + 1, 'a')), invalid_error("That is too much text to save.")},
  };
  // The arguments are cut to 80 characters in the failure message because one case carries over 8
  // MiB of text.
  for (const auto& c : cases)
    EXPECT_EQ(h.call(c.command, c.args).wire_json(), c.reply) << dump_json(c.args).substr(0, 80);
  // The requests are judged before a dialog opens, so nobody picks a file only to be refused
  // afterwards.
  EXPECT_EQ(h.shell.dialogs_shown(), Json::array());
  // Exactly the limit is accepted.
  EXPECT_EQ(h.call("save_text_file", save("txt", std::string(8 * kMiB, 'a'))).wire_json(), Json());
  // Only the accepted call got as far as a dialog. Its null reply is the cancel of an empty queue,
  // not a refusal.
  EXPECT_EQ(h.shell.dialogs_shown().size(), 1u);
}

TEST(DialogCommands, SaveTextFileProposesACleanName) {
  Harness h;
  // Forbidden characters are removed, not replaced, and that happens before the cut to 80
  // characters: "ø|" repeated 100 times leaves 100 "ø" and then 80, where cutting first would
  // leave 40. A name with nothing left still gets its extension, giving ".srt".
  const struct {
    std::string name;
    const char* ext;
    std::string file_name;
  } cases[] = {
      {"a/b:c?", "srt", "abc.srt"},
      {"/\\:*?\"<>|", "srt", ".srt"},
      {repeat("x", 100), "txt", repeat("x", 80) + ".txt"},
      {repeat("ø|", 100), "csv", repeat("ø", 80) + ".csv"},
      {"Interview chapters", "TXT", "Interview chapters.txt"},
  };
  for (const auto& c : cases) {
    h.call("save_text_file", Json{{"defaultName", c.name}, {"extension", c.ext}, {"text", ""}});
    EXPECT_EQ(h.shell.dialogs_shown().back()["fileName"], c.file_name) << c.name;
  }
}

TEST(DialogCommands, SaveTextFileOpensInTheGivenFolderElseDocuments) {
  Harness h;
  // With no answer queued the call is a cancel and writes nothing, but the recorded dialog still
  // tells where it would have opened.
  const auto start = [&](const Json& directory) {
    h.call("save_text_file", Json{{"defaultName", "a"}, {"extension", "srt"}, {"text", ""}, {"directory", directory}});
    return h.shell.dialogs_shown().back()["startFolder"];
  };
  const auto given = h.home.path() / "given";
  fs::create_directories(given);
  write_text(h.home.path() / "file.txt", "x");
  EXPECT_EQ(start(nullptr), Json());  // no Documents folder yet
  // Must come after the check above, which needs Documents to be absent.
  fs::create_directories(h.home.path() / "Documents");
  const std::string documents = (h.home.path() / "Documents").string();
  EXPECT_EQ(start(given.string()), given.string());
  // No folder, a relative one, a missing one and a plain file are all passed over for Documents
  // without an error.
  for (const Json& d : {Json(), Json("given"), Json((h.home.path() / "missing").string()),
                        Json((h.home.path() / "file.txt").string())}) {
    EXPECT_EQ(start(d), documents) << dump_json(d);
  }
}

TEST(DialogCommands, SaveTextFileWritesTheChosenFileWithItsTypeAndGrantsIt) {
  Harness h;
  const auto dir = h.home.path() / "out";
  write_text(dir / "notes.txt", "old");
  // A folder that already bears the name of a file to be saved, for the failing write further
  // down.
  fs::create_directories(dir / "taken.txt");
  fs::create_directory_symlink(dir, h.home.path() / "via");
  // An extension that matches in any case is kept as typed, so notes.TXT stays. A different one is
  // replaced, not added to: notes.srt becomes notes.txt. A missing one is added, a link in the
  // path is resolved in the reply, and the missing folder "new" is created.
  const struct {
    fs::path chosen;
    fs::path written;
  } cases[] = {
      {dir / "notes.TXT", dir / "notes.TXT"},
      {dir / "notes.srt", dir / "notes.txt"},  // replaces the existing file under the corrected name
      {dir / "draft", dir / "draft.txt"},
      {h.home.path() / "via" / "linked.Txt", dir / "linked.Txt"},
      {dir / "new" / "deeper.txt", dir / "new" / "deeper.txt"},
  };
  for (const auto& c : cases) {
    answer(h, {c.chosen.string()});
    // The text names the chosen file, so the content on disk tells which case wrote it. The last
    // check of this test relies on that.
    const std::string text = "Chapters of " + c.chosen.filename().string() + " é\n";
    const Reply r = h.call("save_text_file", Json{{"defaultName", "x"}, {"extension", "txt"}, {"text", text}});
    EXPECT_EQ(r.wire_json(), c.written.string()) << c.chosen;
    EXPECT_EQ(read_text(c.written), text) << c.chosen;
    EXPECT_TRUE(h.state->scope.check_read_path(c.written.string()).ok()) << c.chosen;
  }
  EXPECT_FALSE(fs::exists(dir / "notes.srt"));
  // No temporary file may stay beside the saved ones. The walk covers dir itself and not the
  // folders below it.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  }

  answer(h, {(dir / "taken.txt").string()});
  EXPECT_EQ(h.call("save_text_file", Json{{"defaultName", "x"}, {"extension", "txt"}, {"text", "t"}}).wire_json(),
            io_error("is a directory"));
  // A relative answer counts as no choice, so the reply is null and nothing is saved.
  answer(h, {"notes.txt"});
  EXPECT_EQ(h.call("save_text_file", Json{{"defaultName", "x"}, {"extension", "txt"}, {"text", "t"}}).wire_json(),
            Json());
  // Still the text of the second case: neither the failed write nor the relative answer touched
  // the file. notes.TXT from the first case is a separate file, as names here differ by case.
  EXPECT_EQ(read_text(dir / "notes.txt"), "Chapters of notes.srt é\n");
}

namespace {

// A desktop whose dialog step breaks down.
struct BrokenDialogShell : HeadlessShell {
  using HeadlessShell::HeadlessShell;
  // Throws where a shell would normally return an error, so the command has to turn an exception
  // into a reply.
  Result<DialogOutcome> run_file_dialog(const FileDialogRequest&) override {
    throw std::runtime_error("the dialog went away");
  }
};

}  // namespace

TEST(DialogCommands, ABrokenDialogStepFailsAsInterrupted) {
  fennlow::test::TempHome home;
  boost::asio::io_context main_loop;
  Runtime runtime;
  BrokenDialogShell shell(main_loop);
  StateRegistry states;
  CommandContext ctx{shell, runtime, states};
  Dispatcher dispatcher(ctx);
  register_commands(dispatcher);
  ASSERT_TRUE(app_setup(shell, ctx, {"fennlow"}).ok());
  fennlow::test::wait_for_start_up_work(states);
  for (const auto& c : kEveryCommand) {
    // The callback shares ownership of the promise, so it stays valid however late or on whichever
    // thread the reply comes. It can be set once only, so a second reply would throw.
    auto promise = std::make_shared<std::promise<Reply>>();
    Invocation inv;
    inv.command = c.command;
    inv.body = c.args;
    inv.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
    ASSERT_TRUE(dispatcher.invoke_handler(inv));
    // get blocks until the reply arrives, so a command that lost it would hang the test here. The
    // page is told "interrupted"; the exception's own text does not reach it.
    EXPECT_EQ(promise->get_future().get().wire_json(), io_error("interrupted")) << c.command;
  }
}
