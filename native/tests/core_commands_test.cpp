/*
 * Checks the commands that show files and folders on the desktop, the rights on the program's own
 * folders and the site address. Tests built on a Harness send a command by name with a JSON body
 * through call, then compare the reply and the requests its shell recorded. That record grows over
 * a test's calls, so comparing the whole list also proves that earlier refusals opened nothing.
 * One test wires the dispatcher by hand around a shell that fails, and another starts a host
 * process so that it has an environment of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/config.h"
#include "tests/harness.h"
#include "tests/host_process.h"
#include "tests/projects_support.h"

using namespace fennlow;
using fennlow::test::error_code;
using fennlow::test::Harness;
using fennlow::test::read_text;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;

TEST(Reveal, PathMustBeReadable) {
  Harness h;
  TempDir outside;
  write_text(outside / "clip.mp4", "x");
  // The file exists, but nothing has granted its folder yet. Its missing neighbour on the next
  // line answers not_found instead, so the two refusals stay distinct.
  EXPECT_EQ(error_code(h.call("reveal_path", Json{{"path", (outside / "clip.mp4").string()}})), "path_not_allowed");
  EXPECT_EQ(error_code(h.call("reveal_path", Json{{"path", (outside / "gone.mp4").string()}})), "not_found");
  EXPECT_EQ(error_code(h.call("reveal_path", Json{{"path", "relative.mp4"}})), "path_not_allowed");
  // A missing file answers not_found, as above, so the refusal expected for settings.json needs
  // that file on disk by the time it is asked for.
  ASSERT_FALSE(h.call("notifications_set", Json{{"enabled", true}}).is_error());
  EXPECT_EQ(error_code(h.call("reveal_path", Json{{"path", (h.state->data_dir / "settings.json").string()}})),
            "path_not_allowed");
  EXPECT_TRUE(h.shell.opened_urls().empty());

  ASSERT_TRUE(h.state->scope.allow_read_path(outside / "clip.mp4").ok());
  auto r = h.call("reveal_path", Json{{"path", (outside / "clip.mp4").string()}, {"x", 1}});
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(h.shell.opened_urls(), Json::array({"reveal:" + (outside / "clip.mp4").string()}));
}

TEST(Reveal, OnlyTheProgramsOwnFolders) {
  Harness h;
  // Names match exactly: "Projects" is refused while "projects" is accepted below, and an empty
  // name selects no default.
  for (const char* which : {"Projects", "exports", "data", ""}) {
    auto r = h.call("reveal_folder", Json{{"which", which}});
    ASSERT_EQ(error_code(r), "invalid") << which;
    EXPECT_EQ(user_message(r.error), "That folder isn't one Fennlow keeps.");
  }
  // With the folder gone, the command has to create it again before opening it, which the
  // directory check below proves.
  fs::remove_all(h.state->cache_dir);
  EXPECT_TRUE(h.call("reveal_folder", Json{{"which", "cache"}}).value.is_null());
  EXPECT_TRUE(fs::is_directory(h.state->cache_dir));
  fs::remove_all(h.state->projects_dir);
  EXPECT_TRUE(h.call("reveal_folder", Json{{"which", "projects"}}).value.is_null());
  EXPECT_TRUE(fs::is_directory(h.state->projects_dir));
  EXPECT_EQ(h.shell.opened_urls(),
            Json::array({"open:" + path_text(h.state->cache_dir), "open:" + path_text(h.state->projects_dir)}));
}

namespace {
// A desktop whose file manager cannot be reached.
struct NoFileManager : HeadlessShell {
  using HeadlessShell::HeadlessShell;
  // Both overrides fail with the same text, so the differing endings expected below, "the file"
  // and "the folder", must come from the commands.
  Status reveal_path(const fs::path&) override { return AppError::io("no file manager"); }
  Status open_path(const fs::path&) override { return AppError::io("no file manager"); }
};
}  // namespace

TEST(Reveal, FailuresOfTheDesktopAreAnswered) {
  fennlow::test::TempHome home;
  boost::asio::io_context loop;
  Runtime runtime;
  NoFileManager shell(loop);
  StateRegistry states;
  CommandContext ctx{shell, runtime, states};
  Dispatcher d(ctx);
  register_commands(d);
  auto state = app_setup(shell, ctx, {"fennlow"}).value();
  fennlow::test::wait_for_start_up_work(states);
  // No grant is made for this file, yet the request gets as far as the shell: the answer is the
  // shell's failure, not path_not_allowed.
  write_text(state->cache_dir / "a.jpg", "x");
  auto call = [&](const char* command, Json args) {
    Reply out;
    Invocation inv;
    inv.command = command;
    inv.body = std::move(args);
    inv.respond = [&](Reply r) { out = std::move(r); };
    d.invoke_handler(inv);  // synchronous: answered before it returns
    return out;
  };
  auto r = call("reveal_path", Json{{"path", (state->cache_dir / "a.jpg").string()}});
  EXPECT_EQ(user_message(r.error), "Fennlow couldn't read or write a file: couldn't show the file");
  r = call("reveal_folder", Json{{"which", "cache"}});
  EXPECT_EQ(user_message(r.error), "Fennlow couldn't read or write a file: couldn't show the folder");
}

// The folders that hold the program's state and caches are the user's alone,
// whatever the process's file-creation mask lets others have; the projects
// folder is the user's own and keeps the usual rights.
TEST(Startup, OwnFoldersAreTheUsersAlone) {
  // Under mask 022 a folder made with the default rights would get 0755 and fail the 0700 check.
  // The mask belongs to the whole process, so it is put back once the harness has made its
  // folders.
  const mode_t mask = ::umask(022);
  Harness h;
  ::umask(mask);
  ASSERT_TRUE(h.state);
  const fs::path data = h.state->data_dir;
  ASSERT_TRUE(fs::is_directory(data / "social"));
  std::vector<fs::path> folders{data, h.state->cache_dir};
  for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == h.state->projects_dir) {
      // Leaves out the projects folder and everything below it, as its rights follow the mask.
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      folders.push_back(it->path());
    }
  }
  for (const fs::path& folder : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST(SiteUrl, HttpsWithoutTrailingSlash) {
  Harness h;
  const std::string url = h.call("site_url").value.get<std::string>();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_FALSE(url.ends_with("/"));
  EXPECT_EQ(url, service_config().site_url);
}

TEST(SiteUrl, EnvironmentReplacesTheAddress) {
  TempDir home;
  fennlow::test::HostProcess host(home.path(), {{"FENNLOW_SITE_URL", "http://127.0.0.1:9/site//"}});
  ASSERT_TRUE(host.ready());
  // Both trailing slashes go, so site// comes back as site, and plain http is kept as given. The
  // body is JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(host.call("site_url", "{}").body, R"("http://127.0.0.1:9/site")");
}
