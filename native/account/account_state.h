#pragma once
// The account subsystem's shared state: where the two services are, the
// caches of the identity provider's documents, the identity and account
// tokens held in memory, and the locks that make concurrent callers share one
// fetch or one refresh. Registered once by the program's wiring.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/jobs.h"

namespace fennlow {

// The identity provider's discovery document: the members we use.
struct Discovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::optional<std::string> revocation_endpoint;
  // "authorization_response_iss_parameter_supported": every answer names its sender.
  bool issuer_always_sent = false;
};

struct AccessToken {
  std::optional<std::string> token;
  int64_t expires_at = 0;  // Unix seconds
};

struct AccountState {
  std::filesystem::path data_dir;
  // The identity service's base address, without a trailing "/".
  std::string identity_base;
  // The maker's account service's base address, without a trailing "/".
  std::string account_base;
  // The credential store's service for both sessions.
  std::string credential_service = "com.tolvdevelopers.fennlow";
  // The build's sign-in client id; its first four characters are the prefix
  // every client id carries.
  std::string default_client_id = "fnl_desktopB7q2Kx9mWp4Lz3R";

  // Lock order where nested: refresh, key set, discovery.
  std::mutex discovery_lock;  // "discovery cache"
  std::optional<Discovery> discovery;
  std::mutex jwks_lock;  // "key-set cache"
  std::optional<Json> jwks;
  std::mutex client_id_lock;  // "client id cache"
  std::optional<std::string> client_id;
  // The client id refresh started at start-up; each sign-in waits for one.
  std::mutex client_id_task_lock;  // "client id task"
  std::shared_future<void> client_id_task;

  std::mutex tokens_lock;  // "identity tokens"
  AccessToken identity_tokens;
  std::mutex refresh_lock;  // "refresh lock": one identity token refresh at a time

  std::mutex account_cache_lock;  // "account cache"
  AccessToken account_cache;
  std::mutex account_refresh_lock;  // "account refresh": one account session refresh at a time

  // Sign-in's storing steps run under it, so two attempts never mix sessions.
  std::mutex store_lock;  // "sign-in store"
  // Browser sign-ins are numbered as they start. Several may wait at once,
  // each on its own listener until its own end; whichever the user finishes
  // stores its session, unless a later attempt has already stored one (read
  // and set under the store lock): an older attempt never replaces it.
  std::atomic<uint64_t> sign_ins{0};
  uint64_t stored_sign_in = 0;
  // "device-id" is created once even when two callers ask at the same moment.
  std::mutex device_lock;  // "device id"
};

// Unix time in whole seconds; 0 for a clock before 1970.
int64_t unix_now();

}  // namespace fennlow
