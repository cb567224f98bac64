/*
 * Checks how the cache folder is measured and emptied, by running the cache_sizes and clear_cache
 * commands against a real folder on disk. Each test starts a Harness of its own, writes files of
 * known length under its cache_dir, and compares the JSON answer or what is left afterwards. Both
 * commands answer in the same shape, and after a clear the numbers tell what remains, not what was
 * freed. A registered job shields its paths from a clear for as long as its handle lives.
 */
#include <gtest/gtest.h>

#include "core/housekeeping.h"
#include "tests/harness.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;

namespace {
void write_bytes(const fs::path& p, size_t n) { write_text(p, std::string(n, 'b')); }
}  // namespace

TEST(Housekeeping, EmptyCacheIsAllZero) {
  Harness h;
  // The answer is compared as text, so the order of the keys is checked along with the numbers.
  EXPECT_EQ(dump_json(h.call("cache_sizes").value),
            R"({"thumbnails":0,"waveforms":0,"proxies":0,"previews":0,"exports":0,"total":0})");
  // With the cache folder itself gone, the answer is still zero and not an error.
  fs::remove_all(h.state->cache_dir);
  EXPECT_EQ(h.call("cache_sizes").value["total"], 0);
}

TEST(Housekeeping, SizesPerCategory) {
  Harness h;
  const fs::path cache = h.state->cache_dir;
  write_bytes(cache / "library-thumbs/a.jpg", 1000);
  write_bytes(cache / "export-tmp/job/overlay.png", 500);
  write_bytes(cache / "thumbs/p.jpg", 10);
  write_bytes(cache / "photos/x/y/z.jpg", 20);
  write_bytes(cache / "waveforms/h-50.json", 300);
  write_bytes(cache / "proxies/h.mp4", 4000);
  write_bytes(cache / "stock-previews/s.mp4", 70);
  write_bytes(cache / "posters/p.jpg", 99999);       // in no category
  write_bytes(cache / "filmstrips/f/1.jpg", 99999);  // in no category
  write_bytes(cache / "loose.bin", 99999);
  // Three folders make up the thumbnails: 1000 + 10 + 20 = 1030. The total is the sum of the five
  // categories, so one stray 99999 would show in it.
  EXPECT_EQ(dump_json(h.call("cache_sizes").value),
            R"({"thumbnails":1030,"waveforms":300,"proxies":4000,"previews":70,"exports":500,"total":5900})");
}

TEST(Housekeeping, LinksAreNeitherCountedNorFollowed) {
  Harness h;
  TempDir outside;
  write_bytes(outside / "big.bin", 50000);
  write_bytes(outside / "folder/keep.bin", 10);
  write_bytes(h.state->cache_dir / "proxies/real.mp4", 5);
  fs::create_symlink(outside / "big.bin", h.state->cache_dir / "proxies/link.mp4");
  fs::create_directory_symlink(outside / "folder", h.state->cache_dir / "proxies/linked-folder");
  // Following the links would add 50000 and 10 to the 5 bytes of the real file.
  EXPECT_EQ(h.call("cache_sizes").value["proxies"], 5);

  auto r = h.call("clear_cache");
  EXPECT_EQ(r.value["total"], 0);
  EXPECT_TRUE(fs::exists(outside / "big.bin"));
  EXPECT_TRUE(fs::exists(outside / "folder/keep.bin"));
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(h.state->cache_dir / "proxies/link.mp4")));
}

TEST(Housekeeping, ClearEmptiesOnlyTheTableFolders) {
  Harness h;
  const fs::path cache = h.state->cache_dir;
  write_bytes(cache / "thumbs/p.jpg", 10);
  write_bytes(cache / "waveforms/deep/er/w.json", 10);
  write_bytes(cache / "posters/keep.jpg", 10);
  write_bytes(cache / "social-thumbs/keep.jpg", 10);
  write_bytes(h.state->data_dir / "recent.json", 2);
  write_bytes(h.state->projects_dir / "keep.fennlow", 2);
  auto r = h.call("clear_cache");
  EXPECT_EQ(r.value["total"], 0);
  // The folder stays and only its contents go, nested folders included.
  EXPECT_TRUE(fs::is_directory(cache / "thumbs"));
  EXPECT_TRUE(fs::is_empty(cache / "thumbs"));
  EXPECT_TRUE(fs::is_empty(cache / "waveforms"));
  // Folders that did not exist are not made.
  EXPECT_FALSE(fs::exists(cache / "proxies"));
  EXPECT_FALSE(fs::exists(cache / "library-thumbs"));
  EXPECT_TRUE(fs::exists(cache / "posters/keep.jpg"));
  EXPECT_TRUE(fs::exists(cache / "social-thumbs/keep.jpg"));
  EXPECT_TRUE(fs::exists(h.state->data_dir / "recent.json"));
  EXPECT_TRUE(fs::exists(h.state->projects_dir / "keep.fennlow"));
}

TEST(Housekeeping, ClearLeavesTheFilesOfRunningJobs) {
  Harness h;
  const fs::path cache = h.state->cache_dir;
  write_bytes(cache / "export-tmp/running/overlay.png", 100);
  write_bytes(cache / "export-tmp/finished/overlay.png", 200);
  write_bytes(cache / "proxies/abc.part.mp4", 300);
  write_bytes(cache / "proxies/done.mp4", 400);
  write_bytes(cache / "waveforms/w.json", 50);
  {
    // A job may name a whole folder, as here, or a single file, as below. The handles are kept in
    // variables because the protection ends with them at the closing brace.
    auto exporting = h.state->jobs.register_job("export:1", {cache / "export-tmp/running"});
    auto copying = h.state->jobs.register_job("proxy:a", {cache / "proxies/abc.part.mp4"});
    auto r = h.call("clear_cache");
    // Of the 1050 bytes written, the 100 and 300 of the two jobs remain.
    EXPECT_EQ(dump_json(r.value),
              R"({"thumbnails":0,"waveforms":0,"proxies":300,"previews":0,"exports":100,"total":400})");
    EXPECT_TRUE(fs::exists(cache / "export-tmp/running/overlay.png"));
    EXPECT_FALSE(fs::exists(cache / "export-tmp/finished"));
    EXPECT_FALSE(fs::exists(cache / "proxies/done.mp4"));
  }
  // Once the jobs ended, their files go with the next clear.
  EXPECT_EQ(h.call("clear_cache").value["total"], 0);
  EXPECT_TRUE(fs::is_empty(cache / "export-tmp"));
}
