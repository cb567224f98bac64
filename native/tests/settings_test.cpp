/*
 * Checks how the notifications setting is read from and written to settings.json in the data
 * folder, and how it decides whether a finished job is announced. The file on disk is the shared
 * state: the commands called through the harness write and read it, and notify_finished reads it
 * as well as asking whether the window has focus. The wording of the notifications is checked on
 * its own, from an event to its title and body, with no shell involved.
 */
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/settings.h"
#include "ipc/notifications.h"
#include "tests/harness.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::read_text;
using fennlow::test::write_text;
namespace fs = std::filesystem;

TEST(Settings, ReadingIsLenientAndDefaultsToAllowed) {
  Harness h;
  const fs::path file = h.state->data_dir / "settings.json";
  // The test has written no settings file yet, so this is the answer for a fresh data folder.
  EXPECT_EQ(h.call("settings_get").value["notifications"], true);
  struct Case {
    const char* text;
    bool expected;
  };
  // Only a complete object whose one "notifications" key is the boolean false turns them off;
  // other keys and surrounding white space don't matter. Everything else falls back to true: a
  // wrong type (0 is a number, not false), a repeated key, text after the object, a missing brace,
  // a byte order mark, an array or an empty file.
  const Case cases[] = {
      {R"({"notifications": false})", false},
      {R"({"notifications": false, "theme": "dark"})", false},
      {" \n{\"notifications\": false}\n\t ", false},
      {R"({"notifications": true})", true},
      {R"({"notifications": "false"})", true},
      {R"({"notifications": 0})", true},
      {R"({"notifications": false, "notifications": false})", true},
      {R"({"notifications": false} x)", true},
      {R"({"notifications": false)", true},
      {"\xEF\xBB\xBF{\"notifications\": false}", true},
      {R"([false])", true},
      {R"({})", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // Each text replaces the last one in the same folder, so an answer remembered from an earlier
    // case would fail where the expected value changes.
    write_text(file, c.text);
    EXPECT_EQ(read_settings(h.state->data_dir), c.expected) << c.text;
    EXPECT_EQ(h.call("settings_get").value["notifications"], c.expected) << c.text;
  }
}

TEST(Settings, SettingRewritesTheWholeFile) {
  Harness h;
  const fs::path file = h.state->data_dir / "settings.json";
  write_text(file, R"({"notifications": false, "theme": "dark"})");
  auto r = h.call("notifications_set", Json{{"enabled", true}});
  ASSERT_FALSE(r.is_error());
  // The reply is compact JSON, while the file is indented by two spaces and has no final line
  // break. The "theme" key written above is gone from both.
  EXPECT_EQ(dump_json(r.value), R"({"notifications":true})");
  EXPECT_EQ(read_text(file), "{\n  \"notifications\": true\n}");
  r = h.call("notifications_set", Json{{"enabled", false}});
  EXPECT_EQ(read_text(file), "{\n  \"notifications\": false\n}");
  EXPECT_EQ(h.call("settings_get").value["notifications"], false);
  // The mask drops the set-user, set-group and sticky bits; what is left must be exactly 0600, so
  // that no other user can read the file.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A string is not a boolean: the call is answered as Text, not as an Error, and the file keeps
  // the false written just before.
  EXPECT_EQ(h.call("notifications_set", Json{{"enabled", "yes"}}).kind, Reply::Kind::Text);
  EXPECT_EQ(read_text(file), "{\n  \"notifications\": false\n}");
}

TEST(Settings, TheAnswerAlsoNamesTheFoldersAndTheReleaseRecord) {
  Harness h;
  const Json answer = h.call("settings_get").value;
  EXPECT_EQ(answer["notifications"], true);
  EXPECT_EQ(answer["projectsDir"], path_text(h.state->projects_dir));
  EXPECT_EQ(answer["cacheDir"], path_text(h.state->cache_dir));
  EXPECT_EQ(answer["dataDir"], path_text(h.state->data_dir));
  ASSERT_TRUE(answer["releaseApi"].is_string());
  // The expected value comes from the service configuration, so the test needs no change when that
  // does.
  EXPECT_EQ(answer["releaseApi"], service_config().release_api);
}

TEST(Settings, WriteFailureIsAnswered) {
  Harness h;
  // A folder with something in it stands where the file belongs. A file can't be renamed over it,
  // and this holds for root too, which withdrawn permissions would not stop.
  fs::create_directories(h.state->data_dir / "settings.json" / "inside");
  auto r = h.call("notifications_set", Json{{"enabled", true}});
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.kind, ErrorKind::Io);
}

TEST(FinishNotifications, TitlesAndBodies) {
  using E = FinishEvent;
  struct Case {
    FinishEvent event;
    const char* title;
    std::string body;
  };
  const std::string long_name(100, 'n');
  // U+2068 and U+2069 isolate the name's text direction from the sentence. A name is cut at 80
  // characters, not bytes: 79 letters and two accented ones of two bytes each keep the first
  // accented one, 81 bytes in all. The two counts of conversions_ended are files ready, then files
  // that didn't finish, and one ready file is enough for a "finished" title.
  const Case cases[] = {
      {E::export_done("Holiday.mp4"), "Export finished", "\u2068Holiday.mp4\u2069 is ready."},
      // A right-to-left override in a name reorders only the name, never the words after it.
      {E::export_done("\u202Egnp.exe.mp4"), "Export finished", "\u2068\u202Egnp.exe.mp4\u2069 is ready."},
      {E::export_done(long_name), "Export finished", "\u2068" + std::string(80, 'n') + "\u2069 is ready."},
      {E::export_done(std::string(79, 'a') + "\xC3\xA9\xC3\xA9"), "Export finished",
       "\u2068" + std::string(79, 'a') + "\xC3\xA9\u2069 is ready."},
      {E::export_failed(), "Export didn't finish", "Open Fennlow to see why."},
      {E::proxy_ready("clip.mov"), "Optimised copy ready", "\u2068clip.mov\u2069 now plays smoothly."},
      {E::download_finished("stock.mp4"), "Download finished", "\u2068stock.mp4\u2069 is ready to use."},
      {E::conversions_ended(1, 0), "Conversion finished", "Your file is ready."},
      {E::conversions_ended(3, 0), "Conversions finished", "3 files are ready."},
      {E::conversions_ended(0, 1), "Conversion didn't finish", "1 file didn't finish. Open Fennlow to see why."},
      {E::conversions_ended(0, 4), "Conversion didn't finish", "4 files didn't finish. Open Fennlow to see why."},
      {E::conversions_ended(2, 1), "Conversions finished", "2 files ready, 1 didn't finish."},
      {E::conversions_ended(1, 2), "Conversions finished", "1 file ready, 2 didn't finish."},
  };
  for (const auto& c : cases) {
    const auto [title, body] = finish_notification_text(c.event);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(body, c.body);
  }
}

TEST(FinishNotifications, ShownOnlyWhenAllowedAndTheWindowIsNotFocused) {
  Harness h;
  // A failed ASSERT leaves only this lambda, not the test. The status must be ok whether or not a
  // notification is shown, so the checks below count them.
  auto notify = [&] { ASSERT_TRUE(notify_finished(h.shell, h.state->data_dir, FinishEvent::export_failed()).ok()); };
  h.shell.main_window()->set_focused(true);
  notify();
  EXPECT_TRUE(h.shell.notifications().empty());

  h.shell.main_window()->set_focused(false);
  notify();
  // An ASSERT, because the next check reads the first element.
  ASSERT_EQ(h.shell.notifications().size(), 1u);
  EXPECT_EQ(h.shell.notifications()[0],
            Json::parse(R"({"title":"Export didn't finish","body":"Open Fennlow to see why."})"));

  // The setting is read again for every notification.
  ASSERT_FALSE(h.call("notifications_set", Json{{"enabled", false}}).is_error());
  // The window is still unfocused here, so only the setting can keep the count at 1.
  notify();
  EXPECT_EQ(h.shell.notifications().size(), 1u);
  ASSERT_FALSE(h.call("notifications_set", Json{{"enabled", true}}).is_error());
  notify();
  EXPECT_EQ(h.shell.notifications().size(), 2u);
}

namespace {
// A shell whose window "main" is gone.
struct WindowlessShell : HeadlessShell {
  using HeadlessShell::HeadlessShell;
  // Null for every name, so a caller has to test the pointer before it asks about focus.
  std::shared_ptr<ShellWindow> window(const std::string&) override { return nullptr; }
};
}  // namespace

TEST(FinishNotifications, AMissingWindowCountsAsNotFocused) {
  fennlow::test::TempDir data;
  // Declared before the shell that is built on it, so that it is destroyed after it.
  boost::asio::io_context loop;
  WindowlessShell shell(loop);
  // The data folder holds no settings file, so the setting counts as allowed and the missing
  // window alone is under test.
  ASSERT_TRUE(notify_finished(shell, data.path(), FinishEvent::proxy_ready("a.mov")).ok());
  EXPECT_EQ(shell.notifications().size(), 1u);
}
