/*
 * Exercises the command layer from the table of commands up to a running program. Most tests build
 * a Harness, send a command name with a JSON or bytes body through its dispatcher, and look at the
 * Reply: a value, an error, or plain text when the call itself was refused. The rest check the
 * pieces around that path: how a Reply becomes wire bytes, how the worker pool hands out tasks,
 * and which folders and window state the start-up leaves behind. Each test makes its own Harness,
 * so state set in one does not reach the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "ipc/command_table.h"
#include "ipc/runtime.h"
#include "ipc/wire.h"
#include "media/commands.h"
#include "platform/folders.h"
#include "tests/harness.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::ScopedEnv;

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  size_t inline_count = 0, sync_count = 0, async_count = 0;
  for (const auto& c : kCommandTable) {
    // Compares addresses, not contents: if a name stood in the table twice, the lookup would give
    // one entry for both and the check would fail at the other.
    EXPECT_EQ(find_command_info(c.name), &c);
    (c.kind == CommandKind::Inline ? inline_count : c.kind == CommandKind::Sync ? sync_count : async_count)++;
  }
  // The three counts add up to 120 commands. Adding a command, or moving one to another kind, has
  // to change the matching number here.
  EXPECT_EQ(inline_count, 7u);
  EXPECT_EQ(sync_count, 22u);
  EXPECT_EQ(async_count, 91u);
  EXPECT_EQ(find_command_info("Cancel_job"), nullptr);
}

TEST(Reply, FromAResultAnswersItsValueOrItsError) {
  const Reply value = Reply::from(Result<std::string>(std::string("a")));
  EXPECT_EQ(value.kind, Reply::Kind::Value);
  EXPECT_EQ(value.value, Json("a"));

  const Reply done = Reply::from(ok_status());
  EXPECT_EQ(done.kind, Reply::Kind::Value);
  EXPECT_TRUE(done.value.is_null());

  const Reply failed = Reply::from(Result<int>(AppError::not_found()));
  EXPECT_EQ(failed.kind, Reply::Kind::Error);
  EXPECT_EQ(failed.wire_json(), app_error_to_json(AppError::not_found()));
}

// Answers are written straight from their value, without a copy of it: the text is the same.
TEST(Reply, TheWireBodyIsTheAnswersJsonText) {
  Json project = Json::object();
  project["path"] = "/v/a \"b\".fennlow";
  // Holds what an escaper can get wrong: quotes, a line break, a tab, a two-byte character and a
  // control byte, then a tail of 100000 characters to make the body long.
  project["json"] = std::string("{\"id\": \"p\",\n\t\"name\": \"caf\xC3\xA9 \x01\"}") + std::string(100000, 'x');
  project["missing"] = Json::array({"asset_1", ""});
  const std::vector<Reply> replies = {
      Reply::ok(project),
      Reply::ok(Json::array({1, 2.5, nullptr, true, Json::object()})),
      Reply::ok(),
      // A byte that is not UTF-8 is written as U+FFFD, as before.
      Reply::ok(Json(std::string("a\xFF"
                                 "b"))),
      Reply::fail(AppError::not_found()),
      Reply::reject("Command x not found"),
  };
  for (const Reply& reply : replies) {
    const std::string text = dump_json(reply.wire_json());
    // wire_body consumes its Reply, and the list is const, so a copy is handed over. The expected
    // text was taken from the original before that.
    Reply sent = reply;
    const Bytes body = wire_body(std::move(sent));
    EXPECT_EQ(std::string(body.begin(), body.end()), text);
  }
  // Raw bytes go out as they are, without JSON quoting, and a zero byte does not end them.
  const Bytes raw = wire_body(Reply::raw(Bytes{'\0', 'a'}));
  EXPECT_EQ(raw, (Bytes{'\0', 'a'}));
}

// Guards against a pool that counts a worker as idle when a task is already on its way to it. The
// second task would then wait behind the blocked one instead of getting another worker. The order
// depends on thread timing, hence 50 rounds with a fresh pool.
TEST(BlockingPool, ATaskSpawnedRightAfterALongOneStillRuns) {
  for (int round = 0; round < 50; ++round) {
    BlockingPool pool;
    std::promise<void> warm;
    pool.spawn([&] { warm.set_value(); });
    warm.get_future().wait();  // one worker, idle
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> ran;
    auto second = ran.get_future();
    pool.spawn([released] { released.wait(); });  // holds its worker
    pool.spawn([&] { ran.set_value(); });
    // The 20 seconds are only spent on failure. The outcome is kept in a variable so that the
    // blocked task is released before the assertion can leave the test.
    const bool ok = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(ok) << "round " << round;
  }
}

TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  for (const char* name : {"Cancel_job", "cancel_job ", " cancel_job", "cancel-job", "CANCEL_JOB", "nope", ""}) {
    const Reply r = h.call(name, Json{{"id", "x"}});
    EXPECT_EQ(r.kind, Reply::Kind::Text) << name;
    EXPECT_EQ(r.text, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, ArgumentRejections) {
  Harness h;
  struct Case {
    std::variant<Json, Bytes> body;
    std::string text;
  };
  // An array has no keys, so it gets the same answer as an empty object. A bytes body gets its own
  // message, and a wrong type is named together with the value found.
  const Case cases[] = {
      {Json::object(), "invalid args `id` for command `cancel_job`: command cancel_job missing required key id"},
      {Json{{"id", 5}}, "invalid args `id` for command `cancel_job`: invalid type: integer `5`, expected a string"},
      {Json{{"id", nullptr}}, "invalid args `id` for command `cancel_job`: invalid type: null, expected a string"},
      {Json::array({"x"}), "invalid args `id` for command `cancel_job`: command cancel_job missing required key id"},
      {Bytes{1, 2, 3},
       "invalid args `id` for command `cancel_job`: command cancel_job expected a value for key id but the IPC "
       "call used a bytes payload"},
  };
  for (const auto& c : cases) {
    const Reply r = h.call("cancel_job", c.body);
    EXPECT_EQ(r.kind, Reply::Kind::Text);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.wire_json(), Json(c.text));
  }
}

TEST(Dispatcher, CancelJobAnswersWhetherAJobHeardIt) {
  Harness h;
  EXPECT_EQ(h.call("cancel_job", Json{{"id", "export:nope"}}).value, false);
  // The guard is kept because the job's side is asked through it at the end: the cancel has to
  // reach the job, not just answer true.
  auto guard = h.state->jobs.register_job("export:7");
  // Extra keys are ignored.
  EXPECT_EQ(h.call("cancel_job", Json{{"id", "export:7"}, {"x", 1}}).value, true);
  // A job already cancelled is still registered, so a second cancel answers true as well.
  EXPECT_EQ(h.call("cancel_job", Json{{"id", "export:7"}}).value, true);
  EXPECT_TRUE(guard.cancelled());
}

TEST(Dispatcher, MediaBaseFollowsTheEnvironmentVariable) {
  Harness h;
  // Written straight into the managed state, so the answer can be told from any address the
  // program would choose itself.
  h.states.get<MediaServerBase>()->url = "http://127.0.0.1:9/abc/";
  {
    ScopedEnv unset("FENNLOW_MEDIA_SERVER", std::nullopt);
    EXPECT_EQ(h.call("media_base").value, nullptr);
  }
  {
    ScopedEnv empty("FENNLOW_MEDIA_SERVER", "");
    EXPECT_EQ(h.call("media_base").value, "http://127.0.0.1:9/abc/");
  }
}

TEST(Dispatcher, WindowReadyShowsTheWindow) {
  Harness h;
  EXPECT_FALSE(h.shell.main_window()->is_visible());
  EXPECT_EQ(h.call("window_ready").value, nullptr);
  EXPECT_EQ(h.call("window_ready").value, nullptr);
  EXPECT_TRUE(h.shell.main_window()->is_visible());

  // Built by hand without naming a web view, unlike a call through the harness. The handler still
  // returns true, because refusing is an answer too, and the reply has arrived by the time it
  // returns.
  Invocation inv;
  inv.command = "window_ready";
  Reply got;
  inv.respond = [&](Reply r) { got = std::move(r); };
  ASSERT_TRUE(h.dispatcher.invoke_handler(inv));
  EXPECT_EQ(got.kind, Reply::Kind::Text);  // not from the single web view of a window
}

TEST(Setup, FoldersAndRoots) {
  Harness h;
  ASSERT_TRUE(h.state);
  EXPECT_EQ(h.state->data_dir, h.home.path() / "data/com.tolvdevelopers.fennlow");
  EXPECT_EQ(h.state->cache_dir, h.home.path() / "cache/com.tolvdevelopers.fennlow");
  // No Videos or Documents folder in this home: the data folder's own.
  EXPECT_EQ(h.state->projects_dir, h.state->data_dir / "Fennlow");
  EXPECT_EQ(h.state->scope.roots().size(), 3u);
}

TEST(Setup, ProjectsFolderPrefersVideosThenDocuments) {
  fennlow::test::TempHome home;
  fennlow::test::write_text(home.path() / "config/user-dirs.dirs",
                            "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  EXPECT_EQ(projects_dir_for("/data"), home.path() / "Films/Fennlow");
  // The same file is overwritten without the videos line. The second answer changes with it, so
  // the file is read again on each call and not remembered.
  fennlow::test::write_text(home.path() / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(projects_dir_for("/data"), home.path() / "Docs/Fennlow");
}

TEST(Setup, ShowsTheWindowAfterThreeSecondsWhenThePageNeverDoes) {
  // The wait starts inside the start-up: timed from before it, however long a loaded machine takes.
  const auto before = std::chrono::steady_clock::now();
  Harness h;
  const auto started = std::chrono::steady_clock::now();
  while (!h.shell.main_window()->is_visible() && std::chrono::steady_clock::now() - started < std::chrono::seconds(6)) {
    // Short slices let the loop look at the window between runs, so it ends soon after the window
    // shows and gives up after six seconds.
    h.main_loop.run_for(std::chrono::milliseconds(50));
    h.main_loop.restart();
  }
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(h.shell.main_window()->is_visible());
  // 100 ms below the three seconds, as slack for timer rounding. There is no upper check on the
  // time, since a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
}
