#include "platform/credentials.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <libsecret/secret.h>

#include "base/json.h"

namespace fennlow {

namespace {

AppError keychain() { return AppError::of(ErrorKind::Keychain); }

// UTF-16 code units of a UTF-8 text: four-byte sequences take two.
size_t utf16_units(const std::string& text) {
  size_t units = 0;
  for (const unsigned char ch : text) {
    if ((ch & 0xC0) != 0x80) ++units;
    if (ch >= 0xF0) ++units;
  }
  return units;
}

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tolvdevelopers.fennlow.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

struct MemoryStore {
  std::mutex m;  // "memory credentials"
  bool on = false;
  bool loaded = false;
  std::map<std::pair<std::string, std::string>, std::string> entries;
};

MemoryStore& memory() {
  static MemoryStore store;
  return store;
}

#ifdef FENNLOW_ALLOW_MEMORY_CREDENTIALS
bool memory_on(MemoryStore& store) {
  if (!store.loaded) {
    store.loaded = true;
    const char* v = std::getenv("FENNLOW_TEST_SECRETS");
    store.on = v != nullptr && std::string(v) == "memory";
    const char* seed = std::getenv("FENNLOW_TEST_SECRETS_SEED");
    auto entries = store.on && seed != nullptr ? parse_json(seed) : std::nullopt;
    if (entries && entries->is_array()) {
      for (const auto& e : *entries) {
        if (e.is_array() && e.size() == 3 && e[0].is_string() && e[1].is_string() && e[2].is_string()) {
          store.entries[{e[0].get<std::string>(), e[1].get<std::string>()}] = e[2].get<std::string>();
        }
      }
    }
  }
  return store.on;
}
#else
bool memory_on(MemoryStore&) { return false; }
#endif

}  // namespace

bool memory_credentials_supported() {
#ifdef FENNLOW_ALLOW_MEMORY_CREDENTIALS
  return true;
#else
  return false;
#endif
}

bool use_memory_credentials(bool on) {
  if (!memory_credentials_supported()) return false;
  auto& store = memory();
  std::lock_guard lock(store.m);
  store.loaded = true;
  store.on = on;
  store.entries.clear();
  return true;
}

Result<std::optional<std::string>> credential_get(const std::string& service, const std::string& user) {
  auto& store = memory();
  {
    std::lock_guard lock(store.m);
    if (memory_on(store)) {
      auto it = store.entries.find({service, user});
      if (it == store.entries.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    }
  }
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    if (found != nullptr) secret_password_free(found);
    return keychain();
  }
  if (found == nullptr) return std::optional<std::string>();
  std::string text(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(text));
}

Status credential_set(const std::string& service, const std::string& user, const std::string& text) {
  if (utf16_units(text) * 2 > kMaxCredentialUtf16Bytes) return keychain();
  auto& store = memory();
  {
    std::lock_guard lock(store.m);
    if (memory_on(store)) {
      store.entries[{service, user}] = text;
      return ok_status();
    }
  }
  const std::string label = service + " " + user;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
                                 "service", service.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return keychain();
  }
  if (!stored) return keychain();
  return ok_status();
}

void credential_delete(const std::string& service, const std::string& user) {
  auto& store = memory();
  {
    std::lock_guard lock(store.m);
    if (memory_on(store)) {
      store.entries.erase({service, user});
      return;
    }
  }
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
}

}  // namespace fennlow
