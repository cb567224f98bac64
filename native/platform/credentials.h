#pragma once
// The system credential store: the Secret Service through libsecret, never a
// file. An entry is addressed by (service, user) and holds one text; reading
// tells a missing entry from a failing store; deleting never fails. Calls
// block on D-Bus, so only background tasks make them, never the main thread.
//
// A test build may swap in a store held in memory (FENNLOW_TEST_SECRETS set to
// "memory", read once, or `use_memory_credentials`); packaged builds have none.
// FENNLOW_TEST_SECRETS_SEED, a JSON array of [service, user, text] entries,
// fills it at the start (a test that begins signed in).
#include <optional>
#include <string>

#include "base/result.h"

namespace fennlow {

// The most a text may take as UTF-16, as the store of the other platform allows.
inline constexpr size_t kMaxCredentialUtf16Bytes = 2560;

// The stored text, none when there is no such entry, `keychain` otherwise.
// An entry in a locked keyring is unlocked first through the desktop's prompt;
// when the user refuses (or no prompt can be shown) it reads as none, and the
// run's later reads do not ask again until a store succeeds.
Result<std::optional<std::string>> credential_get(const std::string& service, const std::string& user);
// Writes or replaces the entry; `keychain` when the store refuses it.
Status credential_set(const std::string& service, const std::string& user, const std::string& text);
// Removes the entry when present; every failure is ignored.
void credential_delete(const std::string& service, const std::string& user);

// The entries of one service, shared read-only between tasks.
class SecretStore {
 public:
  explicit SecretStore(std::string service) : service_(std::move(service)) {}
  const std::string& service() const { return service_; }
  Result<std::optional<std::string>> get(const std::string& user) const { return credential_get(service_, user); }
  Status set(const std::string& user, const std::string& text) const { return credential_set(service_, user, text); }
  void remove(const std::string& user) const { credential_delete(service_, user); }

 private:
  std::string service_;
};

// Whether this build can keep credentials in memory for its tests.
bool memory_credentials_supported();
// Switches to (or away from) the in-memory store, emptying it; false in a
// build without one.
bool use_memory_credentials(bool on);

}  // namespace fennlow
