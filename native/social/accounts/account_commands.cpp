/*
 * Answers the page's account commands and holds the posting-options and disconnect logic behind
 * them. Options go through a table of running fetches in the shared SocialNet, guarded by
 * options_lock, so that one caller does the network work while the others wait on its future.
 * Disconnecting reads the credential before erasing it, because the revocation on another thread
 * needs the tokens; it then trims the stored list and tells the upload queue. The connect handler
 * is only registered here.
 */
#include "social/accounts/account_commands.h"

#include <algorithm>
#include <future>

#include "social/errors.h"
#include "social/readers.h"

namespace fennlow::social {

namespace {

constexpr std::chrono::milliseconds kRevokeTimeLimit{8'000};

SocialNet& social_state(Call& call) { return call.state<SocialNet>("social"); }

Json copy_or_null(const Json& v) { return v; }

Json id_and_name(const Json& item) {
  Json j = Json::object();
  j["id"] = copy_or_null(member(item, "id"));
  j["name"] = copy_or_null(member(member(item, "snippet"), "title"));
  return j;
}

// Sends an authorised GET to the Google API and gives back the parsed body for a 2xx status. Any
// other status becomes a platform error built from both the status and the body.
Result<Json> youtube_get(const SocialNet& net, const std::string& token, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
  SocialRequest r;
  r.url = net.origins.google_api + path + query(pairs);
  r.headers.push_back(bearer(token));
  FEN_TRY(answer, send_social_with_retry(net, r, nullptr));
  Json body = parse_json_body(answer.body);
  if (answer.status < 200 || answer.status > 299) return platform_http_error(Platform::youtube, answer.status, body);
  return body;
}

Result<Json> social_accounts_command(Call& call) {
  return serialize_accounts(load_social_accounts(social_state(call)));
}

Result<Json> social_providers_command(Call&) { return providers_json(); }

Result<Json> social_options_command(Call& call) { return social_options(social_state(call), call.args.text("key")); }

Result<Json> social_disconnect_command(Call& call) {
  return social_disconnect(social_state(call), call.args.text("key"));
}

}  // namespace

Json providers_json() {
  Json list = Json::array();
  for (Platform p : kPlatforms) {
    Json entry = Json::object();
    entry["platform"] = stored_name(p);
    entry["name"] = display_name(p);
    entry["configured"] = platform_client_id(platform_config(p)).has_value();
    list.push_back(std::move(entry));
  }
  return list;
}

// The HTTP status isn't tested here: tiktok_error_message gets both the body and the status and
// decides between answer and error. The signal may be null, as fetch_options passes it.
Result<Json> fetch_tiktok_publish_status(const SocialNet& net, const std::string& token, const std::string& path,
                                         const Json& body, const StopSignal* signal) {
  SocialRequest r;
  r.method = "POST";
  r.url = net.origins.tiktok_api + path;
  r.headers = {bearer(token), "content-type: application/json; charset=UTF-8"};
  r.body = dump_json(body);
  FEN_TRY(answer, send_social_with_retry(net, r, signal));
  return tiktok_error_message(parse_json_body(answer.body), answer.status);
}

namespace {

// Does the network work for social_options, which makes sure that one fetch runs per account at a
// time. The first failing request ends it, so YouTube's categories are not returned without the
// playlists.
Result<Json> fetch_options(SocialNet& net, const std::string& key, Platform p) {
  if (p == Platform::youtube) {
    FEN_TRY(token, fresh_access_token(net, key));
    FEN_TRY(categories, youtube_get(net, token, "/youtube/v3/videoCategories",
                                    {{"part", "snippet"}, {"regionCode", "GB"}, {"hl", "en_GB"}}));
    FEN_TRY(playlists, youtube_get(net, token, "/youtube/v3/playlists",
                                   {{"part", "snippet"}, {"mine", "true"}, {"maxResults", "50"}}));
    Json cats = Json::array();
    if (const Json& items = member(categories, "items"); items.is_array()) {
      for (const auto& item : items) {
        // Categories not marked assignable can't be given to an upload, so they are left out of
        // the choice.
        if (member(member(item, "snippet"), "assignable") == true) cats.push_back(id_and_name(item));
      }
    }
    Json lists = Json::array();
    if (const Json& items = member(playlists, "items"); items.is_array()) {
      for (const auto& item : items) lists.push_back(id_and_name(item));
    }
    Json out = Json::object();
    out["categories"] = std::move(cats);
    out["playlists"] = std::move(lists);
    return out;
  }
  if (p == Platform::tiktok) {
    FEN_TRY(token, fresh_access_token(net, key));
    FEN_TRY(answer,
            fetch_tiktok_publish_status(net, token, "/v2/post/publish/creator_info/query/", Json::object(), nullptr));
    const Json& d = member(answer, "data");
    Json out = Json::object();
    // Comparing with true turns an absent or non-boolean flag into false, so the page gets a real
    // boolean for the three switches. The other fields are passed on as TikTok sent them.
    out["commentDisabled"] = member(d, "comment_disabled") == true;
    out["duetDisabled"] = member(d, "duet_disabled") == true;
    out["maxDuration"] = copy_or_null(member(d, "max_video_post_duration_sec"));
    out["nickname"] = copy_or_null(member(d, "creator_nickname"));
    out["privacyOptions"] = copy_or_null(member(d, "privacy_level_options"));
    out["stitchDisabled"] = member(d, "stitch_disabled") == true;
    out["username"] = copy_or_null(member(d, "creator_username"));
    return out;
  }
  return Json::object();
}

}  // namespace

Result<Json> social_options(SocialNet& net, const std::string& key) {
  FEN_TRY(account, find_social_account(net, key));
  const auto p = platform_from_name(account.platform);
  // An unknown platform name leaves p empty, which is unequal to both networks and so also ends
  // here with {}. Past this line p holds a value and can be dereferenced.
  if (p != Platform::youtube && p != Platform::tiktok) return Json::object();
  // The options are the same for every caller: whoever comes while a fetch
  // for this account runs waits for its answer, so a burst of callers costs
  // the network one fetch (as the token refresh does).
  std::shared_ptr<SocialNet::OptionsFetch> shared;
  // Fulfilled only by the caller that starts the fetch; one that joins a running fetch leaves its
  // own promise unused.
  std::promise<Result<Json>> own;
  {
    // Looking up and creating the entry under one lock is what makes a single caller the fetcher.
    // The lock is released before any network work or waiting, since the fetcher needs it again to
    // remove the entry.
    std::lock_guard lock(net.options_lock);
    auto& entry = net.options_in_flight[key];
    if (entry) {
      ++entry->sharers;
      shared = entry;
    } else {
      entry = std::make_shared<SocialNet::OptionsFetch>();
      entry->answer = own.get_future().share();
    }
  }
  // The shared pointer keeps the fetch's future alive even after the fetcher has erased the table
  // entry. An exception stored by the fetcher is thrown again here.
  if (shared) return shared->answer.get();
  // Done before the answer is handed out: a caller after it starts a fetch of its own.
  const auto leave = [&] {
    std::lock_guard lock(net.options_lock);
    net.options_in_flight.erase(key);
  };
  try {
    Result<Json> answer = fetch_options(net, key, *p);
    leave();
    own.set_value(answer);
    return answer;
  } catch (...) {
    // Without this path an exception would leave the entry in the table, and later callers would
    // join a fetch that has already ended.
    leave();
    own.set_exception(std::current_exception());
    throw;
  }
}

// Gives 0 when no fetch runs for the key. The count goes up when a caller joins, not when one
// starts the fetch.
size_t options_sharers(SocialNet& net, const std::string& key) {
  std::lock_guard lock(net.options_lock);
  auto it = net.options_in_flight.find(key);
  return it == net.options_in_flight.end() ? 0 : it->second->sharers;
}

// Builds one request in the form each network expects and sends it without the retrying sender,
// which keeps it to a single attempt. Instagram returns before anything is sent.
void revoke_account_tokens(const SocialNet& net, Platform platform, const Credential& c, const Account& account) {
  // YouTube and X are given the refresh token when there is one, otherwise the access token. The
  // relay used for TikTok and LinkedIn gets the access token in either case.
  const std::string token = c.refresh_token.value_or(c.access_token);
  SocialRequest r;
  r.timeout = kRevokeTimeLimit;
  switch (platform) {
    case Platform::youtube:
      r.method = "POST";
      r.url = net.origins.google_revoke;
      r.headers = {"content-type: application/x-www-form-urlencoded"};
      r.body = net::form_urlencode({{"token", token}});
      break;
    case Platform::tiktok:
    case Platform::linkedin:
      r.method = "POST";
      r.url = net.service_base + "/api/social/" + stored_name(platform) + "/revoke";
      r.headers = {"content-type: application/json"};
      r.body = dump_json(Json{{"token", c.access_token}});
      break;
    case Platform::instagram: return;
    case Platform::facebook:
      r.method = "DELETE";
      // Deletes the permissions of the whole login, not of one Page, so it prefers the person's
      // token to the Page's. This is why social_disconnect removes the login's other accounts too.
      r.url = net.origins.facebook_graph + "/" + account.login.value_or("me") + "/permissions" +
              query({{"access_token", c.user_token.value_or(c.access_token)}});
      break;
    case Platform::x:
      r.method = "POST";
      r.url = net.origins.x_api + "/2/oauth2/revoke";
      r.headers = {"content-type: application/x-www-form-urlencoded"};
      // The build's client id: with an empty one X would refuse the revocation.
      r.body = net::form_urlencode({{"token", token},
                                    {"client_id", platform_client_id(platform_config(Platform::x)).value_or("")},
                                    {"token_type_hint", c.refresh_token ? "refresh_token" : "access_token"}});
      break;
  }
  // Nobody holds the new cancel signal, so the request ends by its answer, its failure or the time
  // limit.
  bool reached = false;
  (void)send_social(net, r, std::make_shared<CancelSignal>(), reached);
}

Result<Json> social_disconnect(SocialNet& net, const std::string& key) {
  const auto list = load_social_accounts(net);
  auto chosen = std::find_if(list.begin(), list.end(), [&](const Account& a) { return a.key == key; });
  // An unknown key is not an error: the list is answered unchanged, so disconnecting twice does no
  // harm.
  if (chosen == list.end()) return serialize_accounts(list);
  std::vector<std::string> group;
  for (const auto& a : list) {
    // Three Pages stored with the same login all go when one of them is disconnected. An account
    // without a login takes only itself.
    if (a.key == key || (chosen->login && a.login == chosen->login)) group.push_back(a.key);
  }
  // The revocation runs beside the local removal: offline, the command takes
  // no longer than the revocation's own limit. Its outcome is ignored.
  std::future<void> revoking;
  if (auto platform = platform_from_name(chosen->platform)) {
    // Must be read before the secrets are removed below. If it is missing or unreadable, the
    // revocation is skipped and the local removal still goes ahead.
    auto credential = read_credential(net, key);
    if (credential.ok() && credential.value()) {
      // The credential and account are copied into the task, but net is held by reference. That
      // holds because the future is waited for below, and on an early return its destructor waits,
      // as std::async futures do.
      revoking = std::async(std::launch::async, [&net, p = *platform, c = *credential.value(), a = *chosen] {
        revoke_account_tokens(net, p, c, a);
      });
    }
  }
  for (const auto& k : group) net.secrets.remove(k);
  // Removed from the list as it is now, so a change saved meanwhile stays.
  FEN_TRY(left, change_social_accounts(net, [&](std::vector<Account>& accounts) {
            std::erase_if(accounts, [&](const Account& a) {
              return std::find(group.begin(), group.end(), a.key) != group.end();
            });
          }));
  // The uploads of these accounts are cancelled and forgotten by the queue.
  if (net.forget_uploads) net.forget_uploads(group);
  if (revoking.valid()) revoking.wait();
  return serialize_accounts(left);
}

void register_account_commands(Dispatcher& d) {
  d.add("social_providers", answer<social_providers_command>);
  d.add("social_accounts", answer<social_accounts_command>);
  d.add("social_connect", answer<social_connect_command>);
  d.add("social_disconnect", answer<social_disconnect_command>);
  d.add("social_options", answer<social_options_command>);
}

}  // namespace fennlow::social
