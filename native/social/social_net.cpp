/*
 * Keeps the connected accounts in accounts.json behind a copy in memory, and sends the social
 * requests. Reads and changes of the accounts take `accounts_lock` and go through
 * `cached_accounts`, which reads the file on first use; a change works on a copy, and the cached
 * list is replaced only once the file is written. A request goes from `send_social_with_retry`
 * into the retry loop, which comes back to `send_social` for each try. `make_social_net` has to
 * run first, since it fills in the folders, origins and client settings the rest relies on.
 */
#include "social/social_net.h"

#include <cstdlib>
#include <ctime>

#include "core/atomic_write.h"
#include "core/damaged_file.h"
#include "core/file_io.h"
#include "platform/folders.h"
#include "social/uploads/upload_queue.h"

namespace fennlow::social {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLongestAccountsFile = 16 * 1024 * 1024;
constexpr size_t kLongestAnswer = 8 * 1024 * 1024;

fs::path accounts_path(const SocialNet& net) { return net.social_dir / "accounts.json"; }

// An absent key gives none and leaves `bad` alone; a value of another type, null included, sets
// it. `bad` is never cleared here, so one flag can serve several calls in a row.
std::optional<std::string> optional_text(const Json& j, const char* key, bool& bad) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The cache filled from the file; the caller holds the lock.
std::vector<Account>& cached_accounts(SocialNet& net) {
  // An empty list counts as loaded too, so while a list is held the file isn't read again and
  // edits made to it from outside go unseen.
  if (net.accounts) return *net.accounts;
  std::vector<Account> list;
  auto text = read_file(accounts_path(net), kLongestAccountsFile);
  if (!text.ok()) {
    // No file is the normal state before the first account is saved. After any other read error
    // the file may still hold accounts, so it is marked for moving aside.
    net.accounts_damaged = text.error().kind != ErrorKind::NotFound;
  } else {
    auto value = parse_json_strict(text.value());
    bool good = value && value->is_array();
    if (good) {
      for (const auto& item : *value) {
        auto a = account_from_json(item);
        if (!a) {
          // One bad record condemns the whole file: with three records and a bad second, the list
          // ends empty, not with one account. Keeping just the good ones would let the next save
          // drop the others without a trace.
          good = false;
          break;
        }
        list.push_back(std::move(*a));
      }
    }
    if (!good) {
      list.clear();
      net.accounts_damaged = true;
    }
  }
  net.accounts = std::move(list);
  return *net.accounts;
}

// Writes the list; the caller holds the lock.
Status write_accounts(SocialNet& net, const std::vector<Account>& accounts) {
  if (net.accounts_damaged) {
    // Comes before the write, which would otherwise replace the damaged file. If the move fails,
    // the flag stays set and nothing is written, so the next change tries the move again.
    FEN_CHECK(move_damaged_aside(accounts_path(net)));
    net.accounts_damaged = false;
  }
  FEN_CHECK(write_file_atomic(accounts_path(net), dump_json(serialize_accounts(accounts), 2) + "\n"));
  net.accounts = accounts;
  return ok_status();
}

}  // namespace

Json account_json(const Account& a) {
  Json j = Json::object();
  j["key"] = a.key;
  j["platform"] = a.platform;
  j["remoteId"] = a.remote_id;
  j["name"] = a.name;
  // Optional members are left out when empty, not written as null: `account_from_json` refuses a
  // null here.
  if (a.handle) j["handle"] = *a.handle;
  if (a.avatar) j["avatar"] = *a.avatar;
  j["kind"] = a.kind;
  j["connectedAt"] = a.connected_at;
  j["needsReconnect"] = a.needs_reconnect;
  if (a.login) j["login"] = *a.login;
  return j;
}

Json serialize_accounts(const std::vector<Account>& accounts) {
  Json list = Json::array();
  for (const auto& a : accounts) list.push_back(account_json(a));
  return list;
}

std::optional<Account> account_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Account a;
  // Each pair joins a JSON key to the field it fills. All five must be present as strings, though
  // an empty string passes.
  for (auto [key, out] :
       {std::pair{"key", &a.key}, std::pair{"platform", &a.platform}, std::pair{"remoteId", &a.remote_id},
        std::pair{"name", &a.name}, std::pair{"kind", &a.kind}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  auto at = j.find("connectedAt");
  if (at == j.end() || !at->is_number_integer()) return std::nullopt;
  // A JSON number may be larger than int64_t holds: 9223372036854775808 is refused here, where the
  // conversion below would turn it negative.
  if (at->is_number_unsigned() && at->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  a.connected_at = at->get<int64_t>();
  if (auto it = j.find("needsReconnect"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    a.needs_reconnect = it->get<bool>();
  }
  bool bad = false;
  a.handle = optional_text(j, "handle", bad);
  a.avatar = optional_text(j, "avatar", bad);
  a.login = optional_text(j, "login", bad);
  if (bad) return std::nullopt;
  return a;
}

const std::string& SocialNet::api_origin(Platform p) const {
  switch (p) {
    case Platform::youtube: return origins.google_api;
    case Platform::tiktok: return origins.tiktok_api;
    case Platform::instagram: return origins.instagram_graph;
    case Platform::facebook: return origins.facebook_graph;
    case Platform::x: return origins.x_api;
    case Platform::linkedin: break;
  }
  // LinkedIn leaves the switch to end here, so every path returns a reference. With no default
  // case, a compiler can warn when a new platform isn't handled.
  return origins.linkedin_api;
}

std::shared_ptr<SocialNet> make_social_net(const fs::path& data_dir, const fs::path& cache_dir,
                                           std::string service_base) {
  auto net = std::make_shared<SocialNet>();
  net->origins = social_services();
  while (!service_base.empty() && service_base.back() == '/') service_base.pop_back();
  net->service_base = std::move(service_base);
  net->client = net::user_agent({});
  net->client.connect_timeout = std::chrono::seconds(15);
  net->social_dir = data_dir / "social";
  net->thumbs_dir = cache_dir / "social-thumbs";
  net->uploads_path = net->social_dir / "uploads.json";
  // Plain http upload addresses only ever reach the test hosts of a test build.
  net->https_only = !(net::test_hosts_supported() && std::getenv("FENNLOW_TEST_HOSTS") != nullptr);
  // The callback holds a plain pointer because a shared one, stored in the state's own member,
  // would keep the state alive for ever. A copy of the callback must therefore not outlive the
  // state.
  SocialNet* self = net.get();
  net->forget_uploads = [self](const std::vector<std::string>& keys) { forget_account_uploads(*self, keys); };
  // It holds the accounts and the queue: private, as the data folder is.
  (void)create_private_dirs(net->social_dir);
  return net;
}

std::vector<Account> load_social_accounts(SocialNet& net) {
  std::lock_guard lock(net.accounts_lock);
  return cached_accounts(net);
}

Result<std::vector<Account>> change_social_accounts(SocialNet& net,
                                                    const std::function<void(std::vector<Account>&)>& change) {
  // Held while `change` runs, so `change` must not load or change the accounts through these
  // functions: the mutex isn't recursive. If the write fails, the edited copy is dropped and the
  // cache keeps the old list.
  std::lock_guard lock(net.accounts_lock);
  std::vector<Account> list = cached_accounts(net);
  change(list);
  FEN_CHECK(write_accounts(net, list));
  return list;
}

AppError not_connected() { return AppError::invalid("That account isn't connected."); }

Result<Account> find_social_account(SocialNet& net, const std::string& key) {
  for (auto& a : load_social_accounts(net)) {
    if (a.key == key) return a;
  }
  return not_connected();
}

Result<Answer> send_social(const SocialNet& net, const SocialRequest& request,
                           const std::shared_ptr<CancelSignal>& stop, bool& reached_server) {
  auto link = net::check_external_link(request.url);
  // A configured origin that fails the link check is no request at all.
  if (!link.ok()) return AppError::of(ErrorKind::Platform, "That network's address isn't allowed.");
  FEN_TRY(client, net::download_client());
  client.settings.user_agent = net.client.user_agent;
  client.settings.connect_timeout = net.client.connect_timeout;
  auto r = net::send_request(link.value(), request.method, request.body, request.headers);
  // The source is called on every try, because a reader partly used by a failed try would send
  // only what was left.
  if (request.body_source) {
    r.body_reader = request.body_source();
    r.body_size = request.body_size;
  }
  r.timeout = request.timeout;
  r.cancel = stop;
  // Written through to the caller's flag so that it is known even when the try fails:
  // `Resend::only_when_nothing_done` depends on it.
  r.reached_server = &reached_server;
  FEN_TRY(text, net::perform_text(client, std::move(r), kLongestAnswer));
  Answer a;
  a.status = static_cast<uint16_t>(text.status);
  a.headers = std::move(text.headers);
  a.body = std::move(text.body);
  return a;
}

Result<Answer> send_social_with_retry(const SocialNet& net, const SocialRequest& request, const StopSignal* signal,
                                      Resend resend) {
  // Every try sends the same `request`, including the token in its headers; a request that must
  // change between tries needs its own maker.
  return send_with_retry(
      net.policy,
      [&](const std::shared_ptr<CancelSignal>& stop, bool& reached) {
        return send_social(net, request, stop, reached);
      },
      signal, resend);
}

std::string query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return "?" + net::form_urlencode(pairs);
}

std::string bearer(const std::string& token) { return "authorization: Bearer " + token; }

int64_t now_seconds() {
  // `std::time` answers -1 when it fails, which becomes 0 here.
  const auto t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

}  // namespace fennlow::social
