#include "platform/credentials.h"

#include <atomic>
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

SecretSchema credential_schema(SecretSchemaFlags flags) {
  return {"com.tolvdevelopers.fennlow.Credential",
          flags,
          {
              {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
          }};
}

// What an entry is stored with: its attributes and the schema's name.
const SecretSchema* schema() {
  static const SecretSchema s = credential_schema(SECRET_SCHEMA_NONE);
  return &s;
}

// What an entry is found by: its attributes alone. gnome-keyring matches the
// entries of a keyring that has stayed locked since it was loaded (as after an
// automatic log-in) by their attributes only, never by the schema's name, so a
// search that asked for the name would find nothing there to unlock.
const SecretSchema* lookup_schema() {
  static const SecretSchema s = credential_schema(SECRET_SCHEMA_DONT_MATCH_NAME);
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

// Whether this run's user refused to unlock the keyring, or no prompt could be
// shown: later reads answer nothing without asking again (one refusal, not one
// prompt per entry read at start) until a store, which unlocks it, succeeds.
std::atomic<bool> unlock_refused{false};

// One search for the entry; `unread` when it is there but still locked.
Result<std::optional<std::string>> search_entry(SecretService* secrets, const std::string& service,
                                                const std::string& user, bool unlock, bool& unread) {
  GError* error = nullptr;
  GHashTable* attributes =
      secret_attributes_build(lookup_schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
  const int flags = SECRET_SEARCH_LOAD_SECRETS | (unlock ? SECRET_SEARCH_UNLOCK : 0);
  GList* items = secret_service_search_sync(secrets, lookup_schema(), attributes, static_cast<SecretSearchFlags>(flags),
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    g_error_free(error);
    g_list_free_full(items, g_object_unref);
    return keychain();
  }
  std::optional<std::string> text;
  for (GList* it = items; it != nullptr && !text; it = it->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(it->data));
    if (value == nullptr) {
      unread = true;
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    text = std::string(bytes, length);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  return text;
}

// Some Secret Services list none of a locked collection's items, so a search
// finds nothing there until it is unlocked. The default collection (where
// entries are stored) is unlocked through the prompt when it is locked and
// lists nothing; false when it stays locked.
bool unlock_hidden_default(SecretService* secrets, bool& tried) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (collection == nullptr) return false;
  bool unlocked = false;
  GVariant* listed = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(collection), "Items");
  const bool hides = listed == nullptr || g_variant_n_children(listed) == 0;
  if (listed != nullptr) g_variant_unref(listed);
  if (secret_collection_get_locked(collection) && hides) {
    tried = true;
    GList* objects = g_list_append(nullptr, collection);
    GList* done = nullptr;
    error = nullptr;
    unlocked = secret_service_unlock_sync(secrets, objects, nullptr, &done, &error) > 0;
    if (error != nullptr) g_error_free(error);
    g_list_free(objects);
    g_list_free_full(done, g_object_unref);
  }
  g_object_unref(collection);
  return unlocked;
}

// A read that finds its entry in a locked keyring (as after an automatic
// log-in) asks the desktop to unlock it first, through its prompt, as storing
// does. A refusal, or no prompt to show, leaves the entry unread: none.
Result<std::optional<std::string>> system_lookup(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (secrets == nullptr || error != nullptr) {
    if (error != nullptr) g_error_free(error);
    if (secrets != nullptr) g_object_unref(secrets);
    return keychain();
  }
  const bool ask = !unlock_refused.load();
  bool unread = false;
  auto found = search_entry(secrets, service, user, ask, unread);
  bool tried = false;
  bool unlocked = false;
  if (ask && found.ok() && !found.value() && !unread) {
    unlocked = unlock_hidden_default(secrets, tried);
    if (unlocked) found = search_entry(secrets, service, user, false, unread);
  }
  g_object_unref(secrets);
  if (found.ok() && !found.value() && (unread || (tried && !unlocked))) unlock_refused = true;
  return found;
}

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
  return system_lookup(service, user);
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
  unlock_refused = false;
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
  secret_password_clear_sync(lookup_schema(), nullptr, &error, "service", service.c_str(), "user", user.c_str(),
                             nullptr);
  if (error != nullptr) g_error_free(error);
}

}  // namespace fennlow
