/*
 * Drives the write_export_credits command through a harness and checks both its answers and what
 * lands on disk. The command takes the path of a finished video and a text, and saves the text
 * beside the video under the video's stem, so Holiday.mp4 gives "Holiday credits.txt". Each test
 * builds its own harness and temp folder, so grants and files don't carry over.
 */
#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/projects_support.h"

using namespace fennlow;
using fennlow::test::error_code;
using fennlow::test::Harness;
using fennlow::test::read_text;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;

TEST(ExportCredits, WrittenBesideTheOutputAndGranted) {
  Harness h;
  TempDir out;
  const fs::path video = out / "Holiday.mp4";
  // Granted before the file exists, so the first call fails with not_found and not for lack of a
  // grant.
  ASSERT_TRUE(h.state->scope.allow_write_path(video).ok());
  const Json args{{"output", video.string()}, {"text", "  Music by A\n"}};
  // The export has not written its file yet.
  EXPECT_EQ(error_code(h.call("write_export_credits", args)), "not_found");

  write_text(video, "video");
  auto r = h.call("write_export_credits", args);
  ASSERT_FALSE(r.is_error()) << dump_json(r.wire_json());
  EXPECT_EQ(r.value, (out / "Holiday credits.txt").string());
  EXPECT_EQ(read_text(out / "Holiday credits.txt"), "  Music by A\n");
  // A second call replaces the earlier text instead of appending to it.
  r = h.call("write_export_credits", Json{{"output", video.string()}, {"text", "Photo by B\n"}});
  EXPECT_EQ(read_text(out / "Holiday credits.txt"), "Photo by B\n");
  // The answer can go straight to reveal_path.
  EXPECT_FALSE(h.call("reveal_path", Json{{"path", r.value}}).is_error());
}

TEST(ExportCredits, RefusedTexts) {
  Harness h;
  TempDir out;
  const fs::path video = out / "a.mp4";
  write_text(video, "video");
  ASSERT_TRUE(h.state->scope.allow_write_path(video).ok());
  // Empty, ASCII blanks, Unicode blanks only (U+3000, U+00A0, U+2028), and 262,145 bytes, one over
  // the limit.
  const std::string texts[] = {"", " \n\t\r\n", "\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", std::string(256 * 1024, 'a') + "b"};
  for (const auto& text : texts) {
    auto r = h.call("write_export_credits", Json{{"output", video.string()}, {"text", text}});
    ASSERT_EQ(error_code(r), "invalid") << text.size();
    EXPECT_EQ(user_message(r.error), "Those credits can't be saved.");
  }
  // Exactly 262,144 bytes passes, so the limit is inclusive, and one visible character is enough.
  EXPECT_FALSE(
      h.call("write_export_credits", Json{{"output", video.string()}, {"text", std::string(256 * 1024 - 1, ' ') + "x"}})
          .is_error());
  EXPECT_FALSE(fs::exists(out / "b credits.txt"));
}

TEST(ExportCredits, OutputMustBeWritable) {
  Harness h;
  TempDir out;
  write_text(out / "a.mp4", "video");
  // Only granted for reading: that is not enough.
  ASSERT_TRUE(h.state->scope.allow_read_path(out / "a.mp4").ok());
  EXPECT_EQ(error_code(h.call("write_export_credits", Json{{"output", (out / "a.mp4").string()}, {"text", "x"}})),
            "path_not_allowed");
  EXPECT_FALSE(fs::exists(out / "a credits.txt"));
}
