/*
 * Exercises the library commands that take a list of ids: granting files for use, drawing
 * thumbnails and reading details. Tests that need a source fill a temporary folder, register it,
 * wait for its first scan and then compare the answer with the ids by position. Some run real
 * ffmpeg and ffprobe; others run fakes steered by environment variables, which hang, wait or fail
 * on demand and so show when a run is started, stopped or spared. Two tests go below the commands,
 * to the ffmpeg arguments and to the function that makes a thumbnail.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/sidecar.h"
#include "library/thumbs.h"
#include "tests/library_support.h"
#include "tests/logged_sidecars.h"
#include "tests/media_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// Starts from an array, so that an empty list becomes [] and not null.
Json ids_json(const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

// The same id n times over is enough for the limits, which count entries and not different files.
std::vector<std::string> many(size_t n) { return std::vector<std::string>(n, "/x.mp4"); }

}  // namespace

TEST(LibraryUse, GrantsOnlyFilesInsideTheSource) {
  LibraryHarness h;
  TempDir tree, outside;
  for (const char* f : {"in.mp4", "sub/b.png", "notes.txt", ".hidden.mp4", "Temp/t.mp4", "gone.mp4"}) {
    write_bytes(tree / f);
  }
  write_bytes(outside / "out.mp4");
  fs::create_symlink(outside / "out.mp4", tree / "escape.mp4");
  add_source(h, "folder-u", tree.path());
  // The three are in.mp4, sub/b.png and gone.mp4. The text file, the hidden file, the one under
  // Temp and the link to the outside are not listed.
  ASSERT_EQ(wait_complete(h, "folder-u")["total"], 3);
  // Removed only after the scan, so the file was in the index once. Being listed then must not be
  // enough to get it granted now.
  fs::remove(tree / "gone.mp4");

  // The two files to be granted must stay last, because the loop below expects a refusal for all
  // but the last two. "sub/../in.mp4" leads to a file that is granted under its plain path, yet
  // this spelling is refused.
  const std::vector<std::string> ids = {(outside / "out.mp4").string(),
                                        (tree / "escape.mp4").string(),
                                        (tree / "sub").string(),
                                        (tree / "notes.txt").string(),
                                        (tree / ".hidden.mp4").string(),
                                        (tree / "Temp" / "t.mp4").string(),
                                        (tree / "gone.mp4").string(),
                                        "relative.mp4",
                                        (tree / "sub" / ".." / "in.mp4").string(),
                                        (tree / "in.mp4").string(),
                                        (tree / "sub" / "b.png").string()};
  Reply r = h.call("library_use", Json{{"sourceId", "folder-u"}, {"ids", ids_json(ids)}});
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  const Json refused{{"code", "path_not_allowed"}, {"message", "Fennlow can't open that file."}};
  ASSERT_EQ(r.value.size(), ids.size());
  // With 11 ids this covers 0 to 8. Each refusal sits in its own entry, so bad ids neither fail
  // the call nor shift the good ones at 9 and 10.
  for (size_t i = 0; i + 2 < ids.size(); ++i)
    EXPECT_EQ(r.value[i], (Json{{"id", ids[i]}, {"error", refused}})) << ids[i];
  EXPECT_EQ(r.value[9], (Json{{"id", ids[9]}, {"path", ids[9]}}));
  EXPECT_EQ(r.value[10], (Json{{"id", ids[10]}, {"path", ids[10]}}));
  // Granted for reading from now on; the file outside is not.
  EXPECT_TRUE(h.state->scope.check_read_path(ids[9]).ok());
  EXPECT_FALSE(h.state->scope.check_read_path((outside / "out.mp4").string()).ok());
}

TEST(LibraryUse, LimitsUnknownSourcesAndPhotos) {
  LibraryHarness h;
  const Json too_many{{"code", "invalid"}, {"message", "That's too many at once."}};
  struct Case {
    const char* command;
    size_t limit;
  };
  // One id over the limit is refused for the count. Exactly the limit gets past that check and
  // fails on the unknown source instead, which shows that 200 and 100 themselves are still
  // accepted.
  for (const Case& c : {Case{"library_use", 200}, Case{"library_thumbnails", 200}, Case{"library_details", 100}}) {
    Json body{{"sourceId", "photos"}, {"ids", ids_json(many(c.limit + 1))}, {"height", 100}};
    EXPECT_EQ(h.call(c.command, body).wire_json(), too_many) << c.command;
    body["ids"] = ids_json(many(c.limit));
    body["sourceId"] = "nowhere";
    EXPECT_EQ(error_code_of(h.call(c.command, body)), "not_found") << c.command;
  }
  // The command itself succeeds here; the reason is given once for each id.
  Reply r = h.call("library_use", Json{{"sourceId", "photos"}, {"ids", {"p1", "p2", "p3"}}, {"liveVideo", nullptr}});
  ASSERT_EQ(r.value.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.value[i], (Json{{"id", "p" + std::to_string(i + 1)},
                                {"error", {{"code", "invalid"}, {"message", "Photos is only on a Mac."}}}}));
  }
  // The refusal comes without any progress event and leaves no job behind.
  EXPECT_TRUE(h.shell.taken("library-use-progress").empty());
  EXPECT_EQ(h.state->jobs.size(), 0u);
  EXPECT_EQ(h.call("library_use", Json{{"sourceId", "photos"}, {"ids", Json::array()}}).value, Json::array());
  // For photos the answer is an empty list, not one null per id as for files of a folder that have
  // no picture.
  EXPECT_EQ(h.call("library_thumbnails", Json{{"sourceId", "photos"}, {"ids", {"a"}}, {"height", 90}}).value,
            Json::array());
  // Asked twice, so that a request for access is seen not to change the later answers.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(h.call("photos_access").value, "unsupported");
    EXPECT_EQ(h.call("photos_request").value, "unsupported");
  }
  EXPECT_EQ(h.call("photos_albums").value, Json::array());
}

TEST(LibraryThumbnails, DrawnOnceAndFoundAgain) {
  UseSidecars real(real_sidecars());
  LibraryHarness h;
  TempDir tree;
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-pix_fmt", "yuv420p",
                          (tree / "long.mp4").string()}));
  // At 0.4 seconds this clip has no frame at the one second mark where a video's picture is
  // usually taken.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.4", "-pix_fmt", "yuv420p",
                          (tree / "short.mp4").string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=200x100", "-frames:v", "1", (tree / "pic.png").string()}));
  // A hundred letters under a video's name. The scan still lists the file, hence the total of 4,
  // and only drawing it fails.
  write_bytes(tree / "broken.mp4", 100);
  add_source(h, "folder-t", tree.path());
  ASSERT_EQ(wait_complete(h, "folder-t")["total"], 4);

  // The ids that give no picture stand between and after good ones, so an answer that skipped them
  // would put the others in the wrong place.
  const std::vector<std::string> ids = {(tree / "long.mp4").string(), (tree / "short.mp4").string(), "/not/there.mp4",
                                        (tree / "pic.png").string(), (tree / "broken.mp4").string()};
  Reply r = h.call("library_thumbnails", Json{{"sourceId", "folder-t"}, {"ids", ids_json(ids)}, {"height", 10}});
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  ASSERT_EQ(r.value.size(), 5u);
  EXPECT_TRUE(r.value[0].is_string());
  EXPECT_TRUE(r.value[1].is_string());  // under a second: the first frame
  EXPECT_TRUE(r.value[2].is_null());
  EXPECT_TRUE(r.value[3].is_string());
  EXPECT_TRUE(r.value[4].is_null());
  const fs::path long_thumb = r.value[0].get<std::string>();
  EXPECT_EQ(long_thumb.parent_path(), h.state->cache_dir / "library-thumbs");
  // The key is worked out again from the indexed item's size and time and from height 48, not the
  // 10 that was asked for. A changed file or another height therefore gets another name.
  const auto item = get_item(*h.states.get<MediaLibrary>()->sources.at("folder-t"), ids[0]);
  EXPECT_EQ(long_thumb.stem().string(), library_thumb_key(ids[0], item->size.value_or(0), item->modified, 48));
  // Height 10 counts as 48: the picture is 48 pixels high.
  const std::string probe =
      run_sidecar("ffprobe", {"-v", "error", "-show_entries", "stream=height", "-of", "csv=p=0", long_thumb.string()})
          .value();
  EXPECT_EQ(probe.substr(0, 2), "48");
  // The query lists what was recorded, and nothing is left half-written.
  const Json page = query(h, "folder-t", Json{{"search", "long"}});
  EXPECT_EQ(page["items"][0]["thumbnail"], long_thumb.string());
  // Finished pictures are named by their 64-character key and end in .jpg. A leftover working file
  // would show by its ending or its length.
  for (const auto& e : fs::directory_iterator(h.state->cache_dir / "library-thumbs")) {
    EXPECT_EQ(e.path().extension(), ".jpg");
    EXPECT_EQ(e.path().stem().string().size(), 64u) << e.path();
  }

  // Asked again: the same file, without running ffmpeg.
  {
    TempDir logs;
    UseSidecars fake(fake_sidecars());
    // If ffmpeg were run after all, it would fail and the answer would be null; the missing log
    // shows that it was not even started. The request says 48 where the first said 10, and both
    // lead to the same file.
    ScopedEnv fail("FAKE_FFMPEG_MODE", "fail");
    ScopedEnv log("FAKE_FFMPEG_LOG", (logs / "runs").string());
    Reply again = h.call("library_thumbnails", Json{{"sourceId", "folder-t"}, {"ids", {ids[0]}}, {"height", 48}});
    EXPECT_EQ(again.value, Json::array({long_thumb.string()}));
    EXPECT_FALSE(fs::exists(logs / "runs"));
  }
}

// Counting from start_t takes the time from the first picture and not from the container's zero.
// min(180,ih) never enlarges a low picture, and -2 keeps the proportions with an even width: 320
// by 240 becomes 240 by 180. A time of 0 leaves the select filter out, so the first frame is
// taken.
TEST(LibraryThumbnails, Arguments) {
  // The input is read with the guards of every user file: no picture far beyond any screen is decoded.
  EXPECT_EQ(
      library_thumb_args("/in.mp4", "/out.jpg", 1.0, 180),
      with_guard({"-v", "error", "-y", kGuard, "-i", "/in.mp4", "-frames:v", "1", "-vf",
                  "select='gte(t-start_t,1.00)',scale=-2:'min(180,ih)':flags=bilinear", "-q:v", "6", "/out.jpg"}));
  EXPECT_EQ(library_thumb_args("/in.mp4", "/out.jpg", 0.0, 720),
            with_guard({"-v", "error", "-y", kGuard, "-i", "/in.mp4", "-frames:v", "1", "-vf",
                        "scale=-2:'min(720,ih)':flags=bilinear", "-q:v", "6", "/out.jpg"}));
}

TEST(LibraryThumbnails, AHugePictureIsNotDecoded) {
  UseSidecars real(real_sidecars());
  LibraryHarness h;
  TempDir tree;
  write_huge_png(tree / "huge.png");
  add_source(h, "folder-h", tree.path());
  ASSERT_EQ(wait_complete(h, "folder-h")["total"], 1);
  const auto start = std::chrono::steady_clock::now();
  Reply r = h.call("library_thumbnails",
                   Json{{"sourceId", "folder-h"}, {"ids", {(tree / "huge.png").string()}}, {"height", 180}});
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  // A picture that is too large gives null in its place, like any file that cannot be drawn, and
  // not an error for the call.
  EXPECT_EQ(r.value, Json::array({nullptr}));
  // The time is checked too, since a null that came only after a long decode would look the same.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Runs end when the page goes away, and each has the time one picture may take.
TEST(LibraryThumbnails, RunsEndWhenTheCallerGoesOrTheirTimeIsUp) {
  TempDir logs;
  // The fake and its settings are declared before the harness. They are undone in reverse order,
  // so they still hold while the harness shuts down.
  UseSidecars fake(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "hang");
  ScopedEnv pidfile("FAKE_FFMPEG_PIDFILE", (logs / "pid").string());
  ScopedEnv log("FAKE_FFMPEG_LOG", (logs / "runs").string());
  LibraryHarness h;
  TempDir tree;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    write_bytes(tree / ("v" + std::to_string(i) + ".mp4"), 10 + i);
    ids.push_back((tree / ("v" + std::to_string(i) + ".mp4")).string());
  }
  add_source(h, "folder-g", tree.path());
  ASSERT_EQ(wait_complete(h, "folder-g")["total"], 8);

  std::shared_ptr<CancelSignal> gone;
  auto answer = h.start_watched("library_thumbnails",
                                Json{{"sourceId", "folder-g"}, {"ids", ids_json(ids)}, {"height", 180}}, gone);
  pid_t child = 0;
  // Cancelling before a run has started would not show that a running one is stopped, so the test
  // first waits for the fake to write its process id.
  ASSERT_TRUE(wait_until([&] { return (child = read_pid(logs / "pid")) != 0; }, std::chrono::seconds(30)));
  gone->cancel();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The call still answers in full, with eight nulls and no error.
  EXPECT_EQ(answer.get().value, Json(std::vector<Json>(8, nullptr)));
  // The process itself must be gone, not just no longer waited for.
  EXPECT_TRUE(process_is_dead(child));
  // At most the runs already going when the caller went: none of the rest started, none ran twice.
  const auto runs = read_text(logs / "runs");
  // The fake logs one line per run, so the line count is the number of runs.
  EXPECT_LE(std::count(runs.begin(), runs.end(), '\n'), 4) << runs;

  // Nobody goes, but a run that hangs is stopped at its limit (shortened here a hundredfold).
  set_media_time_scale(0.01);
  const auto start = std::chrono::steady_clock::now();
  Reply timed = h.call("library_thumbnails", Json{{"sourceId", "folder-g"}, {"ids", {ids[0]}}, {"height", 180}});
  // Put back before the checks, so that neither they nor later tests run with the short limits.
  set_media_time_scale(1.0);
  EXPECT_EQ(timed.value, Json::array({nullptr}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(process_is_dead(read_pid(logs / "pid")));
}

// One file that takes long does not hold back the others' pictures: each is
// sent the moment it is made, the answer comes once all are in.
TEST(LibraryThumbnails, EachIsSentAsItIsMadeWhileASlowOneRuns) {
  TempDir logs;
  UseSidecars fake(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "frames");
  ScopedEnv hold("FAKE_FFMPEG_HOLD_ON", "slow.mp4");
  // The fake holds the run for slow.mp4 until this file exists. The test thus decides when the
  // slow one ends and needs no guessed delay.
  ScopedEnv release("FAKE_FFMPEG_RELEASE", (logs / "release").string());
  // The held run must outlast the others on a loaded machine, not its limit.
  set_media_time_scale(20);
  // A shared_ptr calls its deleter even for a null pointer. This one is a guard that puts the time
  // scale back however the test ends, also after a failed ASSERT.
  const std::shared_ptr<void> restore(nullptr, [](void*) { set_media_time_scale(1.0); });
  LibraryHarness h;
  // However the test ends, the held run is let go before the harness waits for it.
  const std::shared_ptr<void> let_go(nullptr, [&](void*) { write_bytes(logs / "release"); });
  TempDir tree;
  // The slow file comes first, so it has index 0. The loop starts at 1, which gives v1 to v23 the
  // indexes 1 to 23.
  std::vector<std::string> ids = {(tree / "slow.mp4").string()};
  write_bytes(tree / "slow.mp4", 10);
  for (int i = 1; i < 24; ++i) {
    write_bytes(tree / ("v" + std::to_string(i) + ".mp4"), 10 + i);
    ids.push_back((tree / ("v" + std::to_string(i) + ".mp4")).string());
  }
  add_source(h, "folder-s", tree.path());
  ASSERT_EQ(wait_complete(h, "folder-s")["total"], 24);

  std::shared_ptr<CancelSignal> gone;
  auto answer = h.start_watched(
      "library_thumbnails",
      Json{{"sourceId", "folder-s"}, {"ids", ids_json(ids)}, {"height", 180}, {"batch", "thumbs-1"}}, gone);
  // The page's batch: every other picture arrives while the slow one still runs.
  ASSERT_TRUE(wait_until([&] { return h.shell.taken("library-thumbnail").size() >= 23; }, std::chrono::seconds(120)));
  // taken() does not empty what it returns. The later call gives these 23 events again, with the
  // slow one added.
  const auto early = h.shell.taken("library-thumbnail");
  ASSERT_EQ(early.size(), 23u);
  // Waiting for zero seconds only asks whether the answer is there already.
  EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the answer waits for the slow one";
  // Collects the indexes, because 23 events alone could hide one that was sent twice and one that
  // was missing.
  std::set<size_t> seen;
  for (const Json& e : early) {
    EXPECT_EQ(e["batch"], "thumbs-1");
    const size_t i = e["index"].get<size_t>();
    EXPECT_NE(i, 0u) << "the slow one is still running";
    EXPECT_TRUE(e["thumbnail"].is_string()) << dump_json(e);
    seen.insert(i);
  }
  EXPECT_EQ(seen.size(), 23u);

  write_bytes(logs / "release");
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Reply r = answer.get();
  ASSERT_EQ(r.value.size(), 24u);
  EXPECT_TRUE(r.value[0].is_string());
  const auto all = h.shell.taken("library-thumbnail");
  ASSERT_EQ(all.size(), 24u);
  // The slow picture is first in the answer but last among the events: events follow the order of
  // finishing, the answer follows the order of the ids.
  EXPECT_EQ(all.back()["index"], 0);
  // An event's index is the position in the list of ids, so both ways must name the same picture.
  for (const Json& e : all) EXPECT_EQ(e["thumbnail"], r.value[e["index"].get<size_t>()]);

  // Without a batch id nothing is sent.
  h.call("library_thumbnails", Json{{"sourceId", "folder-s"}, {"ids", {ids[1]}}, {"height", 180}});
  EXPECT_EQ(h.shell.taken("library-thumbnail").size(), 24u);
}

TEST(LibraryDetails, ProbedOnceAndStored) {
  UseSidecars real(real_sidecars());
  LibraryHarness h;
  TempDir tree;
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-pix_fmt", "yuv420p",
                          (tree / "clip.mp4").string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=200x100", "-frames:v", "1", (tree / "pic.png").string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=duration=3", "-ar", "44100", (tree / "tone.wav").string()}));
  write_bytes(tree / "broken.mp4", 100);
  add_source(h, "folder-d", tree.path());
  ASSERT_EQ(wait_complete(h, "folder-d")["total"], 4);
  const std::vector<std::string> ids = {(tree / "pic.png").string(), (tree / "clip.mp4").string(),
                                        (tree / "tone.wav").string()};
  const Json body{{"sourceId", "folder-d"}, {"ids", ids_json(ids)}};
  Reply r = h.call("library_details", body);
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0], (Json{{"id", ids[0]}, {"width", 200}, {"height", 100}}));
  EXPECT_EQ(r.value[1]["id"], ids[1]);
  EXPECT_NEAR(r.value[1]["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(r.value[1]["width"], 320);
  EXPECT_EQ(r.value[1]["height"], 240);
  EXPECT_EQ(r.value[2]["id"], ids[2]);
  EXPECT_NEAR(r.value[2]["duration"].get<double>(), 3.0, 0.05);
  // Just the id and the duration: a sound file has no width or height, and they are left out, not
  // sent as 0.
  EXPECT_EQ(r.value[2].size(), 2u);

  // The second answer comes from the index (even with ffprobe failing) and
  // the stored rows hold the details.
  {
    UseSidecars fake(fake_sidecars());
    // If ffprobe ran again it would return text that is no JSON, and the answer could not equal
    // the first one.
    ScopedEnv fail("FAKE_FFPROBE_JSON", "not json");
    EXPECT_EQ(h.call("library_details", body).value, r.value);
  }
  // Opens the database file separately, so the rows come from the disk and not from what the
  // running library holds in memory.
  auto rows =
      LibraryDb::open(h.state->cache_dir / "library.sqlite").value()->load_source("folder-d", tree.path().string());
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) {
    if (row.name == "clip.mp4") {
      EXPECT_EQ(row.width, 320u);
    }
    if (row.name == "broken.mp4") {
      // This file was scanned but its details were never asked for. The scan alone stores a row
      // without them.
      EXPECT_FALSE(row.width || row.duration);
    }
  }
}

// Every id gets its entry in its place: the ones that cannot be read say why,
// between the ones that could.
TEST(LibraryDetails, SaysWhichFilesFailedAndWhy) {
  UseSidecars real(real_sidecars());
  LibraryHarness h;
  TempDir tree;
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=size=200x100", "-frames:v", "1", (tree / "pic.png").string()}));
  write_bytes(tree / "broken.mp4", 100);
  write_bytes(tree / "gone.mp4", 100);
  add_source(h, "folder-f", tree.path());
  ASSERT_EQ(wait_complete(h, "folder-f")["total"], 3);
  // The index has seen this file, but it is gone when the details are asked for. It is refused
  // with the same words as a path outside the source.
  fs::remove(tree / "gone.mp4");

  const Json refused{{"code", "path_not_allowed"}, {"message", "Fennlow can't open that file."}};
  struct Case {
    std::string id;
    Json expected;  // the whole entry; null: an error entry whose code is not path_not_allowed
  };
  // pic.png is asked for twice and must be answered twice, the second time after the failures,
  // which shows that they don't end the work on the list.
  const std::vector<Case> cases = {
      {(tree / "pic.png").string(), Json{{"id", (tree / "pic.png").string()}, {"width", 200}, {"height", 100}}},
      {"/elsewhere.mp4", Json{{"id", "/elsewhere.mp4"}, {"error", refused}}},
      {(tree / "broken.mp4").string(), nullptr},
      {(tree / "gone.mp4").string(), Json{{"id", (tree / "gone.mp4").string()}, {"error", refused}}},
      {(tree / "pic.png").string(), Json{{"id", (tree / "pic.png").string()}, {"width", 200}, {"height", 100}}},
  };
  Json ids = Json::array();
  for (const auto& c : cases) ids.push_back(c.id);
  Reply r = h.call("library_details", Json{{"sourceId", "folder-f"}, {"ids", ids}});
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  ASSERT_EQ(r.value.size(), cases.size()) << dump_json(r.value);
  for (size_t i = 0; i < cases.size(); ++i) {
    // A null expectation marks the file that is allowed but cannot be read. The wording of its
    // error is left open; only its code must differ from a refusal and its message must not be
    // empty.
    if (!cases[i].expected.is_null()) {
      EXPECT_EQ(r.value[i], cases[i].expected) << i;
      continue;
    }
    // A file ffprobe cannot read: its sentence, and nothing stored.
    EXPECT_EQ(r.value[i]["id"], cases[i].id);
    ASSERT_TRUE(r.value[i].contains("error")) << dump_json(r.value[i]);
    EXPECT_NE(r.value[i]["error"]["code"], "path_not_allowed");
    EXPECT_FALSE(r.value[i]["error"]["message"].get<std::string>().empty());
    EXPECT_FALSE(r.value[i].contains("duration") || r.value[i].contains("width"));
  }
}

// A video's thumbnail is its frame at 1 s of media time (from the first picture), whatever
// time its container starts at or its sound starts first; one of an earlier generation is
// neither answered nor kept.
TEST(LibraryThumbnails, AVideosThumbnailIsItsFrameAtOneSecondOfMediaTime) {
  UseSidecars real(real_sidecars());
  TempDir cache, media, scratch;
  LibraryMediaTools tools;
  // Passes the watch on to the real ffmpeg and turns the result into a plain status, since only
  // success or failure matters here and the picture is read from its file.
  tools.run_ffmpeg = [](const std::vector<std::string>& args, const RunWatch& watch) -> Status {
    auto run = run_sidecar("ffmpeg", args, watch);
    if (!run.ok()) return run.error();
    return ok_status();
  };
  // Gathers the kinds that are off, with the distance found, so that the last check shows them
  // side by side. An entry ending in 24 means the picture was taken one frame early.
  std::string wrong;
  for (const auto& kind : coded_kinds()) {
    SCOPED_TRACE(kind);
    const fs::path file = media / (kind + "." + coded_kind_extension(kind));
    ASSERT_TRUE(make_coded_kind(kind, file));
    // Its first picture, and the one the thumbnail should show 25 frames later.
    const fs::path first = scratch / (kind + ".first.jpg");
    ASSERT_TRUE(make_media({"-i", file.string(), "-frames:v", "1", "-update", "1", first.string()}));
    // Each test picture carries its frame number, which is read back here. Kinds need not begin at
    // 0, so the expected frame is counted from this one.
    const int first_frame = read_frame_codes({fs::path(first)}, scratch.path())[0];
    ASSERT_GE(first_frame, 0);

    // Same path, size, time and height as in the call below; only the generation, the last
    // argument, differs. The file is therefore what an earlier generation would have left for this
    // very video.
    const fs::path old = library_thumb_path(cache.path(), library_thumb_key(file.native(), 1, 1, 90, 1));
    fs::create_directories(old.parent_path());
    write_text(old, "taken at the container's time");
    auto thumb = make_library_thumbs(tools, cache.path(), file, 1, 1, ItemKind::Video, 90);
    // The call can succeed and still have no picture, so both are checked before the path is used.
    ASSERT_TRUE(thumb.ok() && thumb.value()) << (thumb.ok() ? "none" : user_message(thumb.error()));
    EXPECT_NE(*thumb.value(), old);
    // Making the new picture also removes the old one, which would otherwise stay in the cache
    // under a name no longer asked for.
    EXPECT_FALSE(fs::exists(old));
    const int shown = read_frame_codes({fs::path(*thumb.value())}, scratch.path())[0];
    // One second is 25 frames here: a video whose first picture is number 3 must show number 28.
    EXPECT_EQ(shown, first_frame + 25);
    if (shown != first_frame + 25) wrong += " " + kind + ": " + std::to_string(shown - first_frame);
  }
  EXPECT_EQ(wrong, "");
}
