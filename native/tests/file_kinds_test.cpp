/*
 * Checks how file extensions map to media kinds, content types and named lists, and which files
 * and folders are passed over. The first tests give literal paths and names to the lookup and skip
 * rules. The later ones walk the whole table of types and compare the lists selected from it by
 * flag, so a changed entry shows up there. No fixture or variable is shared between the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/lower.h"
#include "core/file_kinds.h"

using namespace fennlow;

TEST(FileKinds, MediaKindByExtension) {
  struct Case {
    const char* path;
    std::optional<MediaKind> kind;
  };
  // Only the last extension counts, in any case, so clip.mp4.part has no kind. A name that is
  // nothing but ".mp4" has no extension, and a dot in a folder's name is not one.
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
  for (const char* name :
       {"My.Photoslibrary", ".git", "Build.app", "Temp", "node_modules", "~backup", "$RECYCLE.BIN"}) {
    EXPECT_TRUE(is_skipped_entry(name)) << name;
  }
  for (const char* name : {"Temporary", "Holiday 2024", "app"}) EXPECT_FALSE(is_skipped_entry(name)) << name;
  // File names follow a narrower rule than entries: "~$" is skipped but a plain "~" is not, while
  // the entry "~backup" above is.
  EXPECT_TRUE(is_skipped_file_name("~$report.docx"));
  EXPECT_TRUE(is_skipped_file_name(".DS_Store"));
  EXPECT_FALSE(is_skipped_file_name("~draft.mp4"));
  EXPECT_FALSE(is_skipped_file_name(""));
}

TEST(FileKinds, SkippedPartsBelowTheRootOnly) {
  EXPECT_TRUE(path_has_skipped_part("/media/Cache/a.mp4", "/media"));
  // The root's own name is not judged, so a root called /cache can still be used. A path outside
  // the root is never reported as skipped.
  EXPECT_FALSE(path_has_skipped_part("/cache/a.mp4", "/cache"));
  EXPECT_FALSE(path_has_skipped_part("/other/Cache/a.mp4", "/media"));
  EXPECT_TRUE(path_has_skipped_part("/media/ok/.hidden.mp4", "/media"));
  EXPECT_FALSE(path_has_skipped_part("/media/ok/~draft.mp4", "/media"));
}

TEST(FileKinds, OneEntryPerExtensionAndATypeForEveryServedOne) {
  std::set<std::string_view> seen;
  for (const FileType& t : file_types()) {
    EXPECT_TRUE(seen.insert(t.extension).second) << t.extension << " is listed twice";
    EXPECT_EQ(ascii_lower(t.extension), t.extension);
    // A content type must be present exactly when one of the two serving lists holds the
    // extension.
    const bool served = (t.lists & (kMediaRouteList | kPageAssetList)) != 0;
    EXPECT_EQ(served, !t.content_type.empty()) << t.extension;
    // Addresses are compared: the lookup must return the table's own entry, not a copy.
    EXPECT_EQ(file_type(t.extension), &t);
  }
  EXPECT_EQ(file_type("MP4"), nullptr);  // callers lower-case first
  EXPECT_EQ(file_type("exe"), nullptr);
}

TEST(FileKinds, ListsKeepTheirOwnMembers) {
  const std::vector<std::string> media = {"mp4", "mov",  "m4v",  "mkv",  "webm", "avi",  "mts",  "m2ts", "mxf",
                                          "3gp", "mpg",  "mpeg", "wmv",  "flv",  "gif",  "mp3",  "wav",  "aac",
                                          "m4a", "flac", "ogg",  "opus", "aif",  "aiff", "wma",  "caf",  "png",
                                          "jpg", "jpeg", "webp", "heic", "heif", "tif",  "tiff", "bmp"};
  // Comparing vectors fixes the order as well as the members.
  EXPECT_EQ(file_list(kMediaDialogList), media);
  const std::vector<std::string> audio = {"mp3",  "wav", "aac",  "m4a", "flac", "ogg",
                                          "opus", "aif", "aiff", "wma", "caf"};
  EXPECT_EQ(file_list(kMediaDialogList, MediaKind::Sound), audio);

  const std::vector<std::string> imports = file_list(kAssistantImportList);
  // The count catches an extension added to this list that the two loops below do not name.
  EXPECT_EQ(imports.size(), 29u);
  for (const char* ext : {"cube", "srt", "vtt", "heic", "m2ts"}) {
    EXPECT_NE(std::find(imports.begin(), imports.end(), ext), imports.end()) << ext;
  }
  for (const char* ext : {"heif", "bmp", "avif", "mpg", "wmv", "flv", "wma", "caf"}) {
    EXPECT_EQ(std::find(imports.begin(), imports.end(), ext), imports.end()) << ext;
  }

  struct Typed {
    const char* ext;
    FileList list;
    const char* type;
  };
  for (const Typed& c : {Typed{"qt", kMediaRouteList, "video/quicktime"}, Typed{"aac", kMediaRouteList, "audio/mp4"},
                         Typed{"oga", kMediaRouteList, "audio/ogg"}, Typed{"mjs", kPageAssetList, "text/javascript"},
                         Typed{"mp4", kPageAssetList, "video/mp4"}}) {
    const FileType* t = file_type(c.ext);
    ASSERT_NE(t, nullptr) << c.ext;
    EXPECT_TRUE(t->lists & c.list) << c.ext;
    EXPECT_EQ(t->content_type, c.type) << c.ext;
  }
  EXPECT_FALSE(file_type("heic")->lists & kMediaRouteList);  // served as a byte stream
  // Being served is not enough to have a media kind: qt has a content type above, yet no kind
  // here.
  EXPECT_EQ(media_kind_of_path("/m/a.qt"), std::nullopt);
  EXPECT_EQ(media_kind_of_path("/m/subs.srt"), std::nullopt);
}
