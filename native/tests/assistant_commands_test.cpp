// The assistant commands as the page calls them, through the program's own
// start-up: the control API it starts, the setup commands and the relay's.
#include <gtest/gtest.h>

#include "assistant/commands.h"
#include "assistant/resources.h"
#include "platform/folders.h"
#include "tests/harness.h"

using namespace fennlow;
using fennlow::test::EventRecorder;
using fennlow::test::http_request;
using fennlow::test::TempDir;

namespace fs = std::filesystem;

namespace {

using AssistantHarness = fennlow::test::BasicHarness<EventRecorder>;

// Points the program's resource folder at a test's own folder for one scope. The setting outlives
// the object that made it, so the destructor clears it; otherwise a later test in the same process
// would still look in a folder that is gone.
struct ResourceFolder {
  explicit ResourceFolder(const fs::path& folder) { set_resource_folder(folder); }
  ~ResourceFolder() { set_resource_folder(std::nullopt); }
};

}  // namespace

TEST(AssistantCommands, StartUpServesTheControlApiAndThePageSwitchesAccess) {
  AssistantHarness h;
  // Start-up writes the port and the token here, so the file can be read only once the harness
  // exists.
  const fs::path file = app_data_dir().value() / "control.json";
  auto control = parse_json(fennlow::test::read_text(file));
  ASSERT_TRUE(control.has_value());
  const uint16_t port = (*control)["port"].get<uint16_t>();
  const std::map<std::string, std::string> bearer{
      {"Authorization", "Bearer " + (*control)["token"].get<std::string>()}};
  // Off at every start.
  EXPECT_EQ(http_request(port, "GET", "/v1/status", bearer).body,
            R"({"ok":true,"result":{"enabled":false,"version":"1.4.0"}})");
  EXPECT_TRUE(h.call("control_set_enabled", Json{{"on", true}}).wire_json().is_null());

  // A call reaches the page as "control-call"; the page's reply is the HTTP answer.
  std::string answered;
  // The request blocks until the page replies, so it needs its own thread while the test thread
  // plays the page.
  std::thread client([&] {
    answered = http_request(port, "POST", "/v1/call", bearer, R"({"method":"app.status","params":{"a":1}})").body;
  });
  // Waiting for the event comes first because the reply must carry the id found in it.
  const auto events = h.shell.wait_for("control-call", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["method"], "app.status");
  EXPECT_EQ(events[0]["params"], (Json{{"a", 1}}));
  EXPECT_TRUE(h.call("control_reply", Json{{"id", events[0]["id"]}, {"answer", {{"ok", true}, {"result", "home"}}}})
                  .wire_json()
                  .is_null());
  // Only after the join may the test read the string that the client thread writes.
  client.join();
  EXPECT_EQ(answered, R"({"ok":true,"result":"home"})");
  // An id that waits no more changes nothing.
  EXPECT_TRUE(h.call("control_reply", Json{{"id", "gone"}, {"answer", 1}}).wire_json().is_null());
  // A missing argument comes back as plain text, not as an object with a code and a message.
  EXPECT_EQ(h.call("control_reply", Json{{"id", "x"}}).wire_json(),
            "invalid args `answer` for command `control_reply`: command control_reply missing required key answer");

  // Switching off answers a waiting call at once.
  std::thread waiting(
      [&] { answered = http_request(port, "POST", "/v1/call", bearer, R"({"method":"app.status"})").body; });
  // The count includes the first call's event, so it must be 2: waiting for 1 would return at
  // once, and access could go off before this call is waiting.
  h.shell.wait_for("control-call", 2);
  EXPECT_TRUE(h.call("control_set_enabled", Json{{"on", false}}).wire_json().is_null());
  waiting.join();
  EXPECT_EQ(answered, R"({"error":"AI access was turned off in Fennlow.","ok":false})");

  // The state files stay out of the page's reach.
  EXPECT_FALSE(h.state->scope.check_read_path(path_text(file)).ok());

  // Leaving the program removes control.json, so no port or token of a finished run stays behind.
  app_before_exit(h.ctx);
  EXPECT_FALSE(fs::exists(file));
}

TEST(AssistantCommands, SetupAnswersTheResourcesThatExist) {
  AssistantHarness h;
  TempDir dir;
  // Declared after the TempDir, so it is destroyed first and the setting is cleared before the
  // folder goes.
  ResourceFolder folder(dir.path());
  struct Case {
    bool script;
    bool bundle;
  };
  // The cases share one folder and nothing is deleted between them, so each may only add files:
  // none, then the script, then both.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    fs::create_directories(dir / "mcp");
    if (c.script) fennlow::test::write_text(dir / "mcp" / "fennlow-mcp.mjs", "//");
    if (c.bundle) fennlow::test::write_text(dir / "mcp" / "fennlow.mcpb", "PK");
    // A resource that doesn't exist is reported as null under its key; the key itself is not left
    // out.
    const Json expected{{"mcpb", c.bundle ? Json((dir / "mcp" / "fennlow.mcpb").string()) : Json(nullptr)},
                        {"script", c.script ? Json((dir / "mcp" / "fennlow-mcp.mjs").string()) : Json(nullptr)}};
    EXPECT_EQ(dump_json(h.call("mcp_setup").wire_json()), dump_json(expected));
  }
}

TEST(AssistantCommands, InstallingTheExtensionOpensTheBundleOrSaysWhyNot) {
  AssistantHarness h;
  TempDir dir;
  ResourceFolder folder(dir.path());
  // The folder is still empty here, so the command fails with the same wire form as any other
  // AppError.
  EXPECT_EQ(h.call("install_claude_extension").wire_json(),
            (Json{{"code", "not_found"}, {"message", "That file is missing."}}));
  fs::create_directories(dir / "mcp");
  fennlow::test::write_text(dir / "mcp" / "fennlow.mcpb", "PK");
  EXPECT_TRUE(h.call("install_claude_extension").wire_json().is_null());
  // The shell records what it was asked to open; only the bundle's file name is looked for, as the
  // folder differs from run to run.
  EXPECT_NE(dump_json(h.shell.opened_urls()).find("fennlow.mcpb"), std::string::npos);
}

TEST(AssistantCommands, RelayStatusFollowsTheStoredCredential) {
  AssistantHarness h;
  EXPECT_EQ(h.call("relay_status").wire_json(), false);
  // Saving goes straight into the RelayState that the commands use, so relay_status turns true
  // with no connection made by the test.
  save_relay_credential(*h.states.get<RelayState>(), "dev");
  EXPECT_EQ(h.call("relay_status").wire_json(), true);
  EXPECT_TRUE(fs::exists(app_data_dir().value() / "relay.json"));
  EXPECT_TRUE(h.call("relay_disconnect").wire_json().is_null());
  EXPECT_EQ(h.call("relay_status").wire_json(), false);
  // Disconnecting has to remove the stored file as well as change the status, or the credential
  // would remain on disk.
  EXPECT_FALSE(fs::exists(app_data_dir().value() / "relay.json"));
}

// The headless shell with no page holding its event stream: a call cannot
// reach a page, and ends at once instead of waiting two minutes.
TEST(AssistantCommands, ACallWithNoPageListeningIsNotReadyAtOnce) {
  fennlow::test::Harness h;
  auto control = parse_json(fennlow::test::read_text(app_data_dir().value() / "control.json"));
  ASSERT_TRUE(control.has_value());
  const std::map<std::string, std::string> bearer{
      {"Authorization", "Bearer " + (*control)["token"].get<std::string>()}};
  // Access must be on first, or the call would be refused for that reason and never get as far as
  // looking for a page.
  EXPECT_TRUE(h.call("control_set_enabled", Json{{"on", true}}).wire_json().is_null());
  const auto start = std::chrono::steady_clock::now();
  // This request can run on the test thread, since no reply from a page is needed to end it.
  const auto reply =
      http_request((*control)["port"].get<uint16_t>(), "POST", "/v1/call", bearer, R"({"method":"app.status"})");
  EXPECT_EQ(reply.body, R"({"error":"Fennlow's window is not ready yet.","ok":false})");
  // Thirty seconds leaves room for a slow machine yet stays far below the two-minute wait, so a
  // call that ran into the time-out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A call left in the waiting list would keep taking up one of the limited places for waiting
  // calls.
  EXPECT_EQ(control_waiting_calls(*h.states.get<ControlState>()), 0u);
}
