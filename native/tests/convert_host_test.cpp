// A conversion through the headless program as the page drives it: the files
// and the folder chosen in dialogs, the job added, its snapshots on the event
// stream until it is done, and a hostile job refused before any ffmpeg runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "tests/event_stream.h"
#include "tests/host_process.h"
#include "tests/media_support.h"
#include "tests/test_support.h"

using namespace fennlow;
namespace fs = std::filesystem;

namespace {

struct ConvertHost {
  ConvertHost() : host(home.path()) {}
  Json call(const std::string& command, const Json& args) const {
    const auto r = host.call(command, dump_json(args));
    auto j = parse_json(r.body);
    return Json{{"ok", r.headers.at("x-fennlow-ipc") == "ok"}, {"value", j ? *j : Json(r.body)}};
  }
  Json pick(const std::string& command, const fs::path& chosen) const {
    host.post("/test/dialogs", dump_json(Json{{"answers", Json::array({Json::array({chosen.string()})})}}));
    return call(command, Json::object());
  }
  test::TempDir home;
  test::HostProcess host;
};

TEST(ConvertHost, PickedFilesConvertIntoAPickedFolder) {
  ConvertHost h;
  ASSERT_TRUE(h.host.ready());
  const fs::path clips = h.home.path() / "Clips";
  const fs::path out = h.home.path() / "Converted";
  fs::create_directories(clips);
  fs::create_directories(out);
  const fs::path clip = clips / "clip.mov";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-c:v", "libx264", clip.string()}));
  const Json picked = h.pick("pick_media", clip);
  ASSERT_TRUE(picked["ok"]) << dump_json(picked);
  const Json folder = h.pick("convert_pick_folder", out);
  ASSERT_TRUE(folder["ok"]) << dump_json(folder);
  EXPECT_EQ(folder["value"], fs::canonical(out).string());

  test::EventStream events(h.host.port(), h.host.token());
  const Json job{{"id", "jhost0"},
                 {"name", "clip.mov"},
                 {"steps", Json::array({Json{{"label", "Converting"},
                                             {"args",
                                              {"-i", fs::canonical(clip).string(), "-c:v", "libx264", "-preset",
                                               "ultrafast", "-f", "mp4", "{out}"}},
                                             {"duration", 2},
                                             {"weight", 2}}})},
                 {"extension", "mp4"},
                 {"folder", folder["value"]},
                 {"stem", "clip"}};
  const Json added = h.call("convert_add", {{"jobs", Json::array({job})}});
  ASSERT_TRUE(added["ok"]) << dump_json(added);
  EXPECT_EQ(added["value"][0]["state"], "queued");
  EXPECT_EQ(added["value"][0]["output"], (fs::canonical(out) / "clip.mp4").string());
  // Snapshot by snapshot until the done one (or the stream ends).
  std::vector<Json> snapshots;
  for (size_t n = 1; n < 1000; ++n) {
    snapshots = events.wait_for("convert-progress", n);
    if (snapshots.size() < n || snapshots.back()["state"] == "done") break;
  }
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back()["state"], "done");
  EXPECT_EQ(snapshots.back()["fraction"], 1.0);
  EXPECT_TRUE(fs::exists(out / "clip.mp4"));
  const Json list = h.call("convert_list", Json::object());
  EXPECT_EQ(list["value"][0]["bytes"], fs::file_size(out / "clip.mp4"));

  // A folder that is neither beside an input nor picked is refused.
  fs::create_directories(h.home.path() / "Elsewhere");
  Json other = job;
  other["id"] = "jhost1";
  other["folder"] = (h.home.path() / "Elsewhere").string();
  const Json refused = h.call("convert_add", {{"jobs", Json::array({other})}});
  EXPECT_FALSE(refused["ok"]);
  EXPECT_EQ(refused["value"]["code"], "path_not_allowed");

  // "files": null is no list: the shell's invalid-arguments answer, nothing queued.
  Json nulls = job;
  nulls["id"] = "jhost2";
  nulls["files"] = nullptr;
  const Json rejected = h.call("convert_add", {{"jobs", Json::array({nulls})}});
  EXPECT_FALSE(rejected["ok"]);
  EXPECT_EQ(h.call("convert_list", Json::object())["value"].size(), 1u);
}

}  // namespace
