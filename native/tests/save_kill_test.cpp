#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/atomic_write.h"
#include "tests/host_process.h"
#include "tests/projects_support.h"

using namespace fennlow;
using fennlow::test::HostProcess;
using fennlow::test::project_text;
using fennlow::test::read_text;
using fennlow::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The working files a killed writer left under `folder`.
std::vector<fs::path> working_files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (is_atomic_temp_name(e.path().filename().native())) found.push_back(e.path());
  }
  return found;
}

// Sends a save and gives up quietly when the program dies under it.
std::thread send_save(const HostProcess& host, const fs::path& target, const std::string& text) {
  const std::string body = dump_json(Json{{"path", target.string()}, {"json", text}});
  return std::thread([&host, body] {
    try {
      (void)host.call("save_project", body);
    } catch (const std::exception&) {
    }
  });
}

// Waits until the save has started writing the project file: its working
// file appears beside it (or the save is already done). What an earlier
// kill left there is not its own.
void wait_for_writing(const fs::path& folder, const fs::path& target, const std::string& next,
                      const std::vector<fs::path>& left) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (is_atomic_temp_name(e.path().filename().native()) &&
          std::find(left.begin(), left.end(), e.path()) == left.end()) {
        return;
      }
    }
    if (fs::file_size(target) == next.size()) return;  // the two texts differ in length
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

// The program killed at any moment of a save leaves the project file, its
// saved versions and the recent list each either old or new, never a mix;
// the working files it leaves are gone once the program runs again and opens
// the project (the next save into the folder also sweeps them).
TEST(SaveKill, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
  TempDir home;
  fs::create_directories(home / "Videos");  // the projects folder goes there, outside the data folder
  const fs::path folder = home / "Videos/Fennlow";
  const fs::path target = folder / "big.fennlow";
  const fs::path data = home / "data/com.tolvdevelopers.fennlow";
  const std::string texts[] = {project_text("p1", "a", ",\"pad\":\"" + std::string(2 << 20, 'a') + "\""),
                               project_text("p1", "b", ",\"pad\":\"" + std::string((2 << 20) + 1, 'b') + "\"")};
  {
    HostProcess host(home.path());
    ASSERT_TRUE(host.ready());
    send_save(host, target, texts[0]).join();
  }
  ASSERT_TRUE(read_text(target) == texts[0]);

  int killed_mid_write = 0;
  for (int round = 0; round < 12; ++round) {
    HostProcess host(home.path());
    ASSERT_TRUE(host.ready());
    const std::string before = read_text(target);
    const std::string& next = before == texts[0] ? texts[1] : texts[0];
    const std::vector<fs::path> left = working_files(folder);
    auto sender = send_save(host, target, next);
    // From the first byte of the project file on, kill a little later each
    // round: inside the write, at the rename, in the saved version, in the list.
    wait_for_writing(folder, target, next, left);
    std::this_thread::sleep_for(std::chrono::microseconds(round * round * 150));
    host.stop(SIGKILL);
    sender.join();

    const std::string now = read_text(target);
    ASSERT_TRUE(now == before || now == next) << "round " << round << ": " << now.size() << " bytes";
    for (const auto& e : fs::directory_iterator(data / "versions/p1")) {
      if (is_atomic_temp_name(e.path().filename().native())) continue;
      const std::string copy = read_text(e.path());
      ASSERT_TRUE(copy == texts[0] || copy == texts[1]) << e.path();
    }
    if (fs::exists(data / "recent.json")) {
      ASSERT_TRUE(parse_json(read_text(data / "recent.json")).has_value());
    }
    if (!working_files(home.path()).empty()) ++killed_mid_write;
  }
  EXPECT_GT(killed_mid_write, 0) << "no kill landed inside a write";
  // What the last kill left is swept when the project is next opened.
  HostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(host.call("open_project", dump_json(Json{{"path", target.string()}})).status, 200);
  EXPECT_EQ(working_files(home.path()), std::vector<fs::path>());
}
