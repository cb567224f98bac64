// The credential store: the in-memory store of test builds here, and a real
// gnome-keyring under a private D-Bus session when the keyring check runs us
// (FENNLOW_KEYRING_TEST, set by tests/keyring_check.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/credentials.h"
#include "tests/test_support.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;

const std::string kService = "com.tolvdevelopers.fennlow.test";

// Entries written, replaced, read back and deleted, in whichever store is on.
void exercise_store() {
  credential_delete(kService, "refresh_token");
  auto missing = credential_get(kService, "refresh_token");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value());
  credential_delete(kService, "never-written");

  ASSERT_TRUE(credential_set(kService, "refresh_token", "first-secret-7d1c").ok());
  ASSERT_TRUE(credential_set(kService, "refresh_token", "second-secret-9a2e").ok());
  EXPECT_EQ(credential_get(kService, "refresh_token").value(), std::optional<std::string>("second-secret-9a2e"));
  // Same user under another service is another entry.
  SecretStore social(kService + ".social");
  ASSERT_TRUE(social.set("refresh_token", "social-secret").ok());
  EXPECT_EQ(credential_get(kService, "refresh_token").value(), std::optional<std::string>("second-secret-9a2e"));
  EXPECT_EQ(social.get("refresh_token").value(), std::optional<std::string>("social-secret"));

  // 1,280 UTF-16 code units fit; 1,281 do not (a four-byte character takes two).
  EXPECT_TRUE(credential_set(kService, "long", std::string(1280, 'a')).ok());
  EXPECT_EQ(credential_set(kService, "long", std::string(1279, 'a') + "\xF0\x9F\x8E\xAC").error().kind,
            ErrorKind::Keychain);
  EXPECT_TRUE(credential_set(kService, "long", std::string(1278, 'a') + "\xF0\x9F\x8E\xAC").ok());

  credential_delete(kService, "refresh_token");
  credential_delete(kService, "long");
  social.remove("refresh_token");
  EXPECT_FALSE(credential_get(kService, "refresh_token").value());
  EXPECT_FALSE(social.get("refresh_token").value());
}

TEST(MemoryCredentials, BehaveAsTheSystemStore) {
  if (!use_memory_credentials(true)) GTEST_SKIP() << "a build without the in-memory store";
  exercise_store();
  use_memory_credentials(false);
}

bool file_holds(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(SystemCredentials, AGnomeKeyringKeepsEntriesOutOfFiles) {
  if (std::getenv("FENNLOW_KEYRING_TEST") == nullptr) GTEST_SKIP() << "runs under the keyring check only";
  use_memory_credentials(false);
  exercise_store();
  ASSERT_TRUE(credential_set(kService, "kept", "kept-secret-4f0b").ok());
  EXPECT_EQ(credential_get(kService, "kept").value(), std::optional<std::string>("kept-secret-4f0b"));
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(file_holds(home, "kept-secret-4f0b"));
  EXPECT_FALSE(file_holds(home, "second-secret-9a2e"));
  credential_delete(kService, "kept");
}

TEST(SystemCredentials, WithoutASecretServiceEveryUseIsKeychain) {
  if (std::getenv("FENNLOW_KEYRING_TEST") == nullptr) GTEST_SKIP() << "runs under the keyring check only";
  use_memory_credentials(false);
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/bus"));
  // libsecret keeps its connection; only a fresh process sees the missing bus,
  // which the keyring check runs separately (FENNLOW_KEYRING_ABSENT).
  if (std::getenv("FENNLOW_KEYRING_ABSENT") == nullptr) GTEST_SKIP() << "checked by the run without a bus";
  EXPECT_EQ(credential_get(kService, "x").error().kind, ErrorKind::Keychain);
  EXPECT_EQ(credential_set(kService, "x", "y").error().kind, ErrorKind::Keychain);
  credential_delete(kService, "x");
}

}  // namespace
}  // namespace fennlow
