/*
 * Runs the single-instance code against real Unix sockets in temporary folders. The wire format is
 * checked on its own first; the other tests call acquire, whose outcome says whether this launch
 * became the running instance or gave its request to one. Requests that reach a running instance
 * come through the callback passed to acquire and land in an Inbox, which the test thread waits
 * on. The rest cover a leftover socket name, a client with another user id, and the permissions of
 * the folder that holds the socket.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/single_instance.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::ScopedEnv;
using fennlow::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Collects the requests that reach the running instance.
struct Inbox {
  void put(LaunchRequest r) {
    std::lock_guard lock(m);
    got.push_back(std::move(r));
    cv.notify_all();
  }
  // The predicate is checked under the lock before sleeping, so a request that arrived before the
  // call counts too. False means the limit passed with fewer than n requests.
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<LaunchRequest> got;
};

}  // namespace

TEST(SingleInstance, RequestsKeepTheirBytes) {
  // The lone byte 0xE9 is not valid UTF-8 and the last argument is empty: both must survive, so
  // arguments are treated as raw bytes with their own lengths, not as text.
  LaunchRequest r{{"/usr/bin/fennlow", "/home/a/Caf\xe9.fennlow", ""}, "/home/a"};
  auto back = decode_launch_request(encode_launch_request(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, r.args);
  EXPECT_EQ(back->cwd, r.cwd);
  const std::string wire = encode_launch_request(r);
  // One byte short, one byte too many and no bytes at all must each fail to decode: the message
  // has to be consumed exactly.
  EXPECT_FALSE(decode_launch_request(wire.substr(0, wire.size() - 1)));
  EXPECT_FALSE(decode_launch_request(wire + "x"));
  EXPECT_FALSE(decode_launch_request(""));
}

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndWorkingFolder) {
  TempDir dir;
  const auto sock = dir / "app.sock";
  Inbox inbox;
  std::unique_ptr<SingleInstance> first;
  auto a = SingleInstance::acquire(
      sock, {{"fennlow"}, "/"}, [&](LaunchRequest r) { inbox.put(std::move(r)); }, first);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(), SingleInstance::Outcome::Primary);
  // The mask keeps the group and other bits, so any access beyond the owner's fails here.
  EXPECT_EQ(fs::status(sock).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  std::unique_ptr<SingleInstance> second;
  auto b = SingleInstance::acquire(
      sock, {{"fennlow", "/p/x.fennlow"}, "/work"}, [](LaunchRequest) {}, second);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value(), SingleInstance::Outcome::HandedOver);
  // After a handover the out pointer stays null, which is what lets the same variable be used
  // again for the third launch.
  EXPECT_FALSE(second);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"fennlow", "/p/x.fennlow"}));
  EXPECT_EQ(inbox.got[0].cwd, "/work");

  // Once released, the next launch becomes the running instance itself.
  first->release();
  auto c = SingleInstance::acquire(
      sock, {{"fennlow"}, "/"}, [](LaunchRequest) {}, second);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value(), SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, ASocketLeftByADeadProcessIsTakenOver) {
  TempDir dir;
  const auto sock = dir / "app.sock";
  {
    // Binding creates the name in the file system and closing the descriptor does not remove it.
    // That is the state a crashed process leaves, where a plain bind to the same path would fail.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the name stays, nobody listens
  }
  std::unique_ptr<SingleInstance> inst;
  auto a = SingleInstance::acquire(
      sock, {{"fennlow"}, "/"}, [](LaunchRequest) {}, inst);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(), SingleInstance::Outcome::Primary);
}

TEST(SingleInstance, ALaunchOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The other user needs search permission on the folder to reach the socket, hence the wider mode
  // set next.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto sock = dir / "app.sock";
  Inbox inbox;
  std::unique_ptr<SingleInstance> first;
  ASSERT_TRUE(SingleInstance::acquire(
                  sock, {{"fennlow"}, "/"}, [&](LaunchRequest r) { inbox.put(std::move(r)); }, first)
                  .ok());
  // Open the socket file itself, so that only the peer check stands in the way.
  ::chmod(sock.c_str(), 0666);
  // Everything the child needs is made before the fork (no allocation after it).
  const std::string body = encode_launch_request({{"fennlow", "/tmp/evil.fennlow"}, "/"});
  // The frame is a four-byte length in the machine's own byte order followed by the body; both
  // ends run on one machine.
  const uint32_t len = static_cast<uint32_t>(body.size());
  const std::string frame = std::string(reinterpret_cast<const char*>(&len), 4) + body;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. Codes 3 and 4 mark a broken setup, so they can't pass for a refusal, which is 0.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // A plain client that skips our own launcher's check of the running side.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    // The running side may close before reading: a failed send is a refusal too.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) ::_exit(0);
    // End of stream or a read error counts as refused; a single byte of answer makes the child
    // exit with 1.
    char answer[2] = {};
    ::_exit(::read(fd, answer, 2) <= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's launch was not refused";
  // The child has already exited, so this short wait just gives a wrongly accepted request time to
  // show up.
  EXPECT_FALSE(inbox.wait_for(1, std::chrono::milliseconds(200)));
}

TEST(SingleInstance, TheSocketFolderMustBePrivate) {
  TempDir dir;
  {
    // The test does not make the "run" folder: the call has to create it, with mode 0700 as
    // checked below.
    ScopedEnv run("XDG_RUNTIME_DIR", (dir / "run").string());
    auto p = single_instance_socket_path("com.example.app");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value(), dir / "run" / "com.example.app.sock");
    EXPECT_EQ(fs::status(dir / "run").permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // A folder that already exists and is open to everybody must give an error, not a path.
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  ScopedEnv run("XDG_RUNTIME_DIR", (dir / "open").string());
  EXPECT_FALSE(single_instance_socket_path("com.example.app").ok());
}
