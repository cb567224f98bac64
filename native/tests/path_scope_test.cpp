/*
 * Pins which path texts and which real files a PathScope lets through for reading, for writing and
 * as assets. The first test hands bare strings to check_path_arg. The rest share a fixture that
 * builds folders in a temporary directory, registers two of them as roots and leaves a third
 * outside. They compare the refusal itself where it matters, since path_not_allowed and not_found
 * tell the caller different things. A grant stays in the fixture's scope for the rest of its test,
 * so a check that expects no grant has to come before the call that gives one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/path_scope.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::TempDir;
using fennlow::test::write_text;

TEST(PathScope, FirstTestRefusesBadTextsBeforeTouchingFiles) {
  // The slash and 4096 letters make 4097 bytes, which is refused. The next string is 4096 bytes in
  // all and passes, so the limit counts the slash too.
  const std::string long_path = "/" + std::string(4096, 'a');
  const std::string exact = "/" + std::string(4095, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  // The length 8 given with "/tmp/a\0b" keeps the zero byte and the b behind it; without it the
  // string would end at /tmp/a and be an ordinary path. Two dots are refused only as a whole
  // component: "/tmp/.." fails while "a..b" passes.
  const Case cases[] = {
      {"", false},
      {long_path, false},
      {exact, true},
      {"relative/file.mp4", false},
      {"./file.mp4", false},
      {std::string("/tmp/a\0b", 8), false},
      {"/tmp/../etc/passwd", false},
      {"/tmp/..", false},
      {"/tmp/a..b/file", true},
      {"/tmp/file.mp4", true},
  };
  for (const auto& c : cases) {
    auto r = check_path_arg(c.text);
    // Cut to 40 characters, so that a failure in one of the 4096-letter cases stays readable.
    EXPECT_EQ(r.ok(), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_EQ(r.error(), AppError::path_not_allowed());
    }
  }
}

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "cache");
    std::filesystem::create_directories(root_ / "outside");
    scope_.add_root(root_ / "data");
    scope_.add_root(root_ / "cache");
    // The data folder is a root and a private folder at once: being a root admits its ordinary
    // files, and the private rules then take out the state files and what lies under webview.
    scope_.set_private_folders(root_ / "data", root_ / "data" / "webview");
  }
  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::filesystem::path root_ = dir_.path();
  PathScope scope_;
};

TEST_F(ScopeTest, ReadsNeedAGrantOrARoot) {
  write_text(root_ / "outside/clip.mp4", "x");
  write_text(root_ / "cache/thumb.jpg", "x");
  const std::string outside = (root_ / "outside/clip.mp4").string();
  // The file exists, so this refusal comes from the scope and not from a missing file.
  EXPECT_EQ(scope_.check_read_path(outside).error(), AppError::path_not_allowed());
  EXPECT_TRUE(scope_.check_read_path((root_ / "cache/thumb.jpg").string()).ok());
  // A missing file outside the roots also answers not_found, so absence is reported ahead of the
  // lacking grant.
  EXPECT_EQ(scope_.check_read_path((root_ / "outside/missing.mp4").string()).error(), AppError::not_found());
  EXPECT_EQ(scope_.check_read_path((root_ / "cache/missing.mp4").string()).error(), AppError::not_found());

  ASSERT_TRUE(scope_.allow_read_path(outside).ok());
  EXPECT_EQ(scope_.check_read_path(outside).value(), root_ / "outside/clip.mp4");
  // A read grant never gives writing.
  EXPECT_EQ(scope_.check_write_path(outside).error(), AppError::path_not_allowed());
}

TEST_F(ScopeTest, LinksAndOtherSpellingsReachTheSameGrant) {
  write_text(root_ / "outside/clip.mp4", "x");
  ASSERT_EQ(::symlink((root_ / "outside/clip.mp4").c_str(), (root_ / "outside/link.mp4").c_str()), 0);
  // Only the link is granted. The reads below name its target, once with "./" and once with a
  // doubled slash, so they pass only if the grant belongs to the file reached and not to the text
  // given.
  ASSERT_TRUE(scope_.allow_read_path(root_ / "outside/link.mp4").ok());
  EXPECT_TRUE(scope_.check_read_path((root_ / "outside/./clip.mp4").string()).ok());
  EXPECT_TRUE(scope_.check_read_path((root_ / "outside//clip.mp4").string()).ok());
}

TEST_F(ScopeTest, WriteTargets) {
  const std::string target = (root_ / "outside/new.fennlow").string();
  // The file doesn't exist yet, and still the answer is about permission: a write target is judged
  // before it is made.
  EXPECT_EQ(scope_.check_write_path(target).error(), AppError::path_not_allowed());
  ASSERT_TRUE(scope_.allow_write_path(target).ok());
  EXPECT_TRUE(scope_.check_write_path(target).ok());
  // A granted write target may be read once it exists.
  write_text(target, "{}");
  EXPECT_TRUE(scope_.check_read_path(target).ok());
  // Under a root without a grant, and need not exist.
  EXPECT_TRUE(scope_.check_write_path((root_ / "cache/new.txt").string()).ok());
  // A missing folder is refused, also under a root.
  EXPECT_EQ(scope_.check_write_path((root_ / "cache/nope/new.txt").string()).error(), AppError::path_not_allowed());
  // The trailing slash leaves an empty file name, so there is no file to grant.
  EXPECT_EQ(scope_.allow_write_path(root_ / "outside/").error(), AppError::path_not_allowed());
}

TEST_F(ScopeTest, RootsMatchWholeComponents) {
  std::filesystem::create_directories(root_ / "cache-other");
  write_text(root_ / "cache-other/a.mp4", "x");
  // "cache-other" begins with the text "cache", so comparing plain prefixes would admit it. The
  // folder cache/sub in the next check is never created: this question is answered for paths that
  // don't exist as well.
  EXPECT_FALSE(scope_.under_scope_root(root_ / "cache-other/a.mp4"));
  EXPECT_TRUE(scope_.under_scope_root(root_ / "cache/sub/a.mp4"));
  EXPECT_EQ(scope_.check_read_path((root_ / "cache-other/a.mp4").string()).error(), AppError::path_not_allowed());
}

TEST_F(ScopeTest, SecretsAndStateNeverReachThePage) {
  // The last name has the form of a working copy: a dot, the real name, 32 hex digits and ".tmp".
  // It must be refused like settings.json, or the settings could be read while they are being
  // saved.
  for (const char* name : {"settings.json", "control.json", "relay.json", "fennlow-account.json", "accounts.json",
                           ".settings.json.0123456789abcdef0123456789abcdef.tmp"}) {
    write_text(root_ / "data" / name, "{}");
    const std::string p = (root_ / "data" / name).string();
    EXPECT_EQ(scope_.check_read_path(p).error(), AppError::path_not_allowed()) << name;
    EXPECT_EQ(scope_.check_write_path(p).error(), AppError::path_not_allowed()) << name;
    // A grant can't lift the rule, because asking for one is refused as well.
    EXPECT_EQ(scope_.allow_read_path(p).error(), AppError::path_not_allowed()) << name;
  }
  for (const char* name : {"uploads.json", "posts.json", ".posts.json.42.tmp"}) {
    write_text(root_ / "data/social" / name, "{}");
    EXPECT_FALSE(scope_.check_read_path((root_ / "data/social" / name).string()).ok()) << name;
  }
  write_text(root_ / "data/webview/LocalStorage/x.sqlite", "x");
  EXPECT_FALSE(scope_.check_read_path((root_ / "data/webview/LocalStorage/x.sqlite").string()).ok());
  // Other files of the data folder stay readable.
  write_text(root_ / "data/recent.json", "[]");
  EXPECT_TRUE(scope_.check_read_path((root_ / "data/recent.json").string()).ok());
  // A file of the same name elsewhere is the user's own.
  write_text(root_ / "outside/settings.json", "{}");
  EXPECT_TRUE(scope_.allow_read_path(root_ / "outside/settings.json").ok());
}

TEST_F(ScopeTest, DamagedCopiesArePrivateInTheProgramsFolders) {
  // The cache folder becomes the asset root too, so its files can be asked for in two ways, and
  // both must give the same answer.
  scope_.set_asset_root(root_ / "cache");
  struct Case {
    const char* file;
    bool private_file;
  };
  // The private names end in ".damaged", or have ".damaged-" and digits at the end or before the
  // extension. The readable ones just miss that form: "damaged-take" has letters, "damaged-" has
  // no digits and "damagedx" runs on.
  const Case cases[] = {
      {"data/social/accounts.damaged-1765843200123.json", true},
      {"data/social/uploads.damaged-1.json", true},
      {"data/social/posts.damaged-1765843200123.json", true},
      {"data/recent.damaged-1765843200123.json", true},
      {"data/library-folders.damaged-42.json", true},
      {"data/fonts/imported/fonts.damaged-42.json", true},
      {"data/device-id.damaged-42", true},
      {"cache/library.sqlite.damaged", true},
      {"cache/recent.damaged-7.json", true},
      // Names the move never makes stay readable.
      {"data/recent.json", false},
      {"cache/library.sqlite", false},
      {"cache/damaged.mp4", false},
      {"cache/clip.damaged-take.mp4", false},
      {"cache/clip.damaged-.json", false},
      {"cache/clip.damagedx", false},
  };
  for (const auto& c : cases) {
    write_text(root_ / c.file, "{}");
    const std::string p = (root_ / c.file).string();
    EXPECT_EQ(scope_.check_read_path(p).ok(), !c.private_file) << c.file;
    if (std::string_view(c.file).starts_with("cache/")) {
      EXPECT_EQ(scope_.check_asset_path(p).ok(), !c.private_file) << c.file;
    }
    if (c.private_file) {
      EXPECT_EQ(scope_.allow_read_path(p).error(), AppError::path_not_allowed()) << c.file;
      EXPECT_EQ(scope_.check_write_path(p).error(), AppError::path_not_allowed()) << c.file;
    }
  }
  // The user's own file of such a name, outside the program's folders, is theirs.
  write_text(root_ / "outside/notes.damaged-1.json", "{}");
  EXPECT_TRUE(scope_.allow_read_path(root_ / "outside/notes.damaged-1.json").ok());
}

TEST_F(ScopeTest, GrantingAFolderIsNotFound) {
  // The folder exists, yet it is answered like a missing file, so a read grant can't open a whole
  // folder at once.
  EXPECT_EQ(scope_.allow_read_path(root_ / "outside").error(), AppError::not_found());
}
