/*
 * Follows project paths into the app from the command line, a second launch, a file drop and a
 * direct open. The tests write real files under a temporary home, hand paths to a handler and then
 * look at what came out: the events sent to the shell, and the pending list in AppState. Reading
 * that list also empties it. OpenHarness serves the tests that need to see events; the last test
 * goes through the take_pending_open command instead.
 */
#include <gtest/gtest.h>

#include "projects/open_files.h"
#include "tests/harness.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::write_text;

namespace {

// Records the events the shell would deliver to the page.
struct Recorder : HeadlessShell {
  using HeadlessShell::HeadlessShell;
  // Kept in order of arrival, so tests can check which event came first.
  void emit(const std::string& event, const Json& payload) override { events.push_back({event, payload}); }
  std::vector<std::pair<std::string, Json>> events;
};

// Sets up the app around a Recorder. Members are built in the order they are declared, and ctx is
// made from shell, runtime and states, so it has to stay below them.
struct OpenHarness {
  OpenHarness() : shell(main_loop), ctx{shell, runtime, states} {
    auto s = app_setup(shell, ctx, {"fennlow"});
    state = s.value();
    fennlow::test::wait_for_start_up_work(states);
  }
  Json take() {
    std::vector<std::string> out;
    std::lock_guard lock(state->pending_lock);
    // Swapping under the lock takes the list and leaves it empty in one step. With nothing pending
    // the result is an empty array, not null.
    out.swap(state->pending_open);
    return Json(out);
  }
  fennlow::test::TempHome home;
  boost::asio::io_context main_loop;
  Runtime runtime;
  Recorder shell;
  StateRegistry states;
  CommandContext ctx;
  std::shared_ptr<AppState> state;
};

}  // namespace

TEST(OpenFiles, ProjectExtensionIgnoresAsciiCaseOnly) {
  struct Case {
    const char* path;
    bool project;
  };
  // A name that is only ".fennlow" counts as a hidden file without an extension, and only the last
  // extension matters, so ".fennlow.bak" fails.
  const Case cases[] = {{"/a/b.fennlow", true},      {"/a/b.FENNLOW", true}, {"/a/b.Fennlow", true},
                        {"/a/b.fennlow.bak", false}, {"/a/fennlow", false},  {"/a/b.fennlo", false},
                        {"/a/.fennlow", false}};
  for (const auto& c : cases) EXPECT_EQ(has_project_extension(c.path), c.project) << c.path;
}

TEST(OpenFiles, CommandLineOpensAbsoluteExistingProjectsInOrder) {
  OpenHarness h;
  const auto dir = h.home.path() / "work";
  write_text(dir / "one.FENNLOW", "{}");
  write_text(dir / "two.fennlow", "{}");
  write_text(dir / "clip.mp4", "x");
  write_text(dir / "self.fennlow", "{}");
  // The first argument stands for the program and is skipped, though here it is an existing
  // project. The relative path, the missing file and the clip are passed over too, which leaves
  // two of the six.
  open_project_args(h.ctx,
                    {(dir / "self.fennlow").string(), (dir / "one.FENNLOW").string(), "two.fennlow",
                     (dir / "missing.fennlow").string(), (dir / "clip.mp4").string(), (dir / "two.fennlow").string()});
  const Json expected = {(dir / "one.FENNLOW").string(), (dir / "two.fennlow").string()};
  ASSERT_EQ(h.shell.events.size(), 2u);
  EXPECT_EQ(h.shell.events[0], (std::pair<std::string, Json>{"open-project", expected[0]}));
  EXPECT_EQ(h.take(), expected);
  EXPECT_EQ(h.take(), Json::array());
  // Opened projects may be read and saved back.
  EXPECT_TRUE(h.state->scope.check_read_path((dir / "one.FENNLOW").string()).ok());
  EXPECT_TRUE(h.state->scope.check_write_path((dir / "one.FENNLOW").string()).ok());
}

TEST(OpenFiles, SecondLaunchOpensAndFocuses) {
  OpenHarness h;
  // Cleared first, so that the focus seen below can only come from the call.
  h.shell.main_window()->set_focused(false);
  on_second_instance(h.ctx, {"/usr/bin/fennlow"}, "/home");
  EXPECT_TRUE(h.shell.events.empty());
  EXPECT_TRUE(h.shell.main_window()->is_focused());
  EXPECT_FALSE(h.shell.main_window()->is_visible());  // focus only; showing is not this step's
}

TEST(OpenFiles, DropsOpenProjectsAndReportMedia) {
  OpenHarness h;
  const auto dir = h.home.path() / "drop";
  write_text(dir / "p.fennlow", "{}");
  write_text(dir / "a.mp4", "x");
  write_text(dir / "b.mov", "x");
  std::filesystem::create_directories(dir / "folder");
  on_file_drop(h.ctx, {{dir / "p.fennlow", dir / "a.mp4", dir / "gone.mp4", dir / "folder", dir / "b.mov"}, 150, 60});
  ASSERT_EQ(h.shell.events.size(), 2u);
  EXPECT_EQ(h.shell.events[0].first, "open-project");
  EXPECT_EQ(h.shell.events[1].first, "media-dropped");
  // Compared as text because JSON equality treats 150 and 150.0 as the same number; the text also
  // pins the point coordinates as floating values.
  EXPECT_EQ(
      dump_json(h.shell.events[1].second),
      dump_json(Json{{"paths", {(dir / "a.mp4").string(), (dir / "b.mov").string()}}, {"x", 150.0}, {"y", 60.0}}));
  h.shell.events.clear();
  on_file_drop(h.ctx, {{dir / "p.fennlow"}, 1, 1});
  ASSERT_EQ(h.shell.events.size(), 1u);  // projects only: no "media-dropped"
  h.shell.events.clear();
  on_file_drop(h.ctx, {{dir / "gone.mp4", dir / "folder"}, 1, 1});
  EXPECT_TRUE(h.shell.events.empty());
}

TEST(OpenFiles, TakePendingOpenEmptiesTheList) {
  Harness h;
  fennlow::test::write_text(h.home.path() / "x.fennlow", "{}");
  open_project_path(h.ctx, h.home.path() / "x.fennlow");
  // Json::array is spelled out because braces around a single string may be read as the plain
  // string.
  EXPECT_EQ(h.call("take_pending_open").value, Json::array({(h.home.path() / "x.fennlow").string()}));
  EXPECT_EQ(h.call("take_pending_open").value, Json::array());
}
