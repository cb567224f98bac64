/*
 * Drives the import_media and probe_media commands from start to finish, along with the helpers
 * beneath them: the probe limit, the cleaning of batch ids and TaskWindow. An import answers with
 * one result per path in input order, sends a media-probed event for each path as it finishes, and
 * sends media-poster events later for files that have a picture. probe_media gives the same
 * results without events. Some tests make real media with ffmpeg, while others use fake sidecars
 * steered by environment variables and small files beside the media, which lets them fix the order
 * and overlap of probes. The shell records events and keeps them, so counts grow over the length
 * of a test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "media/import.h"
#include "media/probe.h"
#include "media/probe_cache.h"
#include "media/task_window.h"
#include "tests/harness.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::make_media;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;
using fennlow::test::write_text;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The program's start-up with a recording shell.
struct ImportHarness : fennlow::test::BasicHarness<fennlow::test::EventRecorder> {
  // Keys in extra are added to the usual arguments or replace them. The batch stays "b-1" unless a
  // test overrides it, and the expected event texts rely on that.
  Reply import(const std::vector<std::string>& paths, Json extra = Json::object()) {
    Json args{{"batch", "b-1"}, {"paths", paths}};
    args.update(extra);
    return call("import_media", args);
  }
  // Test media lives under the cache folder because the commands accept paths there; a file in a
  // separate temporary folder is refused as path_not_allowed.
  fs::path media(const std::string& name) const { return state->cache_dir / name; }
};

// Describes one sound stream and no picture, so files probed with it lead to no poster.
const char* kSoundJson =
    R"({"streams":[{"codec_type":"audio","codec_name":"aac","channels":2}],"format":{"format_name":"aac","duration":"1"}})";

// The most "start" lines that were not yet followed by as many "end" lines.
size_t most_at_once(const fs::path& runs) {
  // The lines start, start, end, start, end, end give 2: the count goes 1, 2, 1, 2, 1, 0. Each end
  // needs an earlier start, since the count is unsigned.
  std::ifstream in(runs);
  size_t now = 0, most = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "start") most = std::max(most, ++now);
    if (line == "end") --now;
  }
  return most;
}

std::vector<std::string> strings(size_t n, const std::string& text) { return std::vector<std::string>(n, text); }

}  // namespace

TEST(Import, ProbeConcurrencyFollowsTheProcessorCount) {
  // One probe per processor, held between 2 and 8. A count of 0, which the standard library gives
  // when it can't tell, is treated as 4.
  for (auto [processors, probes] : {std::pair{0u, 4u}, {1u, 2u}, {2u, 2u}, {5u, 5u}, {8u, 8u}, {64u, 8u}}) {
    EXPECT_EQ(import_probe_concurrency(processors), probes) << processors;
  }
}

TEST(Import, BatchIdKeepsLettersDigitsAndHyphens) {
  const std::string long_id(70, 'a');
  // Letters outside ASCII vanish byte by byte, so the accented letter and the tick leave
  // "imprt--1". The limit of 64 counts the characters kept, not those read: in the last case the
  // dots drop out first, 63 x's and the y fill the id, and the z is cut.
  const std::pair<std::string, std::string> cases[] = {
      {"batch-7-XYZ", "batch-7-XYZ"},
      {"a b/c.d_e\\f", "abcdef"},
      {"imp\xc3\xa9rt-\xe2\x9c\x93-1", "imprt--1"},
      {"", ""},
      {"./ ", ""},
      {long_id, std::string(64, 'a')},
      {"." + std::string(63, 'x') + "..yz", std::string(63, 'x') + "y"},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(clean_batch_id(text), id) << text;

  ImportHarness h;
  // The relative path is refused, but the call still succeeds and sends an event, which is enough
  // to see the cleaned id.
  ASSERT_EQ(h.call("import_media", Json{{"batch", "new batch/1.2"}, {"paths", Json::array({"relative"})}}).kind,
            Reply::Kind::Value);
  EXPECT_EQ(h.shell.taken("media-probed").at(0)["batch"], "newbatch12");
}

TEST(Import, EmptyAndOverlongLists) {
  ImportHarness h;
  Reply empty = h.import({});
  EXPECT_EQ(dump_json(empty.value), "[]");
  EXPECT_EQ(dump_json(h.call("probe_media", Json{{"paths", Json::array()}}).value), "[]");

  for (const char* command : {"import_media", "probe_media"}) {
    // 501 is one past the limit, and the call is refused as a whole, not cut down to the first
    // 500.
    Reply refused = h.call(command, Json{{"batch", "b"}, {"paths", strings(501, "relative")}});
    EXPECT_EQ(refused.error, AppError::invalid("That's too many files at once.")) << command;
    EXPECT_EQ(user_message(refused.error), "That's too many files at once.");
  }
  // Gives an event sent late, from another thread, time to show up before the list is found empty.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(h.shell.taken("media-probed").empty()) << "no event before or after a refusal";

  // 500 are taken; paths the scope refuses fail one by one, each with its own event.
  Reply most = h.import(strings(500, "relative"));
  ASSERT_EQ(most.value.size(), 500u);
  EXPECT_EQ(h.shell.taken("media-probed").size(), 500u);
  EXPECT_EQ(h.call("probe_media", Json{{"paths", strings(500, "relative")}}).value.size(), 500u);
  // The recorder still holds the 500 events of the import, so an unchanged count means that
  // nothing was added.
  EXPECT_EQ(h.shell.taken("media-probed").size(), 500u) << "probe_media sends no events";
}

TEST(Import, RealFilesTheirEventsAndPosters) {
  TempDir outside;
  UseSidecars use(fennlow::test::real_sidecars());
  ImportHarness h;
  const fs::path clip = h.media("clip.mp4");
  const fs::path song = h.media("song.mp3");
  const fs::path tone = h.media("tone.wav");
  // The size, length and rate given here come back in the expected answer: 64 by 36, 1.0 seconds
  // and 10/1 frames per second, with no sound.
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:d=1:r=10", "-pix_fmt", "yuv420p", clip.string()}));
  // The red square is stored as an attached picture, the way cover art is. The song must therefore
  // count as audio without a width and still get a poster.
  ASSERT_TRUE(make_media({"-f",
                          "lavfi",
                          "-i",
                          "sine=d=0.3",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=c=red:s=32x32:d=0.1",
                          "-map",
                          "0",
                          "-map",
                          "1",
                          "-frames:v",
                          "1",
                          "-c:v",
                          "mjpeg",
                          "-disposition:v:0",
                          "attached_pic",
                          "-c:a",
                          "libmp3lame",
                          song.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=d=0.3", tone.string()}));
  write_text(outside / "elsewhere.mp4", "x");
  // The clip twice, once through a path that is not yet canonical.
  const std::string clip_again = (h.media("") / "." / "clip.mp4").string();
  const std::vector<std::string> paths{clip.string(), song.string(), tone.string(), clip_again,
                                       (outside / "elsewhere.mp4").string()};

  Reply r = h.import(paths);  // posterHeight absent: 180
  ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
  ASSERT_EQ(r.value.size(), 5u);
  const std::string clip_hash = file_fingerprint(clip)->hash;
  // Compared as text, which also fixes the order of the keys and the form of the numbers, such as
  // 1.0 and not 1. The hash and size are taken from the file, since the encoder's output may
  // differ between computers.
  EXPECT_EQ(
      dump_json(r.value[0]),
      R"({"ok":{"path":")" + clip.string() + R"(","name":"clip.mp4","kind":"video","hash":")" + clip_hash +
          R"(","size":)" + std::to_string(fs::file_size(clip)) +
          R"(,"duration":1.0,"startTime":0.0,"videoStart":0.0,"width":64,"height":36,"fps":{"num":10,"den":1},"hasAudio":false,"codec":"h264"}})");
  EXPECT_EQ(r.value[1]["ok"]["kind"], "audio");
  EXPECT_FALSE(r.value[1]["ok"].contains("width"));
  EXPECT_EQ(r.value[2]["ok"]["kind"], "audio");
  EXPECT_EQ(r.value[3], r.value[0]) << "a success names the canonical path";
  // A refused file is reported under the path as it was given.
  EXPECT_EQ(dump_json(r.value[4]),
            R"({"path":")" + paths[4] +
                R"(","error":{"code":"path_not_allowed","message":"Fennlow can't open that file."}})");

  // Every file was announced before the answer, the refused one too.
  const auto probed = h.shell.taken("media-probed");
  ASSERT_EQ(probed.size(), 5u);
  std::vector<size_t> indexes;
  for (const Json& e : probed) {
    // Events arrive as probes finish, so each is matched to its result by index and not by its
    // place in the list.
    const size_t i = e["index"].get<size_t>();
    indexes.push_back(i);
    EXPECT_EQ(dump_json(e),
              R"({"batch":"b-1","index":)" + std::to_string(i) + R"(,"item":)" + dump_json(r.value[i]) + "}");
  }
  // Once sorted, the indexes show that each path was announced exactly once.
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<size_t>{0, 1, 2, 3, 4}));

  // Posters follow: the clip twice with the same file, the song's cover; none for the tone or the refused path.
  auto posters = h.shell.wait_for("media-poster", 3);
  // wait_for returns with the third poster; the pause lets an unwanted fourth one arrive, so that
  // the count below can catch it.
  std::this_thread::sleep_for(300ms);
  posters = h.shell.taken("media-poster");
  ASSERT_EQ(posters.size(), 3u);
  // Posters may finish in any order.
  std::sort(posters.begin(), posters.end(), [](const Json& a, const Json& b) { return a["index"] < b["index"]; });
  // The file is named after the hash of the media and the height, so both entries for the clip
  // lead to one poster.
  const std::string clip_poster = (h.state->cache_dir / "posters" / (clip_hash + "-180.jpg")).string();
  EXPECT_EQ(dump_json(posters[0]),
            R"({"batch":"b-1","index":0,"hash":")" + clip_hash + R"(","path":")" + clip_poster + R"("})");
  EXPECT_EQ(posters[1]["index"], 1);
  EXPECT_TRUE(fs::exists(posters[1]["path"].get<std::string>()));
  EXPECT_EQ(posters[2]["index"], 3);
  EXPECT_EQ(posters[2]["path"], clip_poster);

  // probe_media answers the same results and sends nothing.
  Reply probed_again = h.call("probe_media", Json{{"paths", paths}});
  EXPECT_EQ(probed_again.value, r.value);
  EXPECT_EQ(h.shell.taken("media-probed").size(), 5u);

  // A poster height of its own.
  ASSERT_EQ(h.import({clip.string()}, Json{{"posterHeight", 24}}).kind, Reply::Kind::Value);
  auto more = h.shell.wait_for("media-poster", 4);
  ASSERT_EQ(more.size(), 4u);
  // A height of 24 was asked for and the name says 48, so very small heights are raised. The index
  // is 3 because the three earlier events are still in the list.
  EXPECT_EQ(more[3]["path"], (h.state->cache_dir / "posters" / (clip_hash + "-48.jpg")).string());
}

// The first bytes of a recording whose copy has just begun hold no length yet: refused with a
// sentence, and nothing is kept of them (no record, no poster).
TEST(Import, AFileOfNoLengthYetIsRefusedAndNothingKept) {
  UseSidecars use(fennlow::test::real_sidecars());
  ImportHarness h;
  const fs::path whole = h.media("whole.ts");
  const fs::path head = h.media("recording.ts");
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "testsrc=s=64x36:d=2:r=25", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
                          "libx264", "-c:a", "aac", whole.string()}));
  // A transport stream is made of packets of 188 bytes, so 1128 bytes are exactly six whole
  // packets: enough to look like the start of a recording, too few to tell its length.
  write_text(head, fennlow::test::read_text(whole).substr(0, 1128));
  Reply r = h.import({head.string()});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << dump_json(r.wire_json());
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_FALSE(r.value[0].contains("ok")) << dump_json(r.value[0]);
  EXPECT_EQ(r.value[0]["error"]["message"],
            "Fennlow couldn't tell how long that file lasts. If it is still being recorded, add it again once it is "
            "finished.");
  EXPECT_FALSE(kept_probe(head));
  // The whole file is imported after it, and only its poster comes.
  ASSERT_TRUE(h.import({whole.string()}).value[0].contains("ok"));
  const auto posters = h.shell.wait_for("media-poster", 1);
  ASSERT_EQ(posters.size(), 1u);
  // Poster names contain the hash of their file, so this shows that the one poster doesn't belong
  // to the cut-off recording.
  EXPECT_EQ(posters[0]["path"].get<std::string>().find(file_fingerprint(head)->hash), std::string::npos);
  EXPECT_FALSE(kept_probe(head));
}

TEST(Import, AnswerInInputOrderEventsInFinishingOrder) {
  TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv answer("FAKE_FFPROBE_JSON", kSoundJson);
  ScopedEnv mode("FAKE_FFMPEG_MODE", "silence");  // sound without a picture: no posters
  ImportHarness h;
  std::vector<std::string> paths;
  for (const char* name : {"first.m4a", "slow.m4a", "quick.m4a", "middle.m4a"}) {
    write_text(h.media(name), name);
    paths.push_back(h.media(name).string());
  }
  // The probes end in the order the test lets them: the quick one first, then the
  // middle one, then the slow one (times alone would race on a busy computer).
  write_text(h.media("slow.m4a.hold"), "");
  // A probe of a file waits for as long as its ".hold" file exists.
  write_text(h.media("middle.m4a.hold"), "");
  // Runs on a thread of its own because the import below blocks until every probe has ended. Two
  // events mean that the first and the quick file are done, and three that the middle one is too;
  // only then is the next hold lifted.
  auto release = std::async(std::launch::async, [&] {
    h.shell.wait_for("media-probed", 2);
    fs::remove(h.media("middle.m4a.hold"));
    h.shell.wait_for("media-probed", 3);
    fs::remove(h.media("slow.m4a.hold"));
  });

  Reply r = h.import(paths);
  release.get();
  ASSERT_EQ(r.value.size(), 4u);
  // The slow file ended last but keeps its second place in the answer.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.value[i]["ok"]["path"], paths[i]);
  // The first file is probed alone; the others side by side.
  std::vector<size_t> order;
  for (const Json& e : h.shell.taken("media-probed")) order.push_back(e["index"].get<size_t>());
  // This holds even with the lowest limit of two probes: the slow file keeps one place, while the
  // quick and then the middle file use the other.
  EXPECT_EQ(order, (std::vector<size_t>{0, 2, 3, 1}));
}

TEST(Import, ProbesRunAtMostTheConcurrencyAtOnce) {
  TempDir dir;
  UseSidecars use(fake_sidecars());
  ScopedEnv answer("FAKE_FFPROBE_JSON", kSoundJson);
  ScopedEnv mode("FAKE_FFMPEG_MODE", "silence");
  // The fake probe writes a "start" and an "end" line to this file for each run, which
  // most_at_once reads back.
  ScopedEnv runs("FAKE_FFPROBE_RUNS", (dir / "runs").string());
  ImportHarness h;
  std::vector<std::string> paths;
  // Twelve files are more than the highest limit of 8, so the probes have to queue on any
  // computer.
  for (int i = 0; i < 12; ++i) {
    const fs::path file = h.media("f" + std::to_string(i) + ".m4a");
    write_text(file, std::to_string(i));
    // Makes each probe last long enough to overlap with its neighbours; without it the check for
    // side by side runs could fail by chance.
    write_text(file.string() + ".delay", "0.15");
    paths.push_back(file.string());
  }
  Reply r = h.import(paths);
  ASSERT_EQ(r.value.size(), 12u);
  EXPECT_EQ(h.shell.taken("media-probed").size(), 12u);
  const size_t limit = import_probe_concurrency();
  EXPECT_TRUE(fennlow::test::read_text(dir / "runs").starts_with("start\nend\n")) << "the first probe runs alone";
  EXPECT_LE(most_at_once(dir / "runs"), limit);
  EXPECT_GE(most_at_once(dir / "runs"), 2u) << "probes run side by side";

  // probe_media keeps the same bound. Each file is written anew, so that no record the import
  // kept answers for it.
  fs::remove(dir / "runs");
  for (int i = 0; i < 12; ++i) write_text(h.media("f" + std::to_string(i) + ".m4a"), "new " + std::to_string(i));
  ASSERT_EQ(h.call("probe_media", Json{{"paths", paths}}).value.size(), 12u);
  EXPECT_LE(most_at_once(dir / "runs"), limit);
  EXPECT_GE(most_at_once(dir / "runs"), 2u);
}

TEST(Import, ProbeFailuresStayWithTheirFile) {
  UseSidecars use(fake_sidecars());
  ScopedEnv answer("FAKE_FFPROBE_JSON", "not JSON");
  ImportHarness h;
  write_text(h.media("a.mp4"), "a");
  // The second file is never written, so one list holds two different failures: an unreadable
  // probe answer and a missing file. Neither one turns the whole reply into an error.
  const std::vector<std::string> paths{h.media("a.mp4").string(), h.media("gone.mp4").string()};
  for (const char* command : {"import_media", "probe_media"}) {
    Reply r = h.call(command, Json{{"batch", "x"}, {"paths", paths}});
    ASSERT_EQ(r.kind, Reply::Kind::Value) << command;
    EXPECT_EQ(dump_json(r.value),
              R"([{"path":")" + paths[0] +
                  R"(","error":{"code":"not_media","message":"That file doesn't look like media Fennlow can use."}},)"
                  R"({"path":")" +
                  paths[1] + R"(","error":{"code":"not_found","message":"That file is missing."}}])")
        << command;
  }
}

TEST(Import, LostTasksComeBackWithoutAnOutcome) {
  Runtime runtime(1);
  TaskWindow<int> window(runtime, 2);
  window.start(0, [] { return 7; });
  window.start(1, []() -> int { throw std::runtime_error("gone"); });
  // Both tasks may have ended by now, yet the window is still full: a place is freed when next()
  // hands over the outcome, not when the work ends.
  EXPECT_FALSE(window.has_room());
  std::map<size_t, std::optional<int>> outcomes;
  // Outcomes may come in either order, so they are collected by the key given to start(). The
  // thrown exception doesn't reach the caller; it shows as an empty outcome.
  for (int i = 0; i < 2; ++i) outcomes.insert(window.next());
  EXPECT_EQ(outcomes[0], 7);
  EXPECT_EQ(outcomes[1], std::nullopt);
  EXPECT_EQ(window.running(), 0u);

  // A pool that has stopped drops the work unrun; the waiter still hears of it.
  runtime.shutdown();
  // Without an outcome for dropped work, next() would wait forever for a task that will not run.
  window.start(5, [] { return 1; });
  EXPECT_EQ(window.next(), (std::pair<size_t, std::optional<int>>{5, std::nullopt}));
}

// A named pipe blocks whoever opens it for reading until a writer comes: it is
// refused before ffprobe, ffmpeg or the fingerprint opens it, by every media
// command. (Should one wait, the pipe is opened for writing below, so that the
// test fails instead of hanging.)
TEST(Import, NamedPipesAreRefusedBeforeAnythingOpensThem) {
  UseSidecars use(fennlow::test::real_sidecars());
  ImportHarness h;
  const fs::path pipe = h.media("stream.mp4");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Compared as parsed JSON, which serves both the errors inside a list and those that refuse a
  // whole command.
  const Json refusal = Json::parse(R"({"code":"invalid","message":"That is a named pipe, not a media file."})");
  const std::string path = pipe.string();
  const struct {
    const char* command;
    Json args;
  } calls[] = {
      {"probe_media", {{"paths", {path}}}},
      {"import_media", {{"batch", "b"}, {"paths", {path}}}},
      {"decode_pcm", {{"path", path}, {"sampleRate", 8000}}},
      {"waveform", {{"path", path}, {"peaksPerSecond", 10}}},
      {"filmstrip", {{"path", path}, {"count", 2}, {"height", 36}}},
      {"poster_frame", {{"path", path}, {"kind", "video"}, {"height", 90}}},
      {"make_proxy", {{"assetId", "a"}, {"path", path}}},
  };
  for (const auto& c : calls) {
    // Started without waiting for the answer, so that a command stuck on the pipe can be noticed
    // after ten seconds and set free.
    auto answer = h.start(c.command, c.args);
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << c.command << " opened the pipe";
      for (int i = 0; i < 20 && answer.wait_for(100ms) != std::future_status::ready; ++i) {
        // Opening for writing without blocking fails while nobody reads, and succeeds once a
        // reader is waiting. Closing it at once gives that reader the end of the file. It is tried
        // up to 20 times because a command may open the pipe more than once.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      continue;
    }
    const Reply r = answer.get();
    // The two commands that take a list report the refusal inside their single result; the others
    // fail as a whole with the same error.
    if (r.kind == Reply::Kind::Value) {
      ASSERT_EQ(r.value.size(), 1u) << c.command;
      EXPECT_EQ(r.value[0]["error"], refusal) << c.command;
    } else {
      EXPECT_EQ(r.wire_json(), refusal) << c.command;
    }
  }
  // Nothing was made for it.
  for (const char* folder : {"posters", "filmstrips", "waveforms", "proxies"}) {
    // Even an empty folder would show that work on the pipe had begun before it was refused.
    EXPECT_FALSE(fs::exists(h.state->cache_dir / folder)) << folder;
  }
}
