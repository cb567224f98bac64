#include <gtest/gtest.h>

#include "core/file_kinds.h"

using namespace fennlow;

TEST(FileKinds, MediaKindByExtension) {
  struct Case {
    const char* path;
    std::optional<MediaKind> kind;
  };
  const Case cases[] = {
      {"/m/Clip.MP4", MediaKind::Video},  {"/m/clip.mp4.part", std::nullopt},
      {"/m/song.Opus", MediaKind::Sound}, {"/m/photo.JPEG", MediaKind::Picture},
      {"/m/.mp4", std::nullopt},          {"/m/noext", std::nullopt},
      {"/m/clip.", std::nullopt},         {"/m.dir/file", std::nullopt},
      {"/m/a.M2TS", MediaKind::Video},    {"/m/a.avif", MediaKind::Picture},
      {"/m/a.caf", MediaKind::Sound},     {"/m/a.\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_kind_of_path(c.path), c.kind) << c.path;
}

TEST(FileKinds, SkippedFoldersAndFiles) {
  for (const char* name : {"My.Photoslibrary", ".git", "Build.app", "Temp", "node_modules", "~backup", "$RECYCLE.BIN"}) {
    EXPECT_TRUE(is_skipped_entry(name)) << name;
  }
  for (const char* name : {"Temporary", "Holiday 2024", "app"}) EXPECT_FALSE(is_skipped_entry(name)) << name;
  EXPECT_TRUE(is_skipped_file_name("~$report.docx"));
  EXPECT_TRUE(is_skipped_file_name(".DS_Store"));
  EXPECT_FALSE(is_skipped_file_name("~draft.mp4"));
  EXPECT_FALSE(is_skipped_file_name(""));
}

TEST(FileKinds, SkippedPartsBelowTheRootOnly) {
  EXPECT_TRUE(path_has_skipped_part("/media/Cache/a.mp4", "/media"));
  EXPECT_FALSE(path_has_skipped_part("/cache/a.mp4", "/cache"));
  EXPECT_FALSE(path_has_skipped_part("/other/Cache/a.mp4", "/media"));
  EXPECT_TRUE(path_has_skipped_part("/media/ok/.hidden.mp4", "/media"));
  EXPECT_FALSE(path_has_skipped_part("/media/ok/~draft.mp4", "/media"));
}
