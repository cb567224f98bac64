#include <gtest/gtest.h>

#include "shell/window_state.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::read_text;
using fennlow::test::TempDir;
using fennlow::test::write_text;

TEST(WindowState, RoundTripKeepsOtherWindows) {
  TempDir dir;
  const auto file = dir / kWindowStateFile;
  write_text(file, R"({"other":{"width":10,"height":20}})");
  const WindowState s{1500, 950, 40, -12, true, false};
  ASSERT_TRUE(save_window_state(file, "main", s).ok());
  EXPECT_EQ(load_window_state(file, "main", 1024, 680), s);
  EXPECT_NE(read_text(file).find("\"other\""), std::string::npos);
  // No position (a desktop that does not report one) stays absent.
  const WindowState nowhere{1300, 800, std::nullopt, std::nullopt, false, true};
  ASSERT_TRUE(save_window_state(file, "main", nowhere).ok());
  EXPECT_EQ(load_window_state(file, "main", 1024, 680), nowhere);
}

TEST(WindowState, UnusableFilesGiveTheConfiguredWindow) {
  TempDir dir;
  const auto file = dir / kWindowStateFile;
  EXPECT_FALSE(load_window_state(file, "main", 1024, 680));
  for (const char* text : {"not json", "[]", R"({"main":5})", R"({"main":{"width":"wide","height":700}})",
                           R"({"main":{"width":0,"height":700}})", R"({"main":{"width":1e12,"height":700}})"}) {
    write_text(file, text);
    EXPECT_FALSE(load_window_state(file, "main", 1024, 680)) << text;
  }
  // A saved size below the minimum comes back at the minimum; odd flags are off.
  write_text(file, R"({"main":{"width":300,"height":200,"x":5,"maximized":"yes"}})");
  auto s = load_window_state(file, "main", 1024, 680);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 1024);
  EXPECT_EQ(s->height, 680);
  EXPECT_FALSE(s->x);
  EXPECT_FALSE(s->maximized);
  // A broken file is replaced by the next save.
  write_text(file, "garbage");
  ASSERT_TRUE(save_window_state(file, "main", {1100, 700}).ok());
  EXPECT_TRUE(load_window_state(file, "main", 1024, 680));
}
