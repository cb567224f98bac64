/*
 * Starts the headless host with a temporary folder as its home and calls the library commands over
 * HTTP, checking the JSON body and the x-fennlow-ipc header that tells success from error. The
 * index fills while queries are already answered, so the test asks again until a page says it is
 * complete and only then relies on the items.
 */
#include <gtest/gtest.h>

#include "library/sources.h"
#include "tests/host_process.h"
#include "tests/library_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

// The library commands answer through the headless host as the page calls them.
TEST(LibraryHost, CommandsAnswerOverHttp) {
  // Declared before the host, so it is destroyed after it.
  TempDir home;
  fs::create_directories(home / "Videos" / "Trips");
  write_bytes(home / "Videos" / "Trips" / "beach.mp4", 5);
  write_bytes(home / "Videos" / "intro.mov", 3);
  HostProcess host(home.path());
  ASSERT_TRUE(host.ready());

  HttpReply r = host.call("library_sources", "{}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
  Json list = Json::parse(r.body);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0]["id"], "videos");

  Json page;
  // Up to 200 tries with 25 ms between them, about five seconds; if that runs out, the total below
  // reports it.
  for (int i = 0; i < 200; ++i) {
    page = Json::parse(host.call("library_query", R"({"sourceId":"videos","query":{"sort":"name"}})").body);
    if (page["complete"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(page["total"], 2);
  EXPECT_EQ(page["items"][0]["name"], "beach.mp4");
  EXPECT_EQ(page["items"][0]["folder"], "Trips");

  const std::string id = page["items"][0]["id"];
  // Ids are answered one by one in the order asked, so the refused path gets its own error without
  // failing the first.
  r = host.call("library_use", Json{{"sourceId", "videos"}, {"ids", {id, "/etc/passwd"}}}.dump());
  Json used = Json::parse(r.body);
  EXPECT_EQ(used[0]["path"], id);
  EXPECT_EQ(used[1]["error"]["code"], "path_not_allowed");

  r = host.call("library_query", R"({"sourceId":"videos","query":{"sort":"biggest"}})");
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "error");
  r = host.call("photos_access", "{}");
  EXPECT_EQ(r.body, "\"unsupported\"");
  r = host.call("photos_albums", "{}");
  EXPECT_EQ(r.body, "[]");
}
