// start_export's admission through the dispatcher, with the fake ffmpeg:
// a job shaped like the compiler's runs, and every hostile job is refused
// with its reason word before anything runs or is written outside the
// export's scratch folder.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "core/output_naming.h"
#include "core/output_watch.h"
#include "core/sidecar.h"
#include "core/working_files.h"
#include "export/export_task.h"
#include "tests/harness.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::fake_sidecars;
using fennlow::test::read_text;
using fennlow::test::ScopedEnv;
using fennlow::test::UseSidecars;
using fennlow::test::write_text;
namespace fs = std::filesystem;

namespace {

// A 2×2×2 LUT, the smallest a ".cube" side file can be.
const std::string kSmallLut = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

using fennlow::test::kDashManifest;

std::string refusal(const char* word) { return std::string("Fennlow refused this export (") + word + ")."; }

// Every file and folder under a folder, with its size, except the scratch root.
std::map<std::string, uintmax_t> snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, uintmax_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    out[it->path().string()] = it->is_regular_file() ? it->file_size() : 0;
  }
  return out;
}

// The last argument of a logged run: the file ffmpeg was told to write.
fs::path last_argument(const std::string& log) {
  std::string line = log;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
  return line.substr(line.rfind(' ') + 1);
}

// The working files and folders of jobs in a folder.
std::vector<std::string> working_files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".fennlow-part") != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

std::vector<std::string> graph_files(const fs::path& scratch_root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(scratch_root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("graph-")) out.push_back(it->path().string());
  }
  return out;
}

struct ExportFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(h.state);
    // The user is elsewhere: finished and failed exports are announced.
    h.shell.main_window()->set_focused(false);
    scratch_root = h.state->cache_dir / "export-tmp";
    Reply dir = h.call("export_temp_dir");
    ASSERT_FALSE(dir.is_error());
    temp = dir.value.get<std::string>();
    // The user's clip, granted as a dialog would; an overlay drawn into the scratch folder.
    clip = (h.home.path() / "Videos" / "clip.mp4").string();
    write_text(clip, "not really a video");
    ASSERT_TRUE(h.state->scope.allow_read_path(clip).ok());
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    out_dir = h.home.path() / "Exports";
    fs::create_directories(out_dir);
    output = (out_dir / "Trip.mp4").string();
    ASSERT_TRUE(h.state->scope.allow_write_path(output).ok());
    outside = h.home.path() / "outside";
    fs::create_directories(outside);
    write_text(outside / "other.mp4", "someone else's");
  }

  // A job as the compiler makes it: leading options, inputs, the graph from
  // the scratch folder, the output's options, the output.
  Json good_job() const {
    Json args = Json::array({"-hide_banner",
                             "-loglevel",
                             "error",
                             "-progress",
                             "pipe:1",
                             "-nostats",
                             "-y",
                             "-i",
                             clip,
                             "-ss",
                             "59.5",
                             "-itsoffset",
                             "59.5",
                             "-vn",
                             "-i",
                             clip,
                             "-loop",
                             "1",
                             "-framerate",
                             "30/1",
                             "-i",
                             overlay,
                             "-filter_complex_script",
                             temp + "/filter.txt",
                             "-map",
                             "[vout]",
                             "-map",
                             "[aout]",
                             "-fps_mode",
                             "cfr",
                             "-c:v",
                             "libx264",
                             "-crf",
                             "20",
                             "-preset",
                             "medium",
                             "-pix_fmt",
                             "yuv420p",
                             "-c:a",
                             "aac",
                             "-b:a",
                             "192k",
                             "-movflags",
                             "+faststart",
                             "-t",
                             "2",
                             "-f",
                             "mp4",
                             output});
    return Json{{"args", args},
                {"duration", 2.0},
                {"output", output},
                {"filterScript", "[0:v]lut3d=file='" + temp +
                                     "/grade.cube'[g];[g][2:v]overlay=x=0:y=0[vout];"
                                     "[1:a]apad=whole_len=96000,atrim=end_sample=96000[aout]"},
                {"files", Json::array({Json{{"name", "grade.cube"}, {"text", kSmallLut}}})}};
  }

  Reply start(const Json& job, std::optional<std::string> temp_dir = std::nullopt) {
    return h.call("start_export", Json{{"jobId", "j1"}, {"job", job}, {"tempDir", temp_dir ? *temp_dir : temp}});
  }

  fennlow::test::BasicHarness<fennlow::test::EventRecorder> h;
  // The fake ffmpeg's file, read back by the fake ffprobe: picture and sound of the good job's
  // 2 s, each stream's first and last packets.
  ScopedEnv whole_length{"FAKE_FFPROBE_JSON",
                         R"({"packets":[{"stream_index":0,"pts_time":"0.000000","duration_time":"0.033333"},)"
                         R"({"stream_index":1,"pts_time":"0.000000","duration_time":"0.021333"},)"
                         R"({"stream_index":0,"pts_time":"1.966667","duration_time":"0.033333"},)"
                         R"({"stream_index":1,"pts_time":"1.984000","duration_time":"0.021333"}],)"
                         R"("streams":[{"index":0,"codec_type":"video","avg_frame_rate":"30/1"},)"
                         R"({"index":1,"codec_type":"audio","avg_frame_rate":"0/0"}]})"};
  fs::path scratch_root;
  std::string temp, clip, overlay, output;
  fs::path out_dir, outside;
};

// Inserts arguments before the output.
Json with_args(Json job, const std::vector<std::string>& extra) {
  auto& args = job["args"];
  const Json last = args.back();
  args.erase(args.size() - 1);
  for (const auto& a : extra) args.push_back(a);
  args.push_back(last);
  return job;
}

// Replaces the argument `from` (and, when given, its value) with others.
Json replace_arg(Json job, const std::string& from, const std::vector<std::string>& to, bool with_value = true) {
  Json args = Json::array();
  const auto& old = job["args"];
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i] == from) {
      for (const auto& a : to) args.push_back(a);
      if (with_value) ++i;
      continue;
    }
    args.push_back(old[i]);
  }
  job["args"] = args;
  return job;
}

// The job as TIFF frames into a folder named after `tiff`.
Json as_frames(Json job, const std::string& tiff) {
  job = replace_arg(replace_arg(std::move(job), "-f", {"-f", "image2"}), "-c:v", {"-c:v", "tiff"});
  job["output"] = tiff;
  job["args"].back() = tiff;
  job["sequence"] = true;
  return job;
}

}  // namespace

TEST_F(ExportFixture, ACompilerShapedJobRunsWithItsGraphAndLimitedInputs) {
  UseSidecars use(fake_sidecars());
  const fs::path log = h.home.path() / "ffmpeg.log";
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  const fs::path cwd = h.home.path() / "cwd.log";
  ScopedEnv cwd_env("FAKE_FFMPEG_CWD", cwd.string());
  const std::string canonical_temp = fs::canonical(temp).string();
  Reply r = start(good_job());
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  EXPECT_EQ(r.value, output);
  EXPECT_EQ(read_text(output), "copy\n");
  EXPECT_TRUE(working_files(out_dir).empty());
  // The run happened in the scratch folder, which is gone afterwards with the graph file.
  EXPECT_EQ(read_text(cwd), canonical_temp + "\n");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(graph_files(scratch_root).empty());
  const std::string line = read_text(log);
  EXPECT_NE(line.find("-filter_complex_script " + fs::canonical(scratch_root).string() + "/graph-"), std::string::npos)
      << line;
  std::string guard;
  for (const auto& g : file_input_guard_args()) guard += g + " ";
  // Each file is handed over as admitted, held open, through a link in the
  // scratch folder: the user's name never reaches ffmpeg.
  const std::string held = guard + "-i " + canonical_temp + "/input-";
  EXPECT_NE(line.find(held), std::string::npos) << line;
  EXPECT_EQ(line.find(clip), std::string::npos) << line;
  // A placement's piece seeks in its own opening of the file.
  EXPECT_NE(line.find("-ss 59.5 -itsoffset 59.5 -vn " + held), std::string::npos) << line;
  const fs::path working = last_argument(line);
  EXPECT_EQ(working.parent_path(), out_dir);
  EXPECT_TRUE(working.filename().string().starts_with("Trip.fennlow-part-")) << line;
  EXPECT_TRUE(working.filename().string().ends_with(".mp4")) << line;
  // Every progress sample became an event; the last one says it is done.
  const auto events = h.shell.taken("export-progress");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0],
            (Json{{"jobId", "j1"}, {"fraction", 0.125}, {"outTime", 0.25}, {"speed", 0.0}, {"eta", nullptr}}));
  EXPECT_EQ(events[3]["fraction"], 1.0);
  EXPECT_EQ(events[3]["eta"], 0);
}

// Pieces of a file read out of its order come through one list of runs of it,
// which the job hands over and this side checks and writes again.
TEST_F(ExportFixture, PiecesOfAFileAreReadThroughTheJobsCheckedList) {
  UseSidecars use(fake_sidecars());
  const fs::path log = h.home.path() / "ffmpeg.log";
  const fs::path lists = h.home.path() / "lists.log";
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  ScopedEnv lists_env("FAKE_FFMPEG_LISTS", lists.string());
  const std::string canonical_temp = fs::canonical(temp).string();
  // The sound's input, read through the list instead of seeking in the file.
  Json job = good_job();
  Json args = Json::array();
  const Json& old = job["args"];
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i] == "-ss") {
      i += 3;
      continue;
    }
    if (old[i] == "-vn") {
      for (const std::string a : {"-vn", "-seek_timestamp", "1", "-ss", "0", "-f", "concat", "-safe", "0", "-i"}) {
        args.push_back(a);
      }
      args.push_back(temp + "/pieces-1.ffconcat");
      i += 2;
      continue;
    }
    args.push_back(old[i]);
  }
  job["args"] = args;
  // Written with the page's own quoting and spacing.
  job["files"].push_back(
      Json{{"name", "pieces-1.ffconcat"},
           {"text", "ffconcat version 1.0\nfile '" + clip + "'\ninpoint 59\noutpoint  121\nduration 66\n" + "file '" +
                        clip + "'\ninpoint 0\noutpoint 61.000\nduration 66\n"}});
  Reply r = start(job);
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  std::string guard;
  for (const auto& g : list_input_guard_args()) guard += g + " ";
  const std::string line = read_text(log);
  EXPECT_NE(line.find("-vn -seek_timestamp 1 -ss 0 -f concat -safe 0 " + guard + "-i " + canonical_temp +
                      "/pieces-1.ffconcat"),
            std::string::npos)
      << line;
  EXPECT_NE(guard.find("concat,"), std::string::npos);
  // Both pieces name one link in the job's folder to the file held open since
  // it was checked, so a name swapped meanwhile changes nothing.
  const std::string text = read_text(lists);
  const std::string first = "ffconcat version 1.0\nfile '" + canonical_temp + "/input-";
  ASSERT_TRUE(text.starts_with(first)) << text;
  const std::string link = text.substr(first.size() - canonical_temp.size() - 7,
                                       text.find('\'', first.size()) - (first.size() - canonical_temp.size() - 7));
  EXPECT_TRUE(link.ends_with(fs::path(clip).extension().string())) << link;
  EXPECT_EQ(text, "ffconcat version 1.0\nfile '" + link + "'\ninpoint 59\noutpoint 121\nduration 66\nfile '" + link +
                      "'\ninpoint 0\noutpoint 61\nduration 66\n");
}

TEST_F(ExportFixture, HostileJobsAreRefusedWithTheirReasonWord) {
  UseSidecars use(fake_sidecars());
  const fs::path log = h.home.path() / "ffmpeg.log";
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  const fs::path control = h.state->data_dir / "control.json";
  write_text(control, "{\"token\":\"secret\"}");
  const std::string list = (h.state->cache_dir / "list.txt").string();
  write_text(list, "ffconcat version 1.0\nfile '" + (outside / "other.mp4").string() + "'\n");
  std::string upper_temp = temp;
  for (char& c : upper_temp) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string lut = kSmallLut;

  struct Row {
    const char* name;
    std::function<Json(Json)> make;
    std::string message;
  };
  const auto script = [](std::string graph) {
    return [graph](Json j) {
      j["filterScript"] = graph;
      return j;
    };
  };
  const std::vector<Row> rows = {
      {"a bare path as a second output", [&](Json j) { return with_args(j, {(outside / "copy.mp4").string()}); },
       refusal("output")},
      {"an output option naming another file",
       [&](Json j) {
         return with_args(j, {"-sdp_file", (outside / "s").string()});
       },
       refusal("option")},
      {"another muxer that writes elsewhere",
       [&](Json j) {
         return replace_arg(j, "-f", {"-f", "tee"});
       },
       refusal("option")},
      {"a seek that is no time",
       [&](Json j) {
         return replace_arg(j, "-ss", {"-ss", "-1"});
       },
       refusal("option")},
      {"an offset that names a file",
       [&](Json j) {
         return replace_arg(j, "-itsoffset", {"-itsoffset", (outside / "other.mp4").string()});
       },
       refusal("option")},
      {"a seek among the output's options",
       [&](Json j) {
         return with_args(j, {"-ss", "1"});
       },
       refusal("option")},
      {"progress written to a file",
       [&](Json j) {
         return replace_arg(j, "-progress", {"-progress", (outside / "p").string()});
       },
       refusal("progress")},
      {"the input is a state file",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-i", control.string()}, false);
       },
       "Fennlow can't open that file."},
      {"the input is outside every granted place",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-i", (outside / "other.mp4").string()}, false);
       },
       "Fennlow can't open that file."},
      {"an input URL",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-i", "https://example.test/a.mp4"}, false);
       },
       refusal("input")},
      {"another protocol",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-i", "concat:" + clip + "|" + clip}, false);
       },
       refusal("input")},
      {"a lavfi source with a blocked filter",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-f", "lavfi", "-i", "amovie=" + clip}, false);
       },
       refusal("source")},
      {"a lavfi source that is an address",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-f", "lavfi", "-i", "https://example.test/x"}, false);
       },
       refusal("source")},
      {"a lavfi source of an unlisted filter",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-f", "lavfi", "-i", "testsrc2=d=1"}, false);
       },
       refusal("source")},
      {"movie in the script", script("movie=" + clip + "[vout];anullsrc[aout]"), refusal("filter")},
      {"movie in the script, escaped", script("mo\\vie=" + clip + "[vout];anullsrc[aout]"), refusal("filter")},
      {"movie inline",
       [&](Json j) {
         return with_args(j, {"-vf", "movie=" + clip});
       },
       refusal("filter")},
      {"a graph file outside the scratch folder, with ..",
       script("[0:v]lut3d=file='" + temp + "/../grade.cube'[vout];anullsrc[aout]"), refusal("file")},
      {"a graph file in another letter case",
       script("[0:v]lut3d=file='" + upper_temp + "/grade.cube'[vout];anullsrc[aout]"), refusal("file")},
      {"a graph file with backslashes",
       script("[0:v]lut3d=file=" + temp + "/.\\./.\\./grade.cube[vout];anullsrc[aout]"), refusal("file")},
      {"a side file that escapes",
       [&](Json j) {
         j["files"] = Json::array({Json{{"name", "../../../outside.cube"}, {"text", lut}}});
         return j;
       },
       refusal("file")},
      {"-attach",
       [&](Json j) {
         return with_args(j, {"-attach", clip});
       },
       refusal("option")},
      {"-dump_attachment",
       [&](Json j) {
         return with_args(j, {"-dump_attachment:t:0", (outside / "a").string()});
       },
       refusal("option")},
      {"-report", [&](Json j) { return with_args(j, {"-report"}); }, refusal("option")},
      {"no -progress", [&](Json j) { return replace_arg(j, "-progress", {}); }, refusal("progress")},
      {"a concat list named as such",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-f", "concat", "-i", list}, false);
       },
       refusal("input")},
      {"a concat list found by its content",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-i", list}, false);
       },
       refusal("input")},
      {"the concat reader before a file",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-f", "concat", "-safe", "0", "-i", clip}, false);
       },
       refusal("input")},
      {"the concat reader before a list the job did not hand over",
       [&](Json j) {
         return replace_arg(j, "-vn", {"-f", "concat", "-safe", "0", "-i", list}, false);
       },
       refusal("input")},
      {"a job list naming a file outside every granted place",
       [&](Json j) {
         j["files"].push_back(
             Json{{"name", "pieces-1.ffconcat"},
                  {"text", "ffconcat version 1.0\nfile '" + (outside / "other.mp4").string() + "'\n"}});
         return replace_arg(j, "-vn", {"-f", "concat", "-safe", "0", "-i", temp + "/pieces-1.ffconcat"}, false);
       },
       "Fennlow can't open that file."},
      {"a job list with a directive of its own",
       [&](Json j) {
         j["files"].push_back(
             Json{{"name", "pieces-1.ffconcat"},
                  {"text", "ffconcat version 1.0\nfile '" + clip + "'\noption protocol_whitelist file,http\n"}});
         return replace_arg(j, "-vn", {"-f", "concat", "-safe", "0", "-i", temp + "/pieces-1.ffconcat"}, false);
       },
       refusal("file")},
      {"a job list given as a copy of another file",
       [&](Json j) {
         j["files"].push_back(Json{{"name", "pieces-1.ffconcat"}, {"copyFrom", list}});
         return replace_arg(j, "-vn", {"-f", "concat", "-safe", "0", "-i", temp + "/pieces-1.ffconcat"}, false);
       },
       refusal("file")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh scratch folder each time (a refused job leaves its own in place).
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    const auto before = snapshot(h.home.path(), scratch_root);
    Reply r = start(row.make(good_job()));
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(user_message(r.error), row.message);
    EXPECT_EQ(snapshot(h.home.path(), scratch_root), before) << "something was written outside the scratch folder";
    EXPECT_TRUE(graph_files(scratch_root).empty());
    EXPECT_FALSE(fs::exists(log)) << "ffmpeg ran";
    EXPECT_TRUE(fs::exists(temp)) << "a refused job keeps its scratch folder";
  }
}

TEST_F(ExportFixture, EdgesOfTheJobContract) {
  const fs::path manifest_cube = h.home.path() / "Looks" / "m.cube";
  write_text(manifest_cube, kDashManifest);
  ASSERT_TRUE(h.state->scope.allow_read_path(manifest_cube).ok());
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  // 4000 arguments pass, 4001 do not.
  Json big = good_job();
  auto& args = big["args"];
  Json padded = Json::array();
  for (size_t i = 0; i < args.size(); ++i) {
    padded.push_back(args[i]);
    if (i == 6) {
      for (size_t k = args.size(); k < 4000; ++k) padded.push_back("-y");
    }
  }
  big["args"] = padded;
  ASSERT_EQ(big["args"].size(), 4000u);
  EXPECT_FALSE(start(big).is_error());
  temp = h.call("export_temp_dir").value.get<std::string>();
  overlay = temp + "/title.png";
  write_text(overlay, "\x89PNG....");
  Json over = good_job();
  over["args"] = padded;
  over["args"].insert(over["args"].begin() + 7, "-y");
  EXPECT_EQ(user_message(start(over).error), refusal("output"));

  struct Row {
    const char* name;
    std::function<Json(Json)> make;
    std::string message;
  } rows[] = {
      {"empty arguments",
       [](Json j) {
         j["args"] = Json::array();
         return j;
       },
       refusal("output")},
      {"the output differs in letter case",
       [&](Json j) {
         j["output"] = (out_dir / "trip.mp4").string();
         return j;
       },
       refusal("output")},
      {"a graph never handed over", [&](Json j) { return replace_arg(j, "-filter_complex_script", {}); },
       refusal("filter")},
      {"the graph option twice",
       [&](Json j) {
         return replace_arg(j, "-map", {"-filter_complex_script", "x", "-map"}, false);
       },
       refusal("filter")},
      {"a graph option without a graph",
       [](Json j) {
         j.erase("filterScript");
         return j;
       },
       refusal("filter")},
      {"a side file named in upper-case CUBE",
       [](Json j) {
         j["files"][0]["name"] = "grade.CUBE";
         return j;
       },
       refusal("file")},
      {"a side file named with a blank",
       [](Json j) {
         j["files"][0]["name"] = "my grade.cube";
         return j;
       },
       refusal("file")},
      {"a side file with both text and a copy",
       [&](Json j) {
         j["files"][0]["copyFrom"] = clip;
         return j;
       },
       refusal("file")},
      {"a side file with neither",
       [](Json j) {
         j["files"][0].erase("text");
         return j;
       },
       refusal("file")},
      {"a copied side file that is no LUT",
       [&](Json j) {
         j["files"][0].erase("text");
         j["files"][0]["copyFrom"] = clip;
         return j;
       },
       refusal("file")},
      {"a side file holding a DASH manifest",
       [&](Json j) {
         j["files"][0]["text"] = kDashManifest;
         return j;
       },
       refusal("file")},
      {"a side file holding an HLS playlist",
       [&](Json j) {
         j["files"][0]["text"] = "#EXTM3U\n#EXTINF:1,\n" + (outside / "other.mp4").string() + "\n";
         return j;
       },
       refusal("file")},
      {"a side file holding a concat list",
       [&](Json j) {
         j["files"][0]["text"] = "ffconcat version 1.0\nfile other.mp4\n";
         return j;
       },
       refusal("file")},
      {"a side file with too few entries",
       [&](Json j) {
         j["files"][0]["text"] = "LUT_3D_SIZE 2\n0 0 0\n";
         return j;
       },
       refusal("file")},
      {"a copied .cube that holds a DASH manifest",
       [&](Json j) {
         j["files"][0].erase("text");
         j["files"][0]["copyFrom"] = manifest_cube.string();
         return j;
       },
       refusal("file")},
      {"the picture writer for one file",
       [&](Json j) {
         return replace_arg(j, "-f", {"-f", "image2"});
       },
       refusal("output")},
      {"a frame sequence of JPEG pictures",
       [&](Json j) {
         j["sequence"] = true;
         j["output"] = (out_dir / "shot.jpg").string();
         j["args"].back() = j["output"];
         return j;
       },
       "That file type isn't supported."},
  };
  ASSERT_TRUE(h.state->scope.allow_write_path(out_dir / "trip.mp4").ok());
  ASSERT_TRUE(h.state->scope.allow_write_path(out_dir / "shot.jpg").ok());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    Reply r = start(row.make(good_job()));
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(user_message(r.error), row.message);
    EXPECT_TRUE(graph_files(scratch_root).empty());
  }

  // A lavfi source made of listed filters is an input like a file.
  temp = h.call("export_temp_dir").value.get<std::string>();
  overlay = temp + "/title.png";
  write_text(overlay, "\x89PNG....");
  EXPECT_FALSE(
      start(replace_arg(good_job(), "-vn", {"-f", "lavfi", "-i", "color=c=black:s=64x64:d=2"}, false)).is_error());

  // A copied LUT may end in upper-case CUBE.
  const fs::path lut = h.home.path() / "Looks" / "Film.CUBE";
  write_text(lut, kSmallLut);
  ASSERT_TRUE(h.state->scope.allow_read_path(lut).ok());
  temp = h.call("export_temp_dir").value.get<std::string>();
  overlay = temp + "/title.png";
  write_text(overlay, "\x89PNG....");
  Json copied = good_job();
  copied["files"][0].erase("text");
  copied["files"][0]["copyFrom"] = lut.string();
  EXPECT_FALSE(start(copied).is_error());
}

TEST_F(ExportFixture, ScratchFolderAndArgumentErrors) {
  // A job that is not of the record's shape is the argument error, before anything else.
  Reply shape = h.call("start_export", Json{{"jobId", "j1"}, {"job", Json{{"duration", 1}}}, {"tempDir", temp}});
  ASSERT_EQ(shape.kind, Reply::Kind::Text);
  EXPECT_EQ(shape.text, "invalid args `job` for command `start_export`: missing field `args`");
  // A scratch folder outside "export-tmp", even one under the cache folder.
  EXPECT_EQ(start(good_job(), h.state->cache_dir.string()).error.kind, ErrorKind::PathNotAllowed);
  // Without a scratch folder a graph may read no file at all, and side files have nowhere to go.
  Reply refs = h.call("start_export", Json{{"jobId", "j1"}, {"job", good_job()}, {"tempDir", nullptr}});
  EXPECT_EQ(user_message(refs.error), refusal("file"));
  Json no_refs = good_job();
  no_refs["filterScript"] = "[0:v]null[vout];[1:a]anull[aout]";
  Reply none = h.call("start_export", Json{{"jobId", "j1"}, {"job", no_refs}, {"tempDir", nullptr}});
  EXPECT_EQ(none.error.kind, ErrorKind::PathNotAllowed);
}

TEST_F(ExportFixture, CancelEndsTheRunAndLeavesNoWorkingFile) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "endless");
  const fs::path pidfile = h.home.path() / "pid";
  ScopedEnv pid_env("FAKE_FFMPEG_PIDFILE", pidfile.string());
  const fs::path log = h.home.path() / "ffmpeg.log";
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  auto first = h.start("start_export", Json{{"jobId", "j1"}, {"job", good_job()}, {"tempDir", temp}});
  h.shell.wait_for("export-progress", 1);
  const pid_t pid = fennlow::test::read_pid(pidfile);
  ASSERT_GT(pid, 0);
  // The working file is where ffmpeg would write; make it as ffmpeg would have.
  const fs::path working = last_argument(read_text(log));
  EXPECT_TRUE(is_job_part_name(working.filename().string())) << working;
  EXPECT_EQ(working.parent_path(), out_dir);
  write_text(working, "half");
  // While it runs, the record of working files names it for the next start's sweep.
  EXPECT_NE(read_text(working_files_record(h.state->data_dir)).find(base64url_encode(working.string())),
            std::string::npos);
  EXPECT_EQ(h.call("cancel_job", Json{{"id", "export:j1"}}).value, true);
  Reply r = first.get();
  EXPECT_EQ(r.error.kind, ErrorKind::Cancelled);
  EXPECT_TRUE(fennlow::test::process_is_dead(pid));
  EXPECT_FALSE(fs::exists(working));
  EXPECT_EQ(read_text(working_files_record(h.state->data_dir)), R"({"working":[]})");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(h.shell.notifications().empty()) << "a cancel is not a failure to report";
  EXPECT_EQ(h.call("cancel_job", Json{{"id", "export:j1"}}).value, false);
}

TEST_F(ExportFixture, AFailedRunIsReportedAndItsPartialOutputRemoved) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "fail");
  ScopedEnv why("FAKE_FFMPEG_STDERR", "Error while opening encoder\\n");
  Reply r = start(good_job());
  EXPECT_EQ(user_message(r.error), "The video engine stopped: Error while opening encoder");
  EXPECT_TRUE(working_files(out_dir).empty());
  EXPECT_FALSE(fs::exists(temp));
  ASSERT_EQ(h.shell.notifications().size(), 1u);
  EXPECT_EQ(h.shell.notifications()[0]["title"], "Export didn't finish");
}

// A folder the system does not let anyone write (here /sys, which refuses
// even root, and whose file system has no blocks, once taken for a full
// disk) is named before ffmpeg starts, for a file and for frames alike.
TEST_F(ExportFixture, AFolderTheSystemRefusesIsNamed) {
  UseSidecars use(fake_sidecars());
  const fs::path log = h.home.path() / "ffmpeg.log";
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  for (const bool frames : {false, true}) {
    SCOPED_TRACE(frames ? "frames" : "file");
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    const std::string refused = frames ? "/sys/shot.tiff" : "/sys/Trip.mp4";
    ASSERT_TRUE(h.state->scope.allow_write_path(refused).ok());
    Json job = frames ? as_frames(good_job(), refused) : good_job();
    job["output"] = refused;
    job["args"].back() = refused;
    const size_t told = h.shell.notifications().size();
    Reply r = start(job);
    EXPECT_EQ(user_message(r.error), "Fennlow can't write to /sys.");
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(h.shell.notifications().size(), told);
  }
}

// A file system that states no size (a system folder's, some network ones')
// is never taken for a nearly full disk; one that does is, below the margin.
TEST(OutputWatch, AFileSystemOfNoSizeIsNeverNearlyFull) {
  EXPECT_EQ(OutputWatch("/sys/out.mp4", false, std::nullopt).check(), std::nullopt);
  EXPECT_EQ(OutputWatch("/sys/frames", true, std::nullopt).check(), std::nullopt);
  TempDir dir;
  set_output_limits(kOutputSlackBytes, std::numeric_limits<uint64_t>::max());
  const auto full = OutputWatch(dir / "out.mp4", false, std::nullopt).check();
  set_output_limits(kOutputSlackBytes, kDiskMarginBytes);
  ASSERT_TRUE(full);
  EXPECT_EQ(user_message(*full), "The video engine stopped: the disk is nearly full");
}

TEST_F(ExportFixture, FrameSequencesGoIntoAFreeNumberedFolder) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  const fs::path log = h.home.path() / "ffmpeg.log";
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  fs::create_directory(out_dir / "shot");
  fs::create_directory(out_dir / "shot 2");
  const std::string tiff = (out_dir / "shot.TIFF").string();
  ASSERT_TRUE(h.state->scope.allow_write_path(tiff).ok());
  Reply r = start(as_frames(good_job(), tiff));
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  // The fake writes its one "frame" under the pattern's own name.
  EXPECT_EQ(r.value, (out_dir / "shot 3" / "shot 3-%05d.tiff").string());
  const std::string line = read_text(log);
  const std::string pattern = "/shot 3-%05d.tiff\n";
  ASSERT_TRUE(line.ends_with(pattern)) << line;
  const fs::path part = line.substr(line.rfind(" " + out_dir.string() + "/") + 1,
                                    line.size() - pattern.size() - line.rfind(" " + out_dir.string() + "/") - 1);
  EXPECT_EQ(part.parent_path(), out_dir);
  EXPECT_TRUE(is_job_part_name(part.filename().string())) << part;
  EXPECT_TRUE(part.filename().string().starts_with("shot 3.fennlow-part-")) << part;
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(working_files(out_dir).empty());
}

// The program's own folders hold its state: an export may name none of their
// files as its output, even where the scope would let it write.
TEST_F(ExportFixture, OutputsNeverLandInTheProgramsOwnFolders) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  const fs::path data = h.state->data_dir;
  for (const fs::path& target :
       {data / "recent.json", data / "fonts" / "imported" / "fonts.json", data / "kv" / "prefs.json",
        h.state->cache_dir / "library-thumbs" / "x.mp4", fs::path(temp) / "out.mp4"}) {
    write_text(target, "state");
    Json job = good_job();
    job["output"] = target.string();
    job["args"].back() = target.string();
    Reply r = start(job);
    ASSERT_TRUE(r.is_error()) << target;
    EXPECT_EQ(user_message(r.error), refusal("output")) << target;
    EXPECT_EQ(read_text(target), "state") << target;
  }
}

// An input that loops (or a lavfi source) never ends by itself: the output
// must be cut at the job's length, or ffmpeg writes until the disk is full.
TEST_F(ExportFixture, LoopingInputsNeedTheOutputCutAtTheJobsLength) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  struct Row {
    const char* name;
    std::function<Json(Json)> make;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"no -t with a looped picture", [](Json j) { return replace_arg(j, "-t", {}); }, false},
      {"-t longer than the job",
       [](Json j) {
         return replace_arg(j, "-t", {"-t", "3600"});
       },
       false},
      {"-t within a rounding of the job",
       [](Json j) {
         return replace_arg(j, "-t", {"-t", "2.0001"});
       },
       true},
      {"a looped sound file without -t",
       [](Json j) {
         j = replace_arg(j, "-loop", {"-stream_loop", "-1"});
         return replace_arg(j, "-t", {});
       },
       false},
      {"a job of no length",
       [](Json j) {
         j["duration"] = 0;
         return replace_arg(j, "-t", {"-t", "0"});
       },
       false},
      {"nothing loops, no -t", [](Json j) { return replace_arg(replace_arg(j, "-loop", {}), "-t", {}); }, true},
  };
  for (const auto& row : rows) {
    Reply dir = h.call("export_temp_dir");
    temp = dir.value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    Reply r = start(row.make(good_job()));
    if (row.ok) {
      EXPECT_FALSE(r.is_error()) << row.name << ": " << dump_json(r.wire_json());
    } else {
      EXPECT_EQ(user_message(r.error), refusal("option")) << row.name;
    }
  }
}

// A run whose output grows far past the page's estimate, or that would leave
// the disk nearly full, is stopped with a sentence and leaves nothing.
TEST_F(ExportFixture, ARunawayOutputIsStopped) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "grow");
  struct Limits {
    Limits(uint64_t slack, uint64_t margin) { set_output_limits(slack, margin); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  };
  {
    Limits small(256 * 1024, 0);
    Json job = good_job();
    job["estimate"] = 1000;
    Reply r = start(job);
    EXPECT_EQ(user_message(r.error), "The video engine stopped: the file grew far beyond its expected size");
    EXPECT_TRUE(working_files(out_dir).empty());
    EXPECT_FALSE(fs::exists(output));
    ASSERT_EQ(h.shell.notifications().size(), 1u);
  }
  {
    // Frames into a folder are held to the same cap, summed over the folder.
    Limits small(256 * 1024, 0);
    ScopedEnv blocks("FAKE_FFMPEG_BLOCKS", "64");
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    const std::string tiff = (out_dir / "shot.tiff").string();
    ASSERT_TRUE(h.state->scope.allow_write_path(tiff).ok());
    Json job = as_frames(good_job(), tiff);
    job["estimate"] = 1000;
    Reply r = start(job);
    EXPECT_EQ(user_message(r.error), "The video engine stopped: the file grew far beyond its expected size");
    EXPECT_TRUE(working_files(out_dir).empty());
    EXPECT_FALSE(fs::exists(out_dir / "shot"));
  }
  {
    Limits full(1ull << 30, std::numeric_limits<uint64_t>::max());
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    Reply r = start(good_job());
    EXPECT_EQ(user_message(r.error), "The video engine stopped: the disk is nearly full");
    EXPECT_TRUE(working_files(out_dir).empty());
  }
  {
    // A user's file of 1 MiB: an output of 1 MiB is within what it can make,
    // whatever the page's estimate says.
    Limits small(256 * 1024, 0);
    write_text(clip, std::string(1 << 20, 'v'));
    ScopedEnv blocks("FAKE_FFMPEG_BLOCKS", "16");
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    Json job = good_job();
    job["estimate"] = 1000;
    Reply r = start(job);
    ASSERT_FALSE(r.is_error()) << user_message(r.error);
    EXPECT_EQ(fs::file_size(output), 16u * 65536);
  }
}

// An export's size cap is the conversion's: from what the run reads of its
// inputs itself. However large the page's estimate, a run that grows past
// four times its inputs is stopped with the sentence (1 GiB of slack is
// 256 KiB here).
TEST_F(ExportFixture, ThePagesEstimateNeverRaisesTheSizeCap) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "grow");
  ScopedEnv blocks("FAKE_FFMPEG_BLOCKS", "64");
  struct Limits {
    Limits() { set_output_limits(256 * 1024, 0); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  } small;
  for (const std::optional<double> estimate : {std::optional<double>(), std::optional<double>(1e18)}) {
    Json job = good_job();
    if (estimate) job["estimate"] = *estimate;
    Reply r = start(job);
    EXPECT_EQ(user_message(r.error), "The video engine stopped: the file grew far beyond its expected size");
    EXPECT_TRUE(working_files(out_dir).empty());
    EXPECT_FALSE(fs::exists(output));
    // The run took its scratch folder along: the next job gets one of its own.
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
  }
}

// What is expected of an output is the most of its inputs' bytes and of a
// high-quality encoding of what they last; the page's estimate may lower that
// down to the inputs' bytes, never raise it.
TEST(OutputWatch, TheEstimateOnlyLowersWhatIsExpected) {
  const auto bounds = [](uint64_t input, uint64_t media) {
    OutputBounds b;
    b.input_bytes = input;
    b.media_bytes = media;
    return b;
  };
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  const struct {
    std::optional<double> estimate;
    OutputBounds bounds;
    uint64_t cap;
  } cases[] = {
      {std::nullopt, bounds(0, 0), kOutputSlackBytes},
      {std::nullopt, bounds(500, 0), 2000 + kOutputSlackBytes},
      {std::nullopt, bounds(500, 10000), 40000 + kOutputSlackBytes},
      {1000.0, bounds(500, 0), 2000 + kOutputSlackBytes},
      {1000.0, bounds(5000, 0), 20000 + kOutputSlackBytes},
      {1000.0, bounds(500, 10000), 4000 + kOutputSlackBytes},
      {1e18, bounds(500, 10000), 40000 + kOutputSlackBytes},
      {1e30, bounds(0, 0), kOutputSlackBytes},
      {-5.0, bounds(500, 10000), 2000 + kOutputSlackBytes},
      {std::nullopt, bounds(0, most), most},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_size_cap(c.estimate, c.bounds), c.cap)
        << (c.estimate ? *c.estimate : -1) << " " << c.bounds.input_bytes << " " << c.bounds.media_bytes;
  }
}

// How long an output may last: its inputs' lengths (each use counted) times
// the slowest speed, at least the ceiling when one of them has no length of
// its own (a picture, a file that is not media) or when the floor asks.
TEST(OutputWatch, TheLongestOutputComesFromTheInputsLengths) {
  const auto lasting = [](std::optional<double> length) {
    InputFacts f;
    f.length = length;
    f.pixels = 100;
    f.frame_rate = 10;
    f.channels = 2;
    f.sample_rate = 1000;
    return f;
  };
  const struct {
    std::vector<InputFacts> facts;
    double slowest, floor;
    double seconds;
    uint64_t media;
  } cases[] = {
      // 100 pixels at 10 frames a second, a quarter byte each; two channels of 1000 samples, 4 bytes each.
      {{lasting(2)}, 4, 0, 8, 2 * (250 + 8000)},
      {{lasting(2), lasting(2)}, 4, 0, 16, 4 * 8250},
      {{lasting(2), lasting(std::nullopt)}, 4, 0, kUnknownLengthCeiling, 2 * 8250},
      {{}, 4, 0, kUnknownLengthCeiling, 0},
      {{lasting(1000)}, 10, kUnknownLengthCeiling, 10000, 1000 * 8250},
      {{lasting(2)}, 10, kUnknownLengthCeiling, kUnknownLengthCeiling, 2 * 8250},
  };
  for (const auto& c : cases) {
    const OutputBounds b = output_bounds_of(c.facts, 0, c.slowest, c.floor);
    EXPECT_DOUBLE_EQ(b.seconds, c.seconds) << c.facts.size();
    EXPECT_EQ(b.media_bytes, c.media) << c.facts.size();
  }
  EXPECT_DOUBLE_EQ(output_time_limit(output_bounds_of({lasting(2)}, 0, 4)), 40);
}

// What a job asks for itself raises its time limit, never lowers it: its
// "-t", or its frame count at the highest rate named or read. A job that
// asks neither (one that loops, or stretches its inputs) keeps the limit of
// its inputs' lengths.
TEST(OutputWatch, TheJobsOwnLengthRaisesItsTimeLimit) {
  InputFacts clip;  // 2 s at 10 frames a second; 8 s at a quarter of the speed
  clip.length = 2;
  clip.frame_rate = 10;
  InputFacts picture;  // a picture read without a rate
  const auto args = [](std::vector<std::string> output) {
    std::vector<std::string> a{"-loop", "1", "-i", "p.png"};
    a.insert(a.end(), output.begin(), output.end());
    a.push_back("o.mp4");
    return a;
  };
  const struct {
    const char* name;
    InputFacts input;
    std::vector<std::string> args;
    double limit;
  } cases[] = {
      {"inputs alone", clip, args({}), 8 * 1.25 + 30},
      {"two hours asked", clip, args({"-t", "7200"}), 7200 * 1.25 + 30},
      {"less than the inputs", clip, args({"-t", "1"}), 8 * 1.25 + 30},
      {"frames at the output's rate", clip, args({"-r", "30", "-frames:v", "216000"}), 7200 * 1.25 + 30},
      {"frames at the inputs' rate", clip, args({"-frames:v", "72000"}), 7200 * 1.25 + 30},
      {"frames at no rate", picture, args({"-frames:v", "72000"}), kUnknownLengthCeiling * 1.25 + 30},
      {"-t beside fewer frames", clip, args({"-r", "30", "-frames:v", "300", "-t", "7200"}), 7200 * 1.25 + 30},
      {"stretched", clip, args({"-vf", "setpts=PTS*1000000"}), 8 * 1.25 + 30},
  };
  for (const auto& c : cases) {
    const OutputBounds bounds = output_bounds_of({c.input}, 0, 4);
    EXPECT_DOUBLE_EQ(output_time_limit(bounds, read_output_shape(c.args)), c.limit) << c.name;
  }
}

// Real ffmpeg: two hours of a photo held and of a colour, as the compiler
// asks for them, are made in full (they were stopped at 4,530 s, an hour and
// its margin); at 16x16 and a picture every ten seconds they take a second.
TEST_F(ExportFixture, TwoHoursOfAStillPictureOrAColourAreMadeInFull) {
  UseSidecars use(fennlow::test::real_sidecars());
  const std::string photo = (h.home.path() / "Videos" / "photo.png").string();
  ASSERT_TRUE(fennlow::test::make_media({"-f", "lavfi", "-i", "color=c=gray:s=16x16", "-frames:v", "1", photo}));
  ASSERT_TRUE(h.state->scope.allow_read_path(photo).ok());
  const struct {
    const char* name;
    std::vector<std::string> inputs;
    std::string graph;
  } cases[] = {
      {"Photo", {"-loop", "1", "-framerate", "1/10", "-i", photo}, "[0:v]fps=1/10,format=yuv420p[vout]"},
      {"Colour", {}, "color=c=0x336699:s=16x16:r=1/10,format=yuv420p[vout]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp = h.call("export_temp_dir").value.get<std::string>();
    const std::string out = (out_dir / (std::string(c.name) + ".mp4")).string();
    ASSERT_TRUE(h.state->scope.allow_write_path(out).ok());
    Json args = Json::array({"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y"});
    for (const auto& a : c.inputs) args.push_back(a);
    for (const auto& a : {std::string("-filter_complex_script"), temp + "/filter.txt", std::string("-map"),
                          std::string("[vout]"), std::string("-fps_mode"), std::string("cfr"), std::string("-c:v"),
                          std::string("libx264"), std::string("-preset"), std::string("medium"), std::string("-t"),
                          std::string("7200"), std::string("-f"), std::string("mp4"), out}) {
      args.push_back(a);
    }
    Reply r = start(Json{{"args", args}, {"duration", 7200}, {"output", out}, {"filterScript", c.graph}});
    ASSERT_FALSE(r.is_error()) << user_message(r.error);
    // Every picture is there, the last one ten seconds before the end.
    auto frames = run_sidecar(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", out});
    ASSERT_TRUE(frames.ok());
    std::vector<double> times;
    std::istringstream lines(frames.value());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) times.push_back(std::stod(line));
    }
    ASSERT_EQ(times.size(), 720u);
    EXPECT_NEAR(times.back(), 7190, 1e-3);
  }
}

// An input that gives nothing (a file swapped for a named pipe between the
// check and the run, here an ffmpeg that never writes) stops the export with
// a sentence once the run has shown no sign of work for the quiet limit (its
// minute is a second here); it leaves nothing and is reported.
TEST_F(ExportFixture, ARunThatMakesNoProgressIsStopped) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "hang");
  struct Quiet {
    Quiet() { set_no_progress_limit(std::chrono::seconds(1)); }
    ~Quiet() { set_no_progress_limit(std::chrono::seconds(60)); }
  } quiet;
  auto run = h.start("start_export", Json{{"jobId", "j1"}, {"job", good_job()}, {"tempDir", temp}});
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    h.call("cancel_job", Json{{"id", "export:j1"}});
    FAIL() << "the run was not stopped";
  }
  const Reply r = run.get();
  EXPECT_EQ(user_message(r.error), "The video engine stopped: it made no progress for 1 second");
  EXPECT_TRUE(working_files(out_dir).empty());
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(temp));
  ASSERT_EQ(h.shell.notifications().size(), 1u);
  EXPECT_EQ(h.shell.notifications()[0]["title"], "Export didn't finish");
}

// A finished export never replaces a file the user did not agree to replace:
// a name taken meanwhile gives the next free one, and two exports to one name
// write their own working files and both arrive.
TEST_F(ExportFixture, ATakenNameIsNeverReplacedUnasked) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  write_text(output, "someone's");
  Reply r = start(good_job());
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  EXPECT_EQ(r.value, (out_dir / "Trip 2.mp4").string());
  EXPECT_EQ(read_text(output), "someone's");
  EXPECT_EQ(read_text(out_dir / "Trip 2.mp4"), "copy\n");
  EXPECT_TRUE(h.state->scope.check_read_path((out_dir / "Trip 2.mp4").string()).ok());

  // Agreed in the save dialog: that file is replaced.
  note_agreed_replacement(output);
  temp = h.call("export_temp_dir").value.get<std::string>();
  overlay = temp + "/title.png";
  write_text(overlay, "\x89PNG....");
  Reply agreed = start(good_job());
  EXPECT_EQ(agreed.value, output);
  EXPECT_EQ(read_text(output), "copy\n");

  // Two exports to one new name at once.
  fs::remove(output);
  fs::remove(out_dir / "Trip 2.mp4");
  ScopedEnv slow("FAKE_FFMPEG_SLEEP", "0.1");
  std::vector<std::future<Reply>> runs;
  for (const char* id : {"a", "b"}) {
    const std::string dir = h.call("export_temp_dir").value.get<std::string>();
    write_text(dir + "/title.png", "\x89PNG....");
    std::string text = dump_json(good_job());
    for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at + dir.size())) {
      text.replace(at, temp.size(), dir);
    }
    runs.push_back(h.start("start_export", Json{{"jobId", id}, {"job", Json::parse(text)}, {"tempDir", dir}}));
  }
  std::set<std::string> answers;
  for (auto& run : runs) {
    Reply done = run.get();
    ASSERT_FALSE(done.is_error()) << dump_json(done.wire_json());
    answers.insert(done.value.get<std::string>());
  }
  EXPECT_EQ(answers, (std::set<std::string>{output, (out_dir / "Trip 2.mp4").string()}));
  EXPECT_EQ(read_text(output), "copy\n");
  EXPECT_EQ(read_text(out_dir / "Trip 2.mp4"), "copy\n");
  EXPECT_TRUE(working_files(out_dir).empty());
}

// Each export knows from its start which file it will write: two frame
// sequences running at once towards one new name each fill the folder they
// answer, their frames named after it; and a name promised while they run
// (an export still drawing its pictures) is another one, which its run then
// writes.
TEST_F(ExportFixture, ExportsRunningAtOnceEachNameTheirOwnFile) {
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  const fs::path log = h.home.path() / "ffmpeg.log";
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  const fs::path gate = h.home.path() / "gate";
  ScopedEnv gate_env("FAKE_FFMPEG_GATE", gate.string());
  const std::string tiff = (out_dir / "shot.tiff").string();
  ASSERT_TRUE(h.state->scope.allow_write_path(tiff).ok());
  const auto job_in = [&](const std::string& dir, const std::string& out, bool sequence) {
    write_text(dir + "/title.png", "\x89PNG....");
    std::string text = dump_json(good_job());
    for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at + dir.size())) {
      text.replace(at, temp.size(), dir);
    }
    if (sequence) return as_frames(Json::parse(text), out);
    Json job = Json::parse(text);
    job["output"] = out;
    job["args"].back() = out;
    return job;
  };
  // Each run is under way (its ffmpeg started) before the next one starts.
  const auto started = [&](size_t runs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const std::string lines = fs::exists(log) ? read_text(log) : std::string();
      if (static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) >= runs) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  std::vector<std::future<Reply>> runs;
  for (const char* id : {"a", "b"}) {
    const std::string dir = h.call("export_temp_dir").value.get<std::string>();
    runs.push_back(h.start("start_export", Json{{"jobId", id}, {"job", job_in(dir, tiff, true)}, {"tempDir", dir}}));
    ASSERT_TRUE(started(runs.size())) << id;
  }
  const fs::path promised = promise_output_path(out_dir / "shot", false);
  EXPECT_EQ(promised, out_dir / "shot 3");
  EXPECT_EQ(promise_output_path(output, false), output);
  EXPECT_EQ(promise_output_path(output, false), out_dir / "Trip 2.mp4");
  write_text(gate, "");
  std::set<std::string> answers;
  for (auto& run : runs) {
    Reply done = run.get();
    ASSERT_FALSE(done.is_error()) << dump_json(done.wire_json());
    answers.insert(done.value.get<std::string>());
  }
  // The fake writes its one "frame" under the pattern's own name.
  EXPECT_EQ(answers, (std::set<std::string>{(out_dir / "shot" / "shot-%05d.tiff").string(),
                                            (out_dir / "shot 2" / "shot 2-%05d.tiff").string()}));
  // The promised name is the one its run writes (granted as the promise grants it).
  ASSERT_TRUE(h.state->scope.allow_write_path(out_dir / "Trip 2.mp4").ok());
  const std::string dir = h.call("export_temp_dir").value.get<std::string>();
  const Reply second =
      h.call("start_export",
             Json{{"jobId", "c"}, {"job", job_in(dir, (out_dir / "Trip 2.mp4").string(), false)}, {"tempDir", dir}});
  ASSERT_FALSE(second.is_error()) << dump_json(second.wire_json());
  EXPECT_EQ(second.value, (out_dir / "Trip 2.mp4").string());
  EXPECT_EQ(read_text(out_dir / "Trip 2.mp4"), "copy\n");
  EXPECT_TRUE(working_files(out_dir).empty());
}

// At start, what a crash or a refusal left behind goes: working files of
// exports no longer running (named in the record, of our own pattern only),
// and scratch folders and graph files older than a day.
TEST(ExportLeftovers, TheStartSweepsOnlyOurOwnOldLeftovers) {
  fennlow::test::TempDir home;
  const fs::path data = home.path() / "data";
  const fs::path cache = home.path() / "cache";
  const fs::path user = home.path() / "Videos";
  fs::create_directories(user);
  const fs::path record = working_files_record(data);
  const fs::path crashed = user / "Trip.fennlow-part-0123456789ab.mp4";
  const fs::path frames = user / "shot.fennlow-part-0123456789ab";
  const fs::path mine = user / "Mine.mp4";  // recorded, but not a working name
  const fs::path alive = user / "Live.fennlow-part-0123456789ab.mp4";
  write_text(crashed, "half");
  fs::create_directories(frames);
  write_text(frames / "shot-00001.png", "x");
  write_text(mine, "the user's");
  write_text(alive, "running");
  // A process that has ended, and this one (still running).
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const auto entry = [](const fs::path& p, long pid) {
    return Json{{"path", base64url_encode(p.string())}, {"pid", pid}};
  };
  write_text(record, dump_json(Json{{"working", Json::array({entry(crashed, gone), entry(frames, gone),
                                                             entry(mine, gone), entry(alive, ::getpid())})}}));
  const fs::path scratch = cache / "export-tmp";
  const fs::path old_dir = scratch / "0b7c4a52-1f1e-4c3a-9d5e-2a7f1c9e8b11";
  const fs::path new_dir = scratch / "1c8d5b63-2a2f-4d4b-8e6f-3b8a2d0f9c22";
  const fs::path old_graph = scratch / "graph-2d9e6c74-3b3a-4e5c-9f7a-4c9b3e1a0d33.txt";
  const fs::path other = scratch / "notes";
  for (const auto& d : {old_dir, new_dir, other}) fs::create_directories(d);
  write_text(old_graph, "null");
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& p : {old_dir, old_graph, other}) fs::last_write_time(p, two_days_ago);

  sweep_export_leftovers(data, cache);
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(frames));
  EXPECT_EQ(read_text(mine), "the user's");
  EXPECT_EQ(read_text(alive), "running");
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_FALSE(fs::exists(old_graph));
  EXPECT_TRUE(fs::exists(new_dir));
  EXPECT_TRUE(fs::exists(other));
  // Only the running process's entry stays on record.
  EXPECT_EQ(read_text(record), dump_json(Json{{"working", Json::array({entry(alive, ::getpid())})}}));
}

TEST(ExportProgress, EventsFromSamples) {
  struct Case {
    double duration;
    FfmpegProgress sample;
    Json fraction, eta;
  } cases[] = {
      {10, {2.5, 2, false}, 0.25, 3.75},
      {10, {12, 2, false}, 1.0, 0.0},
      {10, {5, 0.01, false}, 0.5, nullptr},  // too slow to say
      {0, {5, 2, false}, 0.0, nullptr},      // no length to measure against
      {0, {5, 2, true}, 1.0, 0},
  };
  for (const auto& c : cases) {
    const Json e = export_progress_json("j", c.duration, c.sample);
    EXPECT_EQ(e["jobId"], "j");
    EXPECT_EQ(e["fraction"], c.fraction);
    EXPECT_EQ(e["eta"], c.eta);
    EXPECT_EQ(e["outTime"], c.sample.out_time);
  }
}

// A granted input whose name holds "%" is that one file: ffmpeg gets it
// through a link in the export's own folder. The export's own frames stay a pattern.
TEST_F(ExportFixture, InputNamesWithAPercentSignAreLinked) {
  UseSidecars use(fake_sidecars());
  const fs::path log = h.home.path() / "ffmpeg.log";
  ScopedEnv mode("FAKE_FFMPEG_MODE", "encode");
  ScopedEnv log_env("FAKE_FFMPEG_LOG", log.string());
  const std::string odd = (h.home.path() / "Videos" / "clip 100%d.mp4").string();
  write_text(odd, "a clip");
  ASSERT_TRUE(h.state->scope.allow_read_path(odd).ok());
  const std::string frames = temp + "/t1/%05d.png";
  write_text(temp + "/t1/00001.png", "\x89PNG....");
  Json job = replace_arg(good_job(), clip, {odd}, false);
  job = replace_arg(job, overlay, {frames}, false);
  Reply r = start(job);
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  const std::string line = read_text(log);
  EXPECT_EQ(line.find("clip 100%d"), std::string::npos) << line;
  EXPECT_NE(line.find(" -i " + fs::canonical(scratch_root).string() + "/"), std::string::npos) << line;
  EXPECT_NE(line.find("/input-"), std::string::npos) << line;
  EXPECT_NE(line.find(" -i " + frames + " "), std::string::npos) << line;

  // A "%" name that was never granted is refused like any other file.
  temp = h.call("export_temp_dir").value.get<std::string>();
  overlay = temp + "/title.png";
  write_text(overlay, "\x89PNG....");
  const std::string stranger = (outside / "x%d.mp4").string();
  write_text(stranger, "x");
  EXPECT_EQ(user_message(start(replace_arg(good_job(), clip, {stranger}, false)).error),
            "Fennlow can't open that file.");
}

// Real ffmpeg: a granted input whose content is a manifest or a playlist
// (behind an ID3 tag, which ffmpeg skips) fails the export, and the files
// it names are never opened.
TEST_F(ExportFixture, InputsHoldingListsAreNeverFollowed) {
  UseSidecars use(fennlow::test::real_sidecars());
  const fs::path folder = h.home.path() / "Videos";
  const fs::path secret = folder / "secret.mp4";
  ASSERT_TRUE(
      fennlow::test::make_media({"-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-c:v", "libx264", secret.string()}));
  fs::copy_file(secret, folder / "secret.ts");
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0');
  for (const std::string& text :
       {kDashManifest, id3 + "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsecret.ts\n#EXT-X-ENDLIST\n"}) {
    write_text(clip, text);
    temp = h.call("export_temp_dir").value.get<std::string>();
    overlay = temp + "/title.png";
    write_text(overlay, "\x89PNG....");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
    ASSERT_GE(::inotify_add_watch(watch, (folder / "secret.ts").c_str(), IN_OPEN | IN_ACCESS), 0);
    Reply r = start(good_job());
    EXPECT_TRUE(r.is_error()) << text;
    char buf[1024];
    EXPECT_LE(::read(watch, buf, sizeof buf), 0) << "a file the input names was opened";
    ::close(watch);
    EXPECT_FALSE(fs::exists(output));
  }
}

// Real ffmpeg: a run that ends well but wrote more or less picture or sound
// than the timeline lasts is a failure the user is told of, and leaves no
// file; one frame either way is still whole.
TEST_F(ExportFixture, AFileShorterThanTheTimelineIsNotCalledDone) {
  UseSidecars use(fennlow::test::real_sidecars());
  // 2 s of picture at 30 frames a second over 1.5 s of sound.
  ASSERT_TRUE(fennlow::test::make_media({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=2", "-f", "lavfi", "-i",
                                         "sine=d=1.5", "-c:v", "libx264", "-c:a", "aac", clip}));
  struct Case {
    double duration;
    std::string graph;
    std::string message;  // empty: exported
  };
  const std::vector<Case> cases{
      {2, "[0:v]null[vout];[0:a]apad=whole_dur=2[aout]", ""},
      // A frame short, a frame long: within a frame.
      {2 + 1.0 / 30, "[0:v]null[vout];[0:a]apad=whole_dur=2[aout]", ""},
      {2 - 1.0 / 30, "[0:v]null[vout];[0:a]apad=whole_dur=2,atrim=end=1.966667[aout]", ""},
      {2, "[0:v]null[vout];[0:a]apad=whole_dur=2.033333[aout]", ""},
      // Two frames short or long, and more.
      {3, "[0:v]null[vout];[0:a]apad=whole_dur=3[aout]",
       "The video engine stopped: its picture ends at 2.00 s of the timeline's 3.00 s, so the export was not kept"},
      {2 + 2.0 / 30, "[0:v]null[vout];[0:a]apad=whole_dur=2.066667[aout]",
       "The video engine stopped: its picture ends at 2.00 s of the timeline's 2.07 s, so the export was not kept"},
      {2, "[0:v]null[vout];[0:a]anull[aout]",
       "The video engine stopped: its sound ends at 1.51 s of the timeline's 2.00 s, so the export was not kept"},
      {1.5, "[0:v]null[vout];[0:a]anull[aout]",
       "The video engine stopped: its picture ends at 2.00 s, past the timeline's 1.50 s, so the export was not kept"},
      {2 - 2.0 / 30, "[0:v]trim=end_frame=58[vout];[0:a]apad=whole_dur=2[aout]",
       "The video engine stopped: its sound ends at 2.00 s, past the timeline's 1.93 s, so the export was not kept"},
      {1, "[0:v]trim=end=1[vout];[0:a]anull[aout]",
       "The video engine stopped: its sound ends at 1.51 s, past the timeline's 1.00 s, so the export was not kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graph + " for " + std::to_string(c.duration) + " s");
    temp = h.call("export_temp_dir").value.get<std::string>();
    Json args = Json::array({"-hide_banner",
                             "-loglevel",
                             "error",
                             "-progress",
                             "pipe:1",
                             "-nostats",
                             "-y",
                             "-i",
                             clip,
                             "-filter_complex_script",
                             temp + "/filter.txt",
                             "-map",
                             "[vout]",
                             "-map",
                             "[aout]",
                             "-c:v",
                             "libx264",
                             "-pix_fmt",
                             "yuv420p",
                             "-c:a",
                             "aac",
                             "-f",
                             "mp4",
                             output});
    const Json job{{"args", args}, {"duration", c.duration}, {"output", output}, {"filterScript", c.graph}};
    const size_t told = h.shell.notifications().size();
    Reply r = start(job);
    EXPECT_TRUE(working_files(out_dir).empty());
    ASSERT_EQ(h.shell.notifications().size(), told + 1);
    if (c.message.empty()) {
      ASSERT_FALSE(r.is_error()) << user_message(r.error);
      EXPECT_EQ(r.value, output);
      EXPECT_TRUE(fs::remove(output));
    } else {
      EXPECT_EQ(user_message(r.error), c.message);
      EXPECT_FALSE(fs::exists(output));
      EXPECT_EQ(h.shell.notifications().back()["title"], "Export didn't finish");
    }
  }
}

// Real ffmpeg: an export is made in full whatever it makes of small inputs.
// A noisy photo held 4 s at 30 frames a second makes about 2 MB of ProRes
// 422 HQ and 8 MB of PNG frames, where four times the photo and the slack
// (64 KiB here) stopped both; the same ProRes job growing without end
// (the fake ffmpeg) is still stopped near the cap of what it asks for.
TEST_F(ExportFixture, WhatTheJobAsksForIsMadeInFull) {
  struct Limits {
    Limits() { set_output_limits(64 * 1024, 0); }
    ~Limits() { set_output_limits(kOutputSlackBytes, kDiskMarginBytes); }
  } small;
  const std::string photo = (h.home.path() / "Videos" / "noise.png").string();
  ASSERT_TRUE(fennlow::test::make_media(
      {"-f", "lavfi", "-i", "color=c=gray:s=160x90", "-vf", "noise=alls=100:allf=u", "-frames:v", "1", photo}));
  ASSERT_TRUE(h.state->scope.allow_read_path(photo).ok());
  const std::string graph =
      "color=c=0x000000:s=160x90:r=30/1,trim=end_frame=1,format=yuv444p,loop=loop=119:size=1[n0];"
      "[0:v]fps=30/1,trim=end_frame=120,setpts=PTS-STARTPTS,format=yuva444p[n1];"
      "[n0][n1]overlay=x=0:y=0:eof_action=pass:shortest=0:format=yuv444[n3];[n3]trim=end_frame=120,format=yuv444p[n4]";
  const auto job = [&](const std::string& out, std::vector<std::string> codec, bool sound, int seconds = 4) {
    Json args = Json::array({"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y", "-loop",
                             "1", "-framerate", "30/1", "-i", photo, "-filter_complex_script", temp + "/filter.txt",
                             "-map", "[n4]"});
    if (sound) {
      args.push_back("-map");
      args.push_back("[n5]");
    }
    args.push_back("-fps_mode");
    args.push_back("cfr");
    for (auto& a : codec) args.push_back(std::move(a));
    args.push_back("-t");
    args.push_back(std::to_string(seconds));
    args.push_back("-f");
    args.push_back(sound ? "mov" : "image2");
    args.push_back(out);
    Json j{{"args", args},
           {"duration", seconds},
           {"output", out},
           {"filterScript", sound ? graph + ";anullsrc=r=48000:cl=stereo:d=4[n5]" : graph},
           {"estimate", 1000}};
    if (!sound) j["sequence"] = true;
    return j;
  };
  const std::string mov = (out_dir / "Held.mov").string(), png = (out_dir / "Held.png").string();
  for (const auto& path : {mov, png}) ASSERT_TRUE(h.state->scope.allow_write_path(path).ok());
  const std::vector<std::string> prores_codecs = {"-c:v", "prores_ks", "-profile:v",  "3",    "-vendor",
                                                  "apl0", "-pix_fmt",  "yuv422p10le", "-c:a", "pcm_s24le"};
  const Json prores = job(mov, prores_codecs, true);
  // The cap from the photo alone, as it was.
  const uint64_t before =
      output_size_cap(std::nullopt, output_bounds({photo}, kExportSlowestSpeed, kUnknownLengthCeiling));
  {
    UseSidecars use(fennlow::test::real_sidecars());
    Reply r = start(prores);
    ASSERT_FALSE(r.is_error()) << user_message(r.error);
    EXPECT_GT(fs::file_size(mov), before);
    std::cout << "ProRes: " << fs::file_size(mov) << " bytes, the inputs' cap " << before << "\n";
    temp = h.call("export_temp_dir").value.get<std::string>();
    r = start(job(png, {"-c:v", "png", "-pix_fmt", "rgb24", "-start_number", "1"}, false));
    ASSERT_FALSE(r.is_error()) << user_message(r.error);
    uint64_t frames = 0, bytes = 0;
    for (const auto& e : fs::directory_iterator(out_dir / "Held")) ++frames, bytes += e.file_size();
    EXPECT_EQ(frames, 120u);
    EXPECT_GT(bytes, before);
    std::cout << "PNG frames: " << bytes << " bytes\n";
  }
  // What the same job asks for over the fake's 2 s: 62 frames of 160x90 at 4
  // bytes a pixel and 2 s of stereo sound as 64-bit samples, a quarter more,
  // and the slack: 6.4 MB, 98 of the fake's 64 KiB blocks.
  UseSidecars use(fake_sidecars());
  ScopedEnv mode("FAKE_FFMPEG_MODE", "grow");
  for (const auto& [blocks, made] : {std::pair{"90", true}, std::pair{"106", false}}) {
    ScopedEnv count("FAKE_FFMPEG_BLOCKS", blocks);
    fs::remove(mov);
    temp = h.call("export_temp_dir").value.get<std::string>();
    Reply r = start(job(mov, prores_codecs, true, 2));
    if (made) {
      EXPECT_FALSE(r.is_error()) << blocks << ": " << user_message(r.error);
    } else {
      EXPECT_EQ(user_message(r.error), "The video engine stopped: the file grew far beyond its expected size")
          << blocks;
      EXPECT_FALSE(fs::exists(mov));
    }
    EXPECT_TRUE(working_files(out_dir).empty());
  }
}
