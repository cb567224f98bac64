// Assistant calls on their way to the page: the checks of every call, the two
// methods that touch files, and the waiting calls' ends (the page's answer,
// AI access turned off, no page, the time-out, too many at once).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "assistant/control.h"
#include "base/text.h"
#include "tests/assistant_support.h"

using namespace fennlow;
using fennlow::test::AnswerBox;
using fennlow::test::IoThreads;
using fennlow::test::StandInPage;
using fennlow::test::TempDir;

namespace fs = std::filesystem;

namespace {

Json refusal(const std::string& text) { return Json{{"error", text}, {"ok", false}}; }

struct ControlTest : ::testing::Test {
  IoThreads io{2};
  TempDir dir;
  StandInPage page{io.io, dir / "Projects"};

  // The answer of one call that the page never sees, or the call it sees.
  Json dispatch(const Json& request, CallOrigin origin = CallOrigin::Local) {
    AnswerBox box;
    page.auto_answer = true;
    control_dispatch(request, *page.state, origin, box.fn());
    auto answers = box.wait(1);
    return answers.empty() ? Json() : answers[0];
  }
  // The params the page received for one forwarded call.
  Json forwarded_params(const Json& request, CallOrigin origin = CallOrigin::Local) {
    const size_t before = page.taken().size();
    const Json answer = dispatch(request, origin);
    EXPECT_EQ(answer, (Json{{"ok", true}, {"result", request["method"]}})) << dump_json(answer);
    auto calls = page.taken();
    return calls.size() > before ? calls.back()["params"] : Json();
  }
};

}  // namespace

TEST_F(ControlTest, MethodNamesAreCheckedAndAccessOffRefusesEverything) {
  struct Case {
    Json request;
    bool enabled;
    Json expected;  // null: forwarded
  };
  const std::string long_name(64, 'a');
  const std::vector<Case> cases = {
      {Json{{"method", "no such"}}, false, refusal(kAiAccessOff)},
      {Json{{"method", "app.status"}}, false, refusal(kAiAccessOff)},
      {Json{{"method", long_name}}, true, refusal(kNoMethod)},
      {Json{{"method", std::string(63, 'a')}}, true, nullptr},
      {Json{{"method", ""}}, true, refusal(kNoMethod)},
      {Json{{"method", "clip-update"}}, true, refusal(kNoMethod)},
      {Json{{"method", "clip update"}}, true, refusal(kNoMethod)},
      {Json{{"method", 5}}, true, refusal(kNoMethod)},
      {Json{{"params", {}}}, true, refusal(kNoMethod)},
      {Json::array({"app.status"}), true, refusal(kNoMethod)},
      {Json{{"method", "clip.audioEffect"}}, true, nullptr},
      {Json{{"method", "made_up_name"}}, true, nullptr},
  };
  for (const auto& c : cases) {
    page.state->enabled = c.enabled;
    const Json answer = dispatch(c.request);
    if (c.expected.is_null()) {
      EXPECT_EQ(answer["ok"], true) << dump_json(c.request);
    } else {
      EXPECT_EQ(answer, c.expected) << dump_json(c.request);
    }
  }
}

TEST_F(ControlTest, TheCallReachesThePageWithItsIdMethodAndParams) {
  const Json params = forwarded_params(Json{{"method", "timeline.split"}, {"params", {{"at", 2.5}}}, {"id", "x"}});
  EXPECT_EQ(params, (Json{{"at", 2.5}}));
  const auto call = page.taken().back();
  ASSERT_TRUE(call["id"].is_string());
  EXPECT_EQ(call["id"].get<std::string>().size(), 32u);
  EXPECT_NE(call["id"], "x");
  std::vector<std::string> keys;
  for (const auto& [k, v] : call.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "method", "params"}));
  // Absent params arrive as null.
  EXPECT_TRUE(forwarded_params(Json{{"method", "app.status"}}).is_null());
}

TEST_F(ControlTest, AnExportWithoutOutputGoesToTheExportsFolderUnderItsCleanedName) {
  struct Case {
    Json params;
    std::string expected_stem;  // before " <seconds>."
    std::string container;      // empty: the preset's, put on by the page
  };
  const std::vector<Case> cases = {
      {Json::object(), "Fennlow export", ""},
      {nullptr, "Fennlow export", ""},
      {Json{{"name", "a/b:c"}, {"container", "MOV"}}, "a_b_c", "mov"},
      {Json{{"name", std::string(100, 'x')}}, std::string(80, 'x'), ""},
      {Json{{"name", "   "}}, "", ""},
      {Json{{"name", "Été 夏 - 2"}}, "Été 夏 - 2", ""},
      // Direction controls go; a long name of wide characters keeps what the file system holds.
      {Json{{"name", "Trip \u202E4pm\u2069"}}, "Trip 4pm", ""},
      {Json{{"name",
             [] {
               std::string s;
               for (int i = 0; i < 100; ++i) s += "日";
               return s;
             }()}},
       [] {
         std::string s;
         for (int i = 0; i < 54; ++i) s += "日";
         return s;
       }(),
       ""},
      // The settings' file type is the one written.
      {Json{{"settings", {{"container", "wav"}}}}, "Fennlow export", "wav"},
      {Json{{"container", "mp4"}, {"settings", {{"container", "GIF"}, {"fps", 10}}}}, "Fennlow export", "gif"},
      {Json{{"container", "mov"}, {"settings", {{"container", nullptr}}}}, "Fennlow export", "mov"},
  };
  for (const auto& c : cases) {
    const Json params = forwarded_params(Json{{"method", "export.start"}, {"params", c.params}});
    ASSERT_TRUE(params.contains("output")) << dump_json(c.params);
    const fs::path output = params["output"].get<std::string>();
    EXPECT_EQ(output.parent_path().filename(), "Exports");
    EXPECT_TRUE(fs::is_directory(output.parent_path()));
    const std::string name = output.filename().string();
    ASSERT_EQ(name.rfind(c.expected_stem + " ", 0), 0u) << name;
    const std::string rest = name.substr(c.expected_stem.size() + 1);
    const auto dot = rest.find('.');
    EXPECT_GT(std::stoll(rest.substr(0, dot)), 1'700'000'000);
    EXPECT_EQ(dot == std::string::npos ? "" : rest.substr(dot + 1), c.container) << name;
  }
  for (const Json& params : {Json{{"container", "avi"}}, Json{{"settings", {{"container", "avi"}}}},
                             Json{{"container", "mp4"}, {"settings", {{"container", 7}}}}}) {
    EXPECT_EQ(dispatch(Json{{"method", "export.start"}, {"params", params}}),
              refusal("Choose a container such as mp4, mov or gif."))
        << dump_json(params);
  }
  EXPECT_EQ(dispatch(Json{{"method", "export.start"}, {"params", 5}})["ok"], false);
}

TEST_F(ControlTest, AnExportOutputIsCheckedAndARelayedOneIsIgnored) {
  const fs::path existing = dir / "taken.mp4";
  fennlow::test::write_text(existing, "x");
  const std::string fresh = (dir / "fresh.mov").string();
  struct Case {
    Json params;
    Json expected;  // null: forwarded with that output
  };
  const std::vector<Case> cases = {
      {Json{{"output", "relative.mp4"}}, refusal("\u2068relative.mp4\u2069 is not a full path.")},
      {Json{{"output", ""}},
       refusal("output is empty: give the file's full path, or leave output out to save in the Exports folder.")},
      {Json{{"output", (dir / "x.txt").string()}}, refusal("Export to a video, GIF or sound file name.")},
      {Json{{"output", (dir / "noext").string()}}, refusal("Export to a video, GIF or sound file name.")},
      // The file type is checked whether or not an output is given.
      {Json{{"output", (dir / "x.mp4").string()}, {"container", "exe"}},
       refusal("Choose a container such as mp4, mov or gif.")},
      {Json{{"output", (dir / "x.mp4").string()}, {"container", 7}},
       refusal("Choose a container such as mp4, mov or gif.")},
      {Json{{"output", existing.string()}},
       refusal(isolate_name(existing.string()) + " already exists. Choose another name, or say to replace it.")},
      {Json{{"output", existing.string()}, {"overwrite", false}},
       refusal(isolate_name(existing.string()) + " already exists. Choose another name, or say to replace it.")},
      {Json{{"output", existing.string()}, {"overwrite", "true"}},
       refusal(isolate_name(existing.string()) + " already exists. Choose another name, or say to replace it.")},
      {Json{{"output", existing.string()}, {"overwrite", true}}, nullptr},
      {Json{{"output", fresh}}, nullptr},
  };
  for (const auto& c : cases) {
    const Json request{{"method", "export.start"}, {"params", c.params}};
    if (c.expected.is_null()) {
      const Json params = forwarded_params(request);
      EXPECT_EQ(params["output"], c.params["output"]);
      EXPECT_TRUE(page.scope.check_write_path(params["output"].get<std::string>()).ok());
    } else {
      EXPECT_EQ(dispatch(request), c.expected) << dump_json(c.params);
    }
  }
  // A relayed export always goes to the default place, whatever it asks.
  const Json relayed = forwarded_params(
      Json{{"method", "export.start"}, {"params", {{"output", existing.string()}, {"overwrite", true}}}},
      CallOrigin::Remote);
  EXPECT_EQ(fs::path(relayed["output"].get<std::string>()).parent_path().filename(), "Exports");
  EXPECT_FALSE(relayed.contains("overwrite"));
}

// "overwrite" lets the finished export take the existing file's place: the
// agreement is recorded for that very file, and for nothing else.
TEST_F(ControlTest, ReplacingAnExistingFileIsAgreedOnlyWhenAskedFor) {
  const fs::path existing = dir / "taken.mp4";
  fennlow::test::write_text(existing, "x");
  std::vector<std::string> agreed;
  page.state->agree_replacement = [&agreed](const fs::path& path) { agreed.push_back(path.string()); };
  struct Case {
    Json params;
    CallOrigin origin;
    bool agrees;
  };
  const std::vector<Case> cases = {
      {Json{{"output", existing.string()}, {"overwrite", true}}, CallOrigin::Local, true},
      // Nothing there to replace.
      {Json{{"output", (dir / "fresh.mp4").string()}, {"overwrite", true}}, CallOrigin::Local, false},
      // Refused: it exists and replacing it was not asked for.
      {Json{{"output", existing.string()}}, CallOrigin::Local, false},
      {Json{{"output", existing.string()}, {"overwrite", "true"}}, CallOrigin::Local, false},
      // A relayed export goes to a new file in the default place.
      {Json{{"output", existing.string()}, {"overwrite", true}}, CallOrigin::Remote, false},
  };
  for (const auto& c : cases) {
    agreed.clear();
    const Json answer = dispatch(Json{{"method", "export.start"}, {"params", c.params}}, c.origin);
    if (c.agrees) {
      ASSERT_EQ(answer["ok"], true) << dump_json(answer);
      EXPECT_EQ(agreed, std::vector<std::string>{page.taken().back()["params"]["output"].get<std::string>()});
      EXPECT_EQ(agreed, std::vector<std::string>{existing.string()});
    } else {
      EXPECT_TRUE(agreed.empty()) << dump_json(c.params);
    }
  }
}

// Each export is told the file it will write: a second and a third export to
// one new name, started before the first has written anything, get the next
// free names, each granted; a replacement is agreed only for the export that
// takes the name.
TEST_F(ControlTest, ExportsToOneNameAtOnceAreEachToldTheirOwnFile) {
  const fs::path existing = dir / "taken.mp4";
  fennlow::test::write_text(existing, "x");
  std::vector<std::string> agreed;
  page.state->agree_replacement = [&agreed](const fs::path& path) { agreed.push_back(path.string()); };
  const auto output_of = [&](const Json& params) {
    return forwarded_params(Json{{"method", "export.start"}, {"params", params}})["output"].get<std::string>();
  };
  const std::string fresh = (dir / "fresh.mp4").string();
  const std::vector<std::string> told = {output_of({{"output", fresh}}), output_of({{"output", fresh}}),
                                         output_of({{"output", fresh}})};
  EXPECT_EQ(told, (std::vector<std::string>{fresh, (dir / "fresh 2.mp4").string(), (dir / "fresh 3.mp4").string()}));
  for (const auto& path : told) EXPECT_TRUE(page.scope.check_write_path(path).ok()) << path;
  EXPECT_EQ(output_of({{"output", existing.string()}, {"overwrite", true}}), existing.string());
  EXPECT_EQ(output_of({{"output", existing.string()}, {"overwrite", true}}), (dir / "taken 2.mp4").string());
  EXPECT_EQ(agreed, std::vector<std::string>{existing.string()});

  // Refused by the page (an odd frame size, say): the name is free again for the next try.
  const std::string again = (dir / "again.mp4").string();
  AnswerBox box;
  page.auto_answer = false;
  control_dispatch(Json{{"method", "export.start"}, {"params", {{"output", again}}}}, *page.state, CallOrigin::Local,
                   box.fn());
  const auto calls = page.wait_calls(page.taken().size());
  control_reply(*page.state, calls.back()["id"].get<std::string>(), refusal("Use even numbers."));
  ASSERT_EQ(box.wait(1).size(), 1u);
  EXPECT_EQ(output_of({{"output", again}}), again);
}

// An export never writes into the program's own folders: a call naming one is
// refused at once, before anything is granted or the page hears of it.
TEST_F(ControlTest, AnExportIntoTheProgramsOwnFoldersIsRefusedAtOnce) {
  const fs::path data = dir / "data";
  const fs::path cache = dir / "cache";
  fs::create_directories(data / "social");
  fs::create_directories(cache / "export-tmp");
  fs::create_symlink(data, dir / "link-to-data");
  page.state->own_folders = {data, cache};
  const std::vector<fs::path> refused = {
      data / "out.mp4",
      data / "social" / "out.mp4",
      cache / "export-tmp" / "out.mov",
      dir / "link-to-data" / "out.mp4",
  };
  for (const fs::path& output : refused) {
    const Json request{{"method", "export.start"}, {"params", {{"output", output.string()}}}};
    EXPECT_EQ(dispatch(request), refusal("Fennlow can't write there.")) << output;
    EXPECT_FALSE(page.scope.check_write_path(output.string()).ok()) << output;
  }
  EXPECT_TRUE(page.taken().empty());
  // Next to them is fine.
  const std::string beside = (dir / "beside.mp4").string();
  EXPECT_EQ(forwarded_params(Json{{"method", "export.start"}, {"params", {{"output", beside}}}})["output"], beside);
}

TEST_F(ControlTest, ImportPathsAreCheckedGrantedAndRelayedOnesStayInTheUsersMedia) {
  const fs::path media = dir / "Videos";
  fs::create_directories(media);
  fennlow::test::write_text(media / "clip.mp4", "x");
  fennlow::test::write_text(media / "LOOK.CUBE", "x");
  fennlow::test::write_text(dir / "elsewhere.mp4", "x");
  const std::string clip = (media / "clip.mp4").string();
  const std::string look = (media / "LOOK.CUBE").string();
  const std::string elsewhere = (dir / "elsewhere.mp4").string();
  const std::string missing = (media / "gone.mp4").string();
  const std::string reversed = (media / "\u202Egnp.exe.mp4").string();
  page.state->remote_import_allowed = [&](const fs::path& p) { return p.parent_path() == fs::canonical(media); };

  Json many = Json::array();
  for (int i = 0; i < 501; ++i) many.push_back(clip);
  struct Case {
    Json params;
    CallOrigin origin;
    Json expected;  // null: forwarded
  };
  const std::vector<Case> cases = {
      {Json::object(), CallOrigin::Local, refusal("Give between 1 and 500 file paths.")},
      {Json{{"paths", Json::array()}}, CallOrigin::Local, refusal("Give between 1 and 500 file paths.")},
      {Json{{"paths", many}}, CallOrigin::Local, refusal("Give between 1 and 500 file paths.")},
      {Json{{"paths", clip}}, CallOrigin::Local, refusal("Give between 1 and 500 file paths.")},
      {Json{{"paths", {clip, 5}}}, CallOrigin::Local, refusal("Every path must be text.")},
      {Json{{"paths", {"clip.mp4"}}}, CallOrigin::Local, refusal("\u2068clip.mp4\u2069 is not a full path.")},
      {Json{{"paths", {clip, ""}}}, CallOrigin::Local, refusal("A path is empty: give each file's full path.")},
      {Json{{"paths", {(dir / "a.exe").string()}}}, CallOrigin::Local,
       refusal(isolate_name((dir / "a.exe").string()) + " is not a video, sound, picture, subtitle or LUT file.")},
      {Json{{"paths", {missing}}}, CallOrigin::Local, refusal("Fennlow can't find " + isolate_name(missing) + ".")},
      // A right-to-left override in the name stays inside it: the full stop still ends the sentence.
      {Json{{"paths", {reversed}}}, CallOrigin::Local, refusal("Fennlow can't find \u2068" + reversed + "\u2069.")},
      {Json{{"paths", {clip, look}}}, CallOrigin::Local, nullptr},
      {Json{{"paths", {elsewhere}}}, CallOrigin::Local, nullptr},
      {Json{{"paths", {clip}}}, CallOrigin::Remote, nullptr},
      {Json{{"paths", {elsewhere}}}, CallOrigin::Remote,
       refusal(isolate_name(elsewhere) + " is not in your library or media folders.")},
  };
  for (const auto& c : cases) {
    const Json request{{"method", "media.import"}, {"params", c.params}};
    if (c.expected.is_null()) {
      EXPECT_EQ(forwarded_params(request, c.origin), c.params);
      for (const auto& p : c.params["paths"]) EXPECT_TRUE(page.scope.check_read_path(p.get<std::string>()).ok());
    } else {
      EXPECT_EQ(dispatch(request, c.origin), c.expected) << dump_json(c.params);
    }
  }
}

TEST_F(ControlTest, WaitingCallsEndByAnswerByAccessOffByTimeOutAndNeverTwice) {
  AnswerBox box;
  for (int i = 0; i < 3; ++i)
    control_dispatch(Json{{"method", "app.status"}}, *page.state, CallOrigin::Local, box.fn());
  auto calls = page.wait_calls(3);
  ASSERT_EQ(calls.size(), 3u);
  // The page answers the first; a second answer for it, and one for an unknown id, change nothing.
  control_reply(*page.state, calls[0]["id"], Json{{"ok", true}, {"result", 1}});
  control_reply(*page.state, calls[0]["id"], Json{{"ok", true}, {"result", 2}});
  control_reply(*page.state, "0123", Json{{"ok", true}});
  EXPECT_EQ(box.wait(1)[0], (Json{{"ok", true}, {"result", 1}}));
  EXPECT_EQ(control_waiting_calls(*page.state), 2u);
  // Turning access off answers the other two at once.
  control_set_enabled(*page.state, false);
  auto answers = box.wait(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1], refusal(kTurnedOff));
  EXPECT_EQ(answers[2], refusal(kTurnedOff));
  EXPECT_EQ(control_waiting_calls(*page.state), 0u);

  // A call the page never answers ends with the time-out; the late answer is dropped.
  control_set_enabled(*page.state, true);
  page.state->call_timeout = std::chrono::milliseconds(200);
  AnswerBox late;
  control_dispatch(Json{{"method", "app.status"}}, *page.state, CallOrigin::Local, late.fn());
  EXPECT_EQ(late.wait(1)[0], refusal(kNoAnswerInTime));
  control_reply(*page.state, page.taken().back()["id"], Json{{"ok", true}});
  EXPECT_EQ(late.wait(2, std::chrono::seconds(1)).size(), 1u);
}

// The page's event cannot be delivered (no page listens yet): the call ends
// at once and leaves nothing waiting.
TEST_F(ControlTest, NoListeningPageAnswersNotReadyAtOnce) {
  page.listening = false;
  EXPECT_EQ(dispatch(Json{{"method", "app.status"}}), refusal(kWindowNotReady));
  EXPECT_EQ(control_waiting_calls(*page.state), 0u);
}

TEST_F(ControlTest, TheSeventeenthWaitingCallIsRefused) {
  AnswerBox box;
  for (size_t i = 0; i < kMaxWaitingCalls; ++i) {
    control_dispatch(Json{{"method", "app.status"}}, *page.state, CallOrigin::Local, box.fn());
  }
  EXPECT_EQ(page.wait_calls(kMaxWaitingCalls).size(), kMaxWaitingCalls);
  control_dispatch(Json{{"method", "app.status"}}, *page.state, CallOrigin::Local, box.fn());
  EXPECT_EQ(box.wait(1)[0], refusal(kTooManyWaiting));
  EXPECT_EQ(page.taken().size(), kMaxWaitingCalls);
  // Once one is answered there is room again.
  control_reply(*page.state, page.taken()[0]["id"], Json{{"ok", true}});
  control_dispatch(Json{{"method", "app.status"}}, *page.state, CallOrigin::Local, box.fn());
  EXPECT_EQ(page.wait_calls(kMaxWaitingCalls + 1).size(), kMaxWaitingCalls + 1);
  control_set_enabled(*page.state, false);
}
