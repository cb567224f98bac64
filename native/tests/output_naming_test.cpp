// Output naming: safe names, free numbered names, working names.
#include "core/output_naming.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;

TEST(OutputNaming, SanitizedNames) {
  const std::string letters130(130, 'a');
  // 119 letters, a dot at 120, then more: the cut keeps the dot, which goes.
  const std::string dot_at_120 = std::string(119, 'b') + ".tail";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Holiday: day one?", "Holiday day one"},
      {"  a\t\tb  ", "a b"},
      {"a\xC2\xA0\xE2\x80\x83"
       "b",
       "a b"},  // no-break space and em space
      {"x/y\\z|w", "x y z w"},
      {"line\nbreak\x7F", "line break"},
      {"...", "Converted"},
      {" . . ", "Converted"},
      {"", "Converted"},
      {"???", "Converted"},
      {"con", "Converted"},
      {"Nul", "Converted"},
      {"COM1", "Converted"},
      {"lpt9", "Converted"},
      {"LPT0", "Converted"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"..clip..", "clip"},
      {letters130, std::string(120, 'a')},
      {dot_at_120, std::string(119, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
  // Bytes that are not UTF-8 become replacement characters, one character each,
  // as many whole ones as the stem's bytes hold.
  EXPECT_EQ(sanitize_file_name(std::string(130, '\xE2')).size(), 58u * 3);
}

// U+202E and the other direction controls, as UTF-8.
const std::string kRlo = "\xE2\x80\xAE", kLre = "\xE2\x80\xAA", kPdf = "\xE2\x80\xAC", kRli = "\xE2\x81\xA7",
                  kPdi = "\xE2\x81\xA9", kFsi = "\xE2\x81\xA8", kLri = "\xE2\x81\xA6", kLro = "\xE2\x80\xAD",
                  kRle = "\xE2\x80\xAB";

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(OutputNaming, NamesDropDirectionControlsAndFitTheFileSystem) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // With the override kept, this shows as "Holiday exe.mp4".
      {"Holiday " + kRlo + "4pm.exe", "Holiday 4pm.exe"},
      {kRlo + "Trip", "Trip"},
      {"Trip" + kPdf, "Trip"},
      {"a" + kLre + "b" + kRle + "c" + kLro + "d", "abcd"},
      {kRli + "x" + kPdi + " " + kFsi + "y" + kLri, "x y"},
      // Only controls: the usual fallback.
      {kRlo + kLri + kPdi, "Converted"},
      {kRlo + " . " + kPdf, "Converted"},
      // A left-to-right mark is no control of direction's embedding: it stays.
      {"a\xE2\x80\x8E"
       "b",
       "a\xE2\x80\x8E"
       "b"},
      // 300 characters of two, three and four bytes: whole characters within 175 bytes.
      {repeated("\xC3\xA9", 300), repeated("\xC3\xA9", 87)},
      {repeated("\xE6\x97\xA5", 300), repeated("\xE6\x97\xA5", 58)},
      {repeated("\xF0\x9F\x8E\xAC", 300), repeated("\xF0\x9F\x8E\xAC", 43)},
      {"a" + repeated("\xF0\x9F\x8E\xAC", 300), "a" + repeated("\xF0\x9F\x8E\xAC", 43)},
      // Controls between them cost nothing.
      {repeated("\xE6\x97\xA5" + kRlo, 300), repeated("\xE6\x97\xA5", 58)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;

  // Every file a long name leads to can be made: the output, its numbered
  // neighbours, their working files and the unique last resort.
  TempDir dir;
  for (const std::string& name : {repeated("\xE6\x97\xA5", 300), repeated("\xC3\xA9", 300), std::string(300, 'a')}) {
    for (int n = 0; n < 3; ++n) {
      const fs::path out = unique_output_path(dir.path(), name, "webm", false);
      EXPECT_LE(out.filename().native().size(), kMaxFileNameBytes);
      for (const fs::path& p : {out, part_file_path(out), job_part_path(out, false),
                                out.parent_path() / (out.stem().native() + " 0a1b2c3d-0a1b-4c3d-8e4f-0a1b2c3d4e5f" +
                                                     ".fennlow-part-0a1b2c3d4e5f.webm")}) {
        EXPECT_LE(p.filename().native().size(), kMaxFileNameBytes) << p;
        std::ofstream made(p);
        EXPECT_TRUE(made.good()) << p;
      }
    }
  }
  EXPECT_EQ(first_bytes_of_chars("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(first_bytes_of_chars("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

TEST(OutputNaming, WorkingPaths) {
  EXPECT_EQ(part_file_path("/v/Trip.mov"), fs::path("/v/Trip.fennlow-part.mov"));
  EXPECT_EQ(part_file_path("/v/Trip"), fs::path("/v/Trip.fennlow-part"));
  EXPECT_EQ(part_file_path("/v/a.tar.gz"), fs::path("/v/a.tar.fennlow-part.gz"));
  EXPECT_EQ(part_file_path("/v/"), fs::path("/v/export.fennlow-part"));
  EXPECT_EQ(part_path("/v/shot 3", true), fs::path("/v/shot 3.fennlow-part"));
  EXPECT_EQ(part_path("/v/Trip.mov", false), fs::path("/v/Trip.fennlow-part.mov"));
}

TEST(OutputNaming, FreeNamesSkipTakenAndWorkingNames) {
  TempDir dir;
  write_text(dir / "clip.mp4", "x");
  write_text(dir / "clip 2.fennlow-part.mp4", "x");  // an export of clip 2 under way
  EXPECT_EQ(unique_output_path(dir.path(), "clip", "mp4", false), dir / "clip 3.mp4");

  // Folder mode: no extension, a folder or a working folder takes the name.
  fs::create_directory(dir / "shot");
  fs::create_directory(dir / "shot 2.fennlow-part");
  EXPECT_EQ(unique_output_path(dir.path(), "shot", "png", true), dir / "shot 3");

  // A dangling link takes its name as well.
  fs::create_symlink(dir / "nowhere", dir / "link.mp4");
  EXPECT_EQ(unique_output_path(dir.path(), "link", "mp4", false), dir / "link 2.mp4");

  // The name is sanitised first.
  EXPECT_EQ(unique_output_path(dir.path(), "a:b", "mp4", false), dir / "a b.mp4");
}

TEST(OutputNaming, BusyAndReservedPathsAreTaken) {
  TempDir dir;
  const BusyTest busy = [&](const fs::path& p) { return p == dir / "clip.mp4"; };
  EXPECT_EQ(unique_output_path(dir.path(), "clip", "mp4", false, busy), dir / "clip 2.mp4");
  // Reserved paths compare in any letter case.
  const std::vector<fs::path> reserved{dir / "CLIP.MP4", dir / "Clip 2.mp4"};
  EXPECT_EQ(unique_output_path(dir.path(), "clip", "mp4", false, {}, reserved), dir / "clip 3.mp4");
}

// A final name is held for one export at a time: another export towards it
// gets the next name that is neither held, promised nor on the disk; a name
// is free again once its export is over; an agreed replacement keeps the name
// unless another export holds it; a promise is taken over by the run that
// writes that name.
TEST(OutputNaming, HeldAndPromisedNamesAreTaken) {
  TempDir dir;
  const fs::path clip = dir / "clip.mp4", frames = dir / "shot";
  write_text(dir / "clip 3.mp4", "x");
  {
    const HeldOutput first = hold_output_path(clip, false, false);
    const HeldOutput second = hold_output_path(clip, false, false);
    EXPECT_EQ(first.path(), clip);
    EXPECT_EQ(second.path(), dir / "clip 2.mp4");
    EXPECT_EQ(promise_output_path(clip, false), dir / "clip 4.mp4");
    EXPECT_EQ(hold_output_path(clip, false, true).path(), dir / "clip 5.mp4");
    // The run of the promised name writes that name.
    EXPECT_EQ(hold_output_path(dir / "clip 4.mp4", false, false).path(), dir / "clip 4.mp4");
    const HeldOutput folder = hold_output_path(frames, true, false);
    EXPECT_EQ(folder.path(), frames);
    EXPECT_EQ(hold_output_path(frames, true, false).path(), dir / "shot 2");
  }
  EXPECT_EQ(hold_output_path(clip, false, false).path(), clip);
  EXPECT_EQ(hold_output_path(dir / "clip 3.mp4", false, false).path(), dir / "clip 3 2.mp4");
  EXPECT_EQ(hold_output_path(dir / "clip 3.mp4", false, true).path(), dir / "clip 3.mp4");
  HeldOutput moved = hold_output_path(clip, false, false);
  HeldOutput other = std::move(moved);
  EXPECT_EQ(hold_output_path(clip, false, false).path(), dir / "clip 2.mp4");
  other = HeldOutput();
  EXPECT_EQ(hold_output_path(clip, false, false).path(), clip);
}

TEST(OutputNaming, AllNumbersTakenGivesAUuidName) {
  TempDir dir;
  const BusyTest all_busy = [](const fs::path&) { return true; };
  const fs::path a = unique_output_path(dir.path(), "clip", "mp4", false, all_busy);
  const fs::path b = unique_output_path(dir.path(), "clip", "mp4", false, all_busy);
  EXPECT_NE(a, b);
  const std::string name = a.filename().string();
  ASSERT_EQ(name.size(), std::string("clip ").size() + 36 + 4) << name;
  EXPECT_TRUE(name.starts_with("clip ") && name.ends_with(".mp4")) << name;
  EXPECT_EQ(name[5 + 8], '-');
  EXPECT_EQ(name[5 + 14], '4');  // version 4
  // In folder mode the fallback carries no extension either.
  const fs::path f = unique_output_path(dir.path(), "shot", "png", true, all_busy);
  EXPECT_EQ(f.filename().string().size(), std::string("shot ").size() + 36);
}
