// Real exports through the headless program with the real ffmpeg: progress
// on the event stream, a cancel that leaves nothing behind, a frame sequence
// whose folder name is taken.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/json.h"
#include "tests/event_stream.h"
#include "tests/host_process.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::EventStream;
using fennlow::test::HostProcess;
using fennlow::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Whether a folder holds no working file or folder of an export.
bool no_working_files(const fs::path& folder) {
  // The error_code forms don't throw: a folder that can't be opened sets ec, the loop never starts
  // and the folder counts as holding none.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".fennlow-part") != std::string::npos) return false;
  }
  return true;
}

// One running program with a home folder of its own, and helpers that send it the commands an
// export needs. The constructor only names the clip; a test has to make that file before it starts
// an export.
struct ExportHost {
  ExportHost() : host(home.path()) {
    cache = home.path() / "cache" / "com.tolvdevelopers.fennlow";
    out = home.path() / "Exports";
    fs::create_directories(out);
    fs::create_directories(cache / "media");
    clip = (cache / "media" / "clip.mkv").string();
  }

  // Folds a reply into "ok" and "value", so that a refused command can be checked like a
  // successful one. A body that isn't JSON becomes a JSON string.
  Json call(const std::string& command, const Json& args) const {
    const auto r = host.call(command, dump_json(args));
    auto j = parse_json(r.body);
    Json answer = j ? *j : Json(r.body);
    return Json{{"ok", r.headers.at("x-fennlow-ipc") == "ok"}, {"value", answer}};
  }

  // Grants an output path the way the export sheet does: through the save dialog.
  void grant(const fs::path& path) {
    // The answer has to be waiting before the dialog is asked for. The outer array holds one entry
    // per dialog, the inner one the paths picked in it, as in [["/x/Trip.mp4"]].
    host.post("/test/dialogs", dump_json(Json{{"answers", Json::array({Json::array({path.string()})})}}));
    // substr(1) cuts the dot, so ".mp4" is sent as "mp4"; a path without an extension would make
    // it throw.
    const Json picked =
        call("pick_export_path",
             {{"defaultName", "x"}, {"extension", path.extension().string().substr(1)}, {"directory", nullptr}});
    ASSERT_EQ(picked["value"], path.string());
  }

  std::string temp_dir() const { return call("export_temp_dir", Json::object())["value"].get<std::string>(); }

  // A job as the page's compiler shapes it.
  Json job(const std::string& temp, const fs::path& output, double seconds, const std::vector<std::string>& input_opts,
           const std::vector<std::string>& codec, bool sequence) const {
    Json args = Json::array({"-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y"});
    // ffmpeg applies an option to the next file named, so input options such as "-stream_loop"
    // must come before "-i".
    for (const auto& a : input_opts) args.push_back(a);
    for (const auto& a : {std::string("-i"), clip, std::string("-filter_complex_script"), temp + "/filter.txt",
                          std::string("-map"), std::string("[vout]")}) {
      args.push_back(a);
    }
    // A sequence has pictures only: its script below defines no [aout], and ffmpeg fails on a
    // mapped label that the graph doesn't have.
    if (!sequence) {
      args.push_back("-map");
      args.push_back("[aout]");
    }
    args.push_back("-fps_mode");
    args.push_back("cfr");
    for (const auto& a : codec) args.push_back(a);
    args.push_back("-t");
    args.push_back(std::to_string(static_cast<int>(seconds)));
    args.push_back(output.string());
    Json j{{"args", args},
           {"duration", seconds},
           {"output", output.string()},
           {"filterScript", "[0:v]scale=w=320:h=180,format=yuv420p[vout];[0:a]anull[aout]"}};
    if (sequence) {
      j["filterScript"] = "[0:v]scale=w=160:h=90,fps=fps=10[vout]";
      j["sequence"] = true;
    }
    return j;
  }

  // The running ffmpeg children of the program.
  std::vector<pid_t> sidecar_children() const {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state, ppid;
      // Some entries of /proc aren't processes, and a process can end between the listing and the
      // read; when the fields can't be read, the entry is skipped.
      if (!(stat >> pid >> name >> state >> ppid)) continue;
      // A child that has ended but hasn't been waited for shows state Z; it no longer runs and
      // doesn't count.
      if (ppid == std::to_string(host.pid()) && state != "Z") out.push_back(std::stoi(pid));
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: home must exist before host is
  // started with its path, and must outlive host.
  TempDir home;
  HostProcess host;
  fs::path cache, out;
  std::string clip;
};

}  // namespace

TEST(ExportHost, ARealExportWithProgressThenACancelThenAFrameSequence) {
  ExportHost h;
  ASSERT_TRUE(h.host.ready());
  ASSERT_TRUE(fennlow::test::make_media({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=2", "-f", "lavfi", "-i",
                                         "sine=d=2", "-c:v", "libx264", "-c:a", "aac", "-shortest", h.clip}));
  EventStream events(h.host.port(), h.host.token());
  const std::vector<std::string> h264{"-c:v",    "libx264", "-crf", "23",   "-preset", "medium",    "-pix_fmt",
                                      "yuv420p", "-c:a",    "aac",  "-b:a", "128k",    "-movflags", "+faststart"};

  // 1. A whole export: progress events, the final name, nothing left over.
  const fs::path trip = h.out / "Trip.mp4";
  h.grant(trip);
  std::string temp = h.temp_dir();
  std::vector<std::string> mp4 = h264;
  mp4.insert(mp4.end(), {"-f", "mp4"});
  const Json done =
      h.call("start_export", {{"jobId", "a"}, {"job", h.job(temp, trip, 2, {}, mp4, false)}, {"tempDir", temp}});
  ASSERT_TRUE(done["ok"]) << dump_json(done);
  EXPECT_EQ(done["value"], trip.string());
  EXPECT_GT(fs::file_size(trip), 1000u);
  EXPECT_TRUE(no_working_files(h.out));
  EXPECT_FALSE(fs::exists(temp));
  const auto progress = events.wait_for("export-progress", 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["jobId"], "a");
  EXPECT_EQ(progress.back()["fraction"], 1.0);
  EXPECT_EQ(progress.back()["eta"], 0);

  // 2. A long export cancelled after its first progress: no working file, no child.
  const fs::path longer = h.out / "Long.mp4";
  h.grant(longer);
  temp = h.temp_dir();
  // The wait below counts job a's events too: if a sent 3, the fourth is the first one from job b.
  const size_t seen = progress.size();
  // start_export answers only once the export is over, so it runs on a second thread while this
  // one cancels. The lambda holds temp by reference, so temp must keep its value until the future
  // is ready.
  auto running = std::async(std::launch::async, [&] {
    return h.call(
        "start_export",
        {{"jobId", "b"}, {"job", h.job(temp, longer, 600, {"-stream_loop", "-1"}, mp4, false)}, {"tempDir", temp}});
  });
  const auto more = events.wait_for("export-progress", seen + 1);
  ASSERT_GT(more.size(), seen);
  EXPECT_EQ(more.back()["jobId"], "b");
  // Shows that the search does find a running ffmpeg; without this, the empty list after the
  // cancel would prove nothing.
  EXPECT_FALSE(h.sidecar_children().empty());
  EXPECT_EQ(h.call("cancel_job", {{"id", "export:b"}})["value"], true);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Json cancelled = running.get();
  EXPECT_FALSE(cancelled["ok"]);
  EXPECT_EQ(cancelled["value"]["code"], "cancelled");
  EXPECT_TRUE(no_working_files(h.out));
  EXPECT_FALSE(fs::exists(longer));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(h.sidecar_children().empty());

  // 3. Frames into a folder whose name is taken: "shot 2".
  fs::create_directory(h.out / "shot");
  // The stem names both the folder and the frames. As "shot" is taken, the first frame is expected
  // at "shot 2/shot 2-00001.png".
  const fs::path shot = h.out / "shot.png";
  h.grant(shot);
  temp = h.temp_dir();
  const Json frames = h.call(
      "start_export", {{"jobId", "c"},
                       {"job", h.job(temp, shot, 1, {},
                                     {"-c:v", "png", "-pix_fmt", "rgb24", "-start_number", "1", "-f", "image2"}, true)},
                       {"tempDir", temp}});
  ASSERT_TRUE(frames["ok"]) << dump_json(frames);
  EXPECT_EQ(frames["value"], (h.out / "shot 2" / "shot 2-00001.png").string());
  size_t count = 0;
  for (const auto& f : fs::directory_iterator(h.out / "shot 2")) count += f.path().extension() == ".png";
  // One second at the script's 10 frames a second gives ten pictures.
  EXPECT_EQ(count, 10u);
  EXPECT_TRUE(fs::is_empty(h.out / "shot"));
  EXPECT_TRUE(no_working_files(h.out));
}
