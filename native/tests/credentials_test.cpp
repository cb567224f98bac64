// The credential store: the in-memory store of test builds here, and a real
// gnome-keyring under a private D-Bus session when the keyring check runs us
// (FENNLOW_KEYRING_TEST, set by tests/keyring_check.sh).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <libsecret/secret.h>

#include "platform/credentials.h"
#include "tests/test_support.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;

const std::string kService = "com.tolvdevelopers.fennlow.test";
// The login keyring's password, as the keyring check made it.
const char* const kKeyringPassword = "keyring-check-password";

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

// A command's standard output, its exit status aside.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Locks every collection through the Secret Service's own Lock call, as the
// desktop does on a timeout or as a keyring left locked by an automatic log-in.
void lock_keyring() {
  const std::string answer = command_output(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock "
      "\"['/org/freedesktop/secrets/collection/login', '/org/freedesktop/secrets/collection/session']\" 2>&1");
  ASSERT_NE(answer.find("/collection/login"), std::string::npos) << answer;
}

// A process of its own (the keyring check runs it alone): it leaves the keyring
// locked, and the run's reads refused.
TEST(LockedKeyring, WithoutAPromptReadsAsNone) {
  if (std::getenv("FENNLOW_KEYRING_PROMPT") == nullptr) GTEST_SKIP() << "runs under the keyring check only";
  use_memory_credentials(false);
  ASSERT_TRUE(credential_set(kService, "locked", "locked-secret-51ce").ok());
  lock_keyring();
  // No display here, so the desktop's prompt cannot be shown: signed out, at once.
  const auto start = std::chrono::steady_clock::now();
  auto read = credential_get(kService, "locked");
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read.value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The test prompter of the desktop's prompt library: it answers the prompts
// that gnome-keyring shows, as queued (a password given, or the prompt
// cancelled). Its functions are looked up at run time: the library ships
// without headers for them.
struct MockPrompter {
  void* library = nullptr;
  const char* (*start)() = nullptr;
  void (*expect_password_ok)(const char*, const char*, ...) = nullptr;
  void (*expect_password_cancel)() = nullptr;
  int (*is_expecting)() = nullptr;
  void (*stop)() = nullptr;

  bool load() {
    library = ::dlopen("libgcr-base-3.so.1", RTLD_NOW);
    if (library == nullptr) return false;
    start = reinterpret_cast<decltype(start)>(::dlsym(library, "gcr_mock_prompter_start"));
    expect_password_ok =
        reinterpret_cast<decltype(expect_password_ok)>(::dlsym(library, "gcr_mock_prompter_expect_password_ok"));
    expect_password_cancel = reinterpret_cast<decltype(expect_password_cancel)>(
        ::dlsym(library, "gcr_mock_prompter_expect_password_cancel"));
    is_expecting = reinterpret_cast<decltype(is_expecting)>(::dlsym(library, "gcr_mock_prompter_is_expecting"));
    stop = reinterpret_cast<decltype(stop)>(::dlsym(library, "gcr_mock_prompter_stop"));
    return start && expect_password_ok && expect_password_cancel && is_expecting && stop;
  }
};

std::string secrets_owner() {
  return command_output(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets 2>/dev/null");
}

// Replaces the keyring daemon by one that shows its prompts on the test
// prompter and starts with the login keyring locked, as after an automatic
// log-in: it loads the keyring from its file and has not been given its
// password. This process's connection to the old daemon is dropped first.
void restart_keyring_locked(const std::string& prompter_name) {
  secret_service_disconnect();
  const std::string before = secrets_owner();
  {
    test::ScopedEnv name("GNOME_KEYRING_TEST_PROMPTER", prompter_name);
    command_output("gnome-keyring-daemon --replace --components=secrets 2>&1");
  }
  // The new daemon has taken the Secret Service's name.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (secrets_owner() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(secrets_owner(), before);
}

// Runs in a process of its own (FENNLOW_KEYRING_PROMPT, set by the keyring
// check), with the keyring daemon replaced by one on the test prompter.
TEST(LockedKeyring, IsUnlockedThroughThePromptAndARefusalReadsAsNone) {
  if (std::getenv("FENNLOW_KEYRING_PROMPT") == nullptr) GTEST_SKIP() << "runs under the keyring check only";
  use_memory_credentials(false);
  MockPrompter prompter;
  ASSERT_TRUE(prompter.load()) << "the prompt library's test prompter is missing";
  const std::string prompter_name = prompter.start();
  restart_keyring_locked(prompter_name);

  // Storing unlocks through the prompt, as it always did.
  prompter.expect_password_ok(kKeyringPassword, nullptr);
  ASSERT_TRUE(credential_set(kService, "kept", "kept-secret-3b7a").ok());
  EXPECT_FALSE(prompter.is_expecting());
  lock_keyring();

  // Reading asks too; the user refuses: none, and the entry stays.
  prompter.expect_password_cancel();
  auto refused = credential_get(kService, "kept");
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused.value());
  EXPECT_FALSE(prompter.is_expecting()) << "the read did not ask to unlock";
  // One refusal for the run: the next read does not ask again.
  prompter.expect_password_ok(kKeyringPassword, nullptr);
  EXPECT_FALSE(credential_get(kService, "kept").value());
  EXPECT_TRUE(prompter.is_expecting());
  // Signing in again stores, which unlocks; the kept entry reads again.
  ASSERT_TRUE(credential_set(kService, "other", "other-secret-0d94").ok());
  EXPECT_FALSE(prompter.is_expecting());
  EXPECT_EQ(credential_get(kService, "kept").value(), std::optional<std::string>("kept-secret-3b7a"));

  // Locked again: the read unlocks through the prompt and answers the entry.
  lock_keyring();
  prompter.expect_password_ok(kKeyringPassword, nullptr);
  EXPECT_EQ(credential_get(kService, "kept").value(), std::optional<std::string>("kept-secret-3b7a"));
  EXPECT_FALSE(prompter.is_expecting()) << "the read did not ask to unlock";

  credential_delete(kService, "kept");
  credential_delete(kService, "other");
  prompter.stop();
}

// A program's start with its entry stored and the login keyring locked since the
// desktop's automatic log-in (a process of its own, as above): the first read
// unlocks through the prompt and answers the entry; at another such start the
// user refuses, the read answers none and the run's next read asks no more.
TEST(LockedKeyring, AtAStartAfterAnAutomaticLogInTheFirstReadUnlocksThroughThePrompt) {
  if (std::getenv("FENNLOW_KEYRING_PROMPT") == nullptr) GTEST_SKIP() << "runs under the keyring check only";
  use_memory_credentials(false);
  MockPrompter prompter;
  ASSERT_TRUE(prompter.load()) << "the prompt library's test prompter is missing";
  const std::string prompter_name = prompter.start();
  restart_keyring_locked(prompter_name);
  prompter.expect_password_ok(kKeyringPassword, nullptr);
  ASSERT_TRUE(credential_set(kService, "session", "session-secret-6e21").ok());
  EXPECT_FALSE(prompter.is_expecting());

  restart_keyring_locked(prompter_name);
  prompter.expect_password_ok(kKeyringPassword, nullptr);
  EXPECT_EQ(credential_get(kService, "session").value(), std::optional<std::string>("session-secret-6e21"));
  EXPECT_FALSE(prompter.is_expecting()) << "the read did not ask to unlock";

  restart_keyring_locked(prompter_name);
  prompter.expect_password_cancel();
  auto refused = credential_get(kService, "session");
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused.value());
  EXPECT_FALSE(prompter.is_expecting()) << "the read did not ask to unlock";
  prompter.expect_password_ok(kKeyringPassword, nullptr);
  EXPECT_FALSE(credential_get(kService, "session").value());
  EXPECT_TRUE(prompter.is_expecting()) << "a second prompt after the refusal";
  prompter.stop();
}

}  // namespace
}  // namespace fennlow
