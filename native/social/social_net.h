#pragma once
// `SocialNet`: everything the social feature shares, built once at start-up
// and passed by reference: the networks' origins, the one HTTP client's
// settings, the retry policy, the credential store's service, the connected
// accounts (accounts.json) and the locks. Also the account record and its
// store, and the one way a social request is sent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/config.h"
#include "net/download_client.h"
#include "platform/credentials.h"
#include "social/platforms.h"
#include "social/retry.h"
#include "social/uploads/upload_jobs.h"

namespace fennlow::social {

struct PostCache;
struct PostsRefresh;

struct Account {
  std::string key;  // stored platform name, ":", remote id
  std::string platform;
  std::string remote_id;
  std::string name;
  std::optional<std::string> handle;
  std::optional<std::string> avatar;
  std::string kind;  // "channel", "profile", "page" or "organisation"
  int64_t connected_at = 0;
  bool needs_reconnect = false;
  std::optional<std::string> login;
};

Json account_json(const Account& a);
// The list as the page and accounts.json have it.
Json serialize_accounts(const std::vector<Account>& accounts);
// None when any member is missing or of the wrong type.
std::optional<Account> account_from_json(const Json& j);

// Owned by a shared pointer in the program: upload tasks keep it alive, since
// the blocking pool lets them end after the program's states are gone.
struct SocialNet : std::enable_shared_from_this<SocialNet> {
  SocialServices origins;
  std::string service_base;  // the maker's service, without a trailing "/"
  bool https_only = true;
  RetryPolicy policy;
  net::ClientSettings client;  // the product's user agent, 15 s to connect
  std::filesystem::path social_dir;
  std::filesystem::path thumbs_dir;  // "social-thumbs" in the cache folder
  std::filesystem::path uploads_path;
  SecretStore secrets{"com.tolvdevelopers.fennlow.social"};

  // The cached list and every load-change-save of accounts.json run under it.
  std::mutex accounts_lock;  // "account cache"
  std::optional<std::vector<Account>> accounts;
  bool accounts_damaged = false;  // the file on disk could not be read

  std::mutex refresh_locks_lock;  // "refresh locks"
  std::map<std::string, std::shared_ptr<std::mutex>> refresh_locks;

  // Options fetches in flight by account key: callers that come while one
  // runs share its answer instead of asking the network again.
  std::mutex options_lock;  // "options in flight"
  struct OptionsFetch {
    std::shared_future<Result<Json>> answer;
    size_t sharers = 0;  // callers waiting on it besides the one fetching
  };
  std::map<std::string, std::shared_ptr<OptionsFetch>> options_in_flight;

  // "cached_posts": the posts cache's memory copy, empty until the first
  // load. `posts_change_lock` is held across every load-change-save.
  std::mutex cached_posts_lock;
  std::shared_ptr<PostCache> cached_posts;
  bool posts_damaged = false;  // posts.json could not be read: moved aside before the next write
  std::mutex posts_change_lock;
  // The refresh running now, which later callers join.
  std::mutex posts_refresh_lock;
  std::shared_ptr<PostsRefresh> posts_refresh;

  std::mutex running_lock;  // "running"
  std::map<std::string, std::shared_ptr<StopSignal>> running;

  // Removes the upload jobs of disconnected accounts (the uploads fill it in).
  std::function<void(const std::vector<std::string>& keys)> forget_uploads;
  // The upload queue: the job list behind its lock, the send slots, and how
  // a job's task starts and tells the page.
  UploadQueueState uploads;

  // The wait between an upload's status requests while the network gets the
  // video ready; a pause or cancel ends it early. Tests record the waits
  // instead of sleeping through them.
  std::function<std::optional<AppError>(std::chrono::nanoseconds, const StopSignal*)> upload_wait =
      sleep_unless_stopped;

  // The origin of a platform's API.
  const std::string& api_origin(Platform p) const;
};

// Builds the state for a data and cache folder; the social folder is made
// (a failure is ignored: writes make it again).
std::shared_ptr<SocialNet> make_social_net(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& cache_dir, std::string service_base);

std::vector<Account> load_social_accounts(SocialNet& net);
Result<Account> find_social_account(SocialNet& net, const std::string& key);
// One load-change-save of accounts.json under the one lock: nothing another
// change saved meanwhile is lost. A file that could not be read is moved
// aside first. Answers the saved list.
Result<std::vector<Account>> change_social_accounts(SocialNet& net,
                                                    const std::function<void(std::vector<Account>&)>& change);

AppError not_connected();

// One social request as a request maker builds it.
struct SocialRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "name: value"
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30'000};
  // Instead of `body`: `body_size` bytes streamed by a reader made anew for
  // each try (a chunk of a video read straight from its file).
  std::function<net::BodyReader()> body_source;
  uint64_t body_size = 0;
};

// Sends one try (no redirects, every socket checked) and reads the whole answer.
Result<Answer> send_social(const SocialNet& net, const SocialRequest& request,
                           const std::shared_ptr<CancelSignal>& stop, bool& reached_server);
// `send_with_retry` with the state's policy, for a request that is the same on every try.
Result<Answer> send_social_with_retry(const SocialNet& net, const SocialRequest& request, const StopSignal* signal,
                                      Resend resend = Resend::usual);

// "?" and the pairs form-encoded, for a GET's query.
std::string query(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string bearer(const std::string& token);

int64_t now_seconds();

}  // namespace fennlow::social
