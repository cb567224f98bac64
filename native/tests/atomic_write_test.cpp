/*
 * Checks the atomic writer by what is left on disk: the target's content, the modes of new files
 * and folders, and leftover hidden .tmp files. Tests work in a TempDir and count leftovers after
 * success, failure and an uncommitted write. Two tests fork a child, one to write without root's
 * rights and one to be killed while writing. The parent then judges by the exit status or the
 * file's content.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_write.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::read_text;
using fennlow::test::TempDir;
namespace fs = std::filesystem;

namespace {
// Looks directly in dir and not in its subfolders, so callers pass the folder that holds the
// target.
size_t temp_files_in(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with(".") && name.ends_with(".tmp")) ++n;
  }
  return n;
}
}  // namespace

TEST(AtomicWrite, CreatesFoldersAndReplacesWhole) {
  TempDir dir;
  const fs::path target = dir / "a/b/project.fennlow";
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  EXPECT_EQ(read_text(target), "first");
  ASSERT_TRUE(write_file_atomic(target, "second, longer").ok());
  EXPECT_EQ(read_text(target), "second, longer");
  // An empty text is a real write: it must leave a file of zero bytes, not the longer old content.
  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(temp_files_in(target.parent_path()), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the owner-only
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AtomicWrite, FolderTargetFailsAndLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "taken");
  fs::create_directories(dir / "taken/inside");
  auto r = write_file_atomic(dir / "taken", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  // Counted beside the target, not inside it, as that is where the other tests find a pending
  // temporary file.
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
  EXPECT_EQ(write_file_atomic("/", "x").error(), AppError::path_not_allowed());
}

TEST(AtomicWrite, UnwritableFolderIsPermissionDenied) {
  TempDir dir;
  fs::create_directories(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes anywhere: check as an ordinary user in a child process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit code 2 means root's rights could not be dropped and 1 a wrong answer; the parent
    // accepts only 0. Leaving by _exit skips the exit handlers and destructors copied from the
    // parent.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    const bool as_expected = write_file_atomic(dir / "ro/x.json", "x").error() == AppError::io("permission denied");
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(dir / "ro/x.json"));
}

TEST(AtomicWrite, SweepRemovesOnlyOurTemporaryFiles) {
  TempDir dir;
  fennlow::test::write_text(dir / ".recent.json.0123456789abcdef0123456789abcdef.tmp", "x");
  // Lies one folder down, so the sweep has to descend to find it.
  fennlow::test::write_text(dir / "kv/.recovery.fedcba9876543210fedcba9876543210.tmp", "x");
  fennlow::test::write_text(dir / ".recent.json.notours.tmp", "x");
  fennlow::test::write_text(dir / "recent.json", "[]");
  sweep_stale_temp_files(dir.path());
  EXPECT_FALSE(fs::exists(dir / ".recent.json.0123456789abcdef0123456789abcdef.tmp"));
  EXPECT_FALSE(fs::exists(dir / "kv/.recovery.fedcba9876543210fedcba9876543210.tmp"));
  EXPECT_TRUE(fs::exists(dir / ".recent.json.notours.tmp"));
  EXPECT_TRUE(fs::exists(dir / "recent.json"));
}

// A writer killed at any moment leaves the old or the new content, never a mix.
TEST(AtomicWrite, KillMidWriteLeavesOldOrNew) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  const std::string old_text(4 * 1024 * 1024, 'o');
  const std::string new_text(4 * 1024 * 1024, 'n');
  ASSERT_TRUE(write_file_atomic(target, old_text).ok());
  // The kill comes 2 ms after the fork in round 0 and 18.5 ms after it in round 11, so it can land
  // at different points of a write.
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        (void)write_file_atomic(target, new_text);
        (void)write_file_atomic(target, old_text);
      }
    }
    ::usleep(2000 + round * 1500);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = read_text(target);
    EXPECT_TRUE(now == old_text || now == new_text) << "round " << round << " size " << now.size();
  }
}

TEST(AtomicWrite, AFileNotCommittedLeavesTheTargetAlone) {
  TempDir dir;
  const fs::path target = dir / "project.fennlow";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  {
    auto pending = AtomicFile::write(target, "new");
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(read_text(target), "old");
    // Until commit the new text sits in a temporary file beside the target; leaving this block
    // without a commit must remove it.
    EXPECT_EQ(temp_files_in(dir.path()), 1u);
  }
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
  auto pending = AtomicFile::write(target, "new");
  ASSERT_TRUE(pending.ok());
  ASSERT_TRUE(pending->commit().ok());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(temp_files_in(dir.path()), 0u);
}
