/*
 * Drives kv_write and kv_read through the command harness and compares their replies with the
 * files on disk, where a value called name lies in kv/name.json under the data folder. The text is
 * stored as given, without being read as JSON. The tests also fix the order of the checks, size
 * before name, and that a refused write leaves the stored value alone.
 */
#include <gtest/gtest.h>

#include "core/kv.h"
#include "tests/harness.h"
#include "tests/projects_support.h"

using namespace fennlow;
using fennlow::test::error_code;
using fennlow::test::Harness;
using fennlow::test::read_text;
using fennlow::test::write_text;
namespace fs = std::filesystem;

TEST(NamedValues, WriteAndReadBack) {
  Harness h;
  // A name not yet written reads as null, which is no error and differs from a stored empty text.
  EXPECT_EQ(h.call("kv_read", Json{{"name", "recovery"}}).value, Json());
  EXPECT_TRUE(h.call("kv_write", Json{{"name", "recovery"}, {"text", "not json at all \xE2\x98\x80"}}).value.is_null());
  EXPECT_EQ(h.call("kv_read", Json{{"name", "recovery"}}).value, "not json at all \xE2\x98\x80");
  EXPECT_EQ(read_text(h.state->data_dir / "kv/recovery.json"), "not json at all \xE2\x98\x80");
  // Clearing is writing the empty text, which reads back as "", not null.
  ASSERT_FALSE(h.call("kv_write", Json{{"name", "recovery"}, {"text", ""}}).is_error());
  EXPECT_EQ(h.call("kv_read", Json{{"name", "recovery"}}).value, "");
  // Masking with perms::all leaves the nine access bits: the owner has all three and nobody else
  // has any.
  EXPECT_EQ(fs::status(h.state->data_dir / "kv").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(NamedValues, NameRule) {
  Harness h;
  // Forty characters is the longest name allowed; the table also tries forty-one.
  const std::string forty(40, 'a');
  struct Case {
    std::string name;
    bool allowed;
  };
  const Case cases[] = {{"thumbs-1-4-0", true}, {"fonts-catalogue", true},
                        {forty, true},          {"0-9", true},
                        {forty + "a", false},   {"", false},
                        {"Recovery", false},    {"a.b", false},
                        {"a b", false},         {"a\\b", false},
                        {"a/b", false},         {"caf\xC3\xA9", false},
                        {"a_b", false},         {"..", false}};
  for (const auto& c : cases) {
    for (const char* command : {"kv_write", "kv_read"}) {
      // Both commands get the same arguments and must judge the name alike, so a name that can't
      // be written can't be read either.
      auto r = h.call(command, Json{{"name", c.name}, {"text", "x"}});
      if (c.allowed) {
        EXPECT_FALSE(r.is_error()) << command << " " << c.name;
      } else {
        ASSERT_EQ(error_code(r), "invalid") << command << " " << c.name;
        EXPECT_EQ(user_message(r.error), "That name isn't allowed.");
      }
    }
  }
  EXPECT_FALSE(fs::exists(h.state->data_dir / "kv/a.b.json"));
}

TEST(NamedValues, SizeLimitComesFirst) {
  Harness h;
  const std::string exact(kKvMaxBytes, 'x');
  ASSERT_FALSE(h.call("kv_write", Json{{"name", "big"}, {"text", exact}}).is_error());
  EXPECT_EQ(fs::file_size(h.state->data_dir / "kv/big.json"), kKvMaxBytes);
  const std::string over(kKvMaxBytes + 1, 'y');
  // The second name breaks the name rule too, yet the answer is too_big, which shows that the size
  // is checked first.
  for (const char* name : {"big", "Not Allowed"}) {
    auto r = h.call("kv_write", Json{{"name", name}, {"text", over}});
    ASSERT_EQ(error_code(r), "too_big") << name;
    EXPECT_EQ(user_message(r.error), "Big files stay on this computer.");
  }
  // The refused text was one byte longer, so an unchanged size means the earlier value is still
  // there.
  EXPECT_EQ(fs::file_size(h.state->data_dir / "kv/big.json"), kKvMaxBytes);
}

TEST(NamedValues, UnreadableValues) {
  Harness h;
  // Neither 0xFF nor 0xFE can occur in UTF-8, so the stored bytes can't be returned as text.
  write_text(h.state->data_dir / "kv/bad.json", "\xFF\xFE");
  auto r = h.call("kv_read", Json{{"name", "bad"}});
  ASSERT_EQ(error_code(r), "io");
  EXPECT_EQ(r.error.text, "invalid data");
  // A folder in the file's place is a read failure, not a missing value, so it must not read as
  // null.
  fs::create_directories(h.state->data_dir / "kv/folder.json");
  EXPECT_EQ(error_code(h.call("kv_read", Json{{"name", "folder"}})), "io");
}
