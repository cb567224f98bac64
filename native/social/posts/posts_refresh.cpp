/*
 * Reads posts and their numbers from the connected accounts and folds them into the posts cache,
 * with callers sharing one running refresh. social_refresh joins or starts a run; the run takes
 * its accounts one after another, picks a reader by platform, and records each account's posts or
 * note before the next begins. Missing pictures are fetched last. Network requests go out with the
 * posts lock free: a reading works from a copy of the cache, and its result goes in through a
 * short change_posts_cache. The running refresh sits in net.posts_refresh, guarded by
 * net.posts_refresh_lock.
 */
#include "social/posts/posts_refresh.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "social/accounts/tokens.h"
#include "social/errors.h"
#include "social/posts/post_requests.h"
#include "social/readers.h"
#include "social/thumbnails.h"

namespace fennlow::social {

namespace {

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// Ends a reading at once: the grant is gone, or the refresh was stopped.
bool ends_reading(const AppError& e) { return e.kind == ErrorKind::Reconnect || e.kind == ErrorKind::Cancelled; }

// An answer that says it succeeded but is not JSON fails like a refusal: the
// account keeps what it had and gets a note, rather than an empty reading.
AppError unreadable(Platform p) {
  return platform_error(std::string(display_name(p)) + " sent an answer Fennlow couldn't read.");
}

// The body of a successful answer; the refusal, the unreadable answer or the
// transport failure otherwise.
Result<Json> judged(Platform p, const Result<Answer>& sent) {
  if (!sent.ok()) return sent.error();
  const Answer& a = sent.value();
  Json body = parse_json_body(a.body);
  // The status is judged before the body, so a refusal whose body is not JSON still reports its
  // status: a 503 with an HTML page goes to platform_http_error, a 200 with the same page is
  // unreadable.
  if (!is_success(a.status)) return platform_http_error(p, a.status, body);
  if (body.is_null()) return unreadable(p);
  return body;
}

// One account's requests, sent one at a time through the refresh's policy.
class AccountReader {
 public:
  AccountReader(SocialNet& net, const Account& account, Platform platform, const StopSignal* stop)
      : net_(net), account_(account), platform_(platform), stop_(stop), policy_(net.policy) {
    // policy_ is this reader's own copy, so the lower cap holds for its requests and leaves
    // net.policy as it was. A policy that already waits less keeps its value.
    policy_.max_server_wait = std::min(policy_.max_server_wait, kRefreshServerWait);
  }

  Result<Answer> send(const SocialRequest& request) const {
    return send_with_retry(
        policy_,
        [&](const std::shared_ptr<CancelSignal>& s, bool& reached) { return send_social(net_, request, s, reached); },
        stop_);
  }
  // A listing: the body of a success; a refusal is the account's failure.
  Result<Json> listing(const SocialRequest& request) const { return judged(platform_, send(request)); }
  // A numbers request: its body, nothing for a failure that only costs
  // numbers, or the failure that ends the reading.
  Result<std::optional<Json>> numbers(const SocialRequest& request) const {
    // There are three outcomes: a body, an empty optional that the caller turns into a note, or an
    // error. Only Reconnect and Cancelled come back as errors; a failure of any other kind becomes
    // the empty optional.
    auto body = listing(request);
    if (body.ok()) return std::optional<Json>(std::move(body).value());
    if (ends_reading(body.error())) return body.error();
    return std::optional<Json>();
  }

  SocialNet& net() const { return net_; }
  const Account& account() const { return account_; }

 private:
  // The net and the account are held by reference, so both must outlive the reader.
  SocialNet& net_;
  const Account& account_;
  Platform platform_;
  const StopSignal* stop_;
  RetryPolicy policy_;
};

Result<Reading> read_tiktok(const AccountReader& r, const std::string& token) {
  // The raw answer is taken with send, since tiktok_error_message judges the body and the status
  // together here, in place of judged.
  FEN_TRY(answer, r.send(get_tiktok_videos(r.net(), token, r.net().origins.tiktok_api + "/v2/video/list/",
                                           Json{{"max_count", 20}})));
  FEN_TRY(body, tiktok_error_message(parse_json_body(answer.body), answer.status));
  if (body.is_null()) return unreadable(Platform::tiktok);
  return Reading{parse_tiktok_videos(body), std::nullopt};
}

// The posts of a list's "data", each with its own numbers request: a numbers
// request that fails (other than ending the reading) costs that post's
// numbers and gives the note.
Result<Reading> read_with_numbers(const AccountReader& r, const Json& list,
                                  std::optional<FetchedPost> (*read)(const Json&),
                                  const std::function<SocialRequest(const std::string&)>& numbers_request,
                                  const std::function<void(FetchedPost&, const Json&)>& apply, const char* note) {
  Reading out;
  bool missing = false;
  const Json& data = member(list, "data");
  // A listing without a "data" array gives an empty reading with no note, not a failure.
  if (!data.is_array()) return out;
  for (const auto& item : data) {
    auto post = read(item);
    if (!post) continue;
    // An error here leaves the function and drops the posts gathered so far, so r.numbers lets
    // through only the kinds that end a reading.
    FEN_TRY(numbers, r.numbers(numbers_request(post->remote_id)));
    if (numbers) {
      apply(*post, *numbers);
    } else {
      missing = true;
    }
    out.posts.push_back(std::move(*post));
  }
  if (missing) out.note = note;
  return out;
}

Result<Reading> read_instagram(const AccountReader& r, const std::string& token) {
  FEN_TRY(media, r.listing(get_instagram_media(r.net(), token, r.account().remote_id)));
  return read_with_numbers(
      r, media, read_instagram_media, [&](const std::string& id) { return get_instagram_insights(r.net(), token, id); },
      [](FetchedPost& p, const Json& insights) { apply_instagram_insights(p.numbers, insights); }, kInstagramNote);
}

Result<Reading> read_facebook(const AccountReader& r, const std::string& token) {
  FEN_TRY(videos, r.listing(get_facebook_videos(r.net(), token, r.account().remote_id)));
  // The Facebook insights replace the post's whole set of numbers, while the Instagram ones are
  // applied to the set the listing left in the post.
  return read_with_numbers(
      r, videos, read_facebook_video,
      [&](const std::string& id) { return get_facebook_video_insights(r.net(), token, id); },
      [](FetchedPost& p, const Json& insights) { p.numbers = facebook_video_insights(insights); }, kFacebookNote);
}

const QueryPairs& x_fields() {
  static const QueryPairs pairs = {{"tweet.fields", "public_metrics,created_at,attachments"},
                                   {"expansions", "attachments.media_keys"},
                                   {"media.fields", "preview_image_url,type,duration_ms"}};
  return pairs;
}

Result<Reading> read_x(const AccountReader& r, const std::string& token, const std::vector<std::string>& known) {
  const Account& a = r.account();
  // A refused timeline is not yet a failure, as the known posts can still be looked up by id, so
  // the answer is taken raw and its status checked here. A 401 skips that second try and asks for
  // a reconnect.
  FEN_TRY(timeline, r.send(get_x_tweets(r.net(), token, a.remote_id, x_fields())));
  if (is_success(timeline.status)) {
    FEN_TRY(body, judged(Platform::x, timeline));
    return Reading{parse_x_tweets(body, known, a.handle), {}};
  }
  if (timeline.status == 401) return reconnect(Platform::x);
  if (known.empty()) return Reading{{}, kXNote};
  // One lookup carries at most 100 ids, taken from the front of the list: of 250 known ids the
  // first 100 are asked, and the other 150 are not.
  const std::vector<std::string> first(known.begin(), known.begin() + std::min<size_t>(known.size(), 100));
  FEN_TRY(lookup, r.send(get_x_tweet_metrics(r.net(), token, first, x_fields())));
  if (is_success(lookup.status)) return Reading{parse_x_tweets(parse_json_body(lookup.body), known, a.handle), {}};
  return Reading{{}, kXNote};
}

Result<Reading> read_linkedin_page(const AccountReader& r, const std::string& token,
                                   const std::vector<std::string>& known) {
  FEN_TRY(posts, r.listing(get_linkedin_posts(r.net(), token, r.account().remote_id)));
  Reading out{parse_linkedin_post(posts, known), std::nullopt};
  // Without posts there is nothing to ask statistics for, and the request would be built from two
  // empty lists.
  if (out.posts.empty()) return out;
  const auto [shares, others] = split_linkedin_posts(out.posts);
  FEN_TRY(statistics, r.numbers(get_linkedin_share_statistics(
                          r.net(), token, linkedin_statistics_query(r.account().remote_id, shares, others))));
  // One request covers the statistics of all the posts, so its failure costs the numbers of the
  // whole page, but the posts themselves are still returned.
  if (statistics) {
    join_linkedin_statistics(out.posts, *statistics);
  } else {
    out.note = kLinkedInPageNote;
  }
  return out;
}

Result<Reading> read_linkedin_member(const AccountReader& r, const std::string& token,
                                     const std::vector<std::string>& known) {
  Reading out;
  bool read_any = false;
  // Nothing is listed here: the posts come from the known ids, one request each. A refusal other
  // than 401 skips its post and goes on, while a 401 discards what was read. With three ids
  // answered 200, 404 and 200, two posts come back and no note; the note is given only when no
  // post was read, which includes an empty list of ids.
  for (const auto& id : known) {
    FEN_TRY(answer, r.send(get_linkedin_social_actions(r.net(), token, id)));
    Json body = parse_json_body(answer.body);
    if (is_success(answer.status) && !body.is_null()) {
      out.posts.push_back(linkedin_member_post(id, body));
      read_any = true;
    } else if (answer.status == 401) {
      return reconnect(Platform::linkedin);
    }
  }
  if (!read_any) out.note = kLinkedInMemberNote;
  return out;
}

Result<Reading> read_youtube(const AccountReader& r, const std::string& token) {
  SocialNet& net = r.net();
  // Each request needs the one before it: the channel names the uploads playlist, the playlist
  // gives the video ids, and the ids give the videos and the report. A refusal of the first three
  // fails the reading, and a channel without uploads ends as an empty one.
  FEN_TRY(channel, r.listing(get_youtube_channel(net, token, r.account().remote_id)));
  const Json& items = member(channel, "items");
  if (!items.is_array() || items.empty()) return Reading{};
  const Json& uploads = member(member(member(items[0], "contentDetails"), "relatedPlaylists"), "uploads");
  if (!uploads.is_string()) return Reading{};
  FEN_TRY(playlist, r.listing(get_youtube_playlist_items(net, token, uploads.get<std::string>())));
  std::vector<std::string> ids;
  if (const Json& list = member(playlist, "items"); list.is_array()) {
    for (const auto& item : list) {
      if (auto id = playlist_item_video_id(item)) ids.push_back(std::move(*id));
    }
  }
  if (ids.empty()) return Reading{};
  FEN_TRY(videos, r.listing(get_youtube_videos(net, token, ids)));
  Reading out;
  if (const Json& list = member(videos, "items"); list.is_array()) {
    for (const auto& item : list) {
      if (auto post = read_youtube_video(item)) out.posts.push_back(std::move(*post));
    }
  }
  // The first ten characters of an RFC 3339 time are its date, YYYY-MM-DD.
  const std::string today = format_rfc3339(now_seconds()).substr(0, 10);
  FEN_TRY(report, r.numbers(get_youtube_report(net, token, ids, today)));
  if (report) {
    join_youtube_report(out.posts, *report);
  } else {
    out.note = kYouTubeNote;
  }
  return out;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link does not count as a stored picture
  // even when its target exists. With the error code passed, a failed lookup gives false, not an
  // exception.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// A null signal means that the work cannot be stopped.
bool stopped(const StopSignal* stop) { return stop != nullptr && stop->fired()->is_cancelled(); }

// The pictures of posts that have an address and no stored picture (or one
// whose file is gone), one at a time; recorded in one change at the end.
void fetch_missing_thumbnails(SocialNet& net, const StopSignal* stop) {
  struct Fetched {
    std::string key;
    std::string address;
    std::string path;
  };
  std::vector<Fetched> found;
  // The loop walks a copy, so the posts lock is free during the downloads. The temporary cache
  // lives until the loop ends, because the range is bound to its member.
  for (const auto& p : load_posts_cache(net).posts) {
    if (!p.thumb_url || (p.thumb && is_regular_file(*p.thumb))) continue;
    // A stop returns before the change below, so pictures fetched in this pass go unrecorded and
    // their posts are tried again by the next refresh.
    if (stopped(stop)) return;
    if (auto path = fetch_post_thumbnails(net, *p.thumb_url)) found.push_back({p.key, *p.thumb_url, *path});
  }
  if (found.empty()) return;
  change_posts_cache(net, [&](PostCache& cache) {
    for (const auto& f : found) {
      for (auto& p : cache.posts) {
        // A post whose address changed meanwhile waits for its own picture.
        if (p.key == f.key && p.thumb_url == f.address) p.thumb = f.path;
      }
    }
  });
}

}  // namespace

Result<Reading> fetch_youtube_posts(SocialNet& net, const Account& account, const StopSignal* stop) {
  FEN_TRY(token, fresh_access_token(net, account.key));
  return read_youtube(AccountReader(net, account, Platform::youtube, stop), token);
}

Result<Reading> refresh_social_posts(SocialNet& net, const Account& account, const std::vector<std::string>& known_ids,
                                     const StopSignal* stop) {
  const auto platform = platform_from_name(account.platform);
  if (!platform) return not_connected();
  // YouTube branches off before the token is asked for, since fetch_youtube_posts gets its own;
  // its case in the switch below is not reached.
  if (*platform == Platform::youtube) return fetch_youtube_posts(net, account, stop);
  FEN_TRY(token, fresh_access_token(net, account.key));
  const AccountReader reader(net, account, *platform, stop);
  switch (*platform) {
    case Platform::tiktok: return read_tiktok(reader, token);
    case Platform::instagram: return read_instagram(reader, token);
    case Platform::facebook: return read_facebook(reader, token);
    case Platform::x: return read_x(reader, token, known_ids);
    case Platform::linkedin:
      if (account.kind == "organisation") return read_linkedin_page(reader, token, known_ids);
      return read_linkedin_member(reader, token, known_ids);
    case Platform::youtube: break;
  }
  return Reading{};
}

std::vector<std::string> known_post_ids(const PostCache& cache, const Account& account) {
  // These pointers lead into cache.posts and hold only while the cache is unchanged; the ids are
  // copied out before returning.
  std::vector<const Post*> own;
  for (const auto& p : cache.posts) {
    if (p.account == account.key) own.push_back(&p);
  }
  if (account.platform == "linkedin" && account.kind != "organisation" && own.size() > kLinkedInMemberPosts) {
    // The latest by publication time (later in the cache first on a tie),
    // asked in cache order.
    std::vector<size_t> order(own.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (own[a]->published_at != own[b]->published_at) return own[a]->published_at > own[b]->published_at;
      return a > b;
    });
    // The size check above matters here, as resizing a shorter list would add zeros and repeat the
    // first post. With a limit of 2 and times 10, 30, 20, 30, the order is 3, 1, 2, 0; it is cut
    // to 3, 1 and sorted back to 1, 3.
    order.resize(kLinkedInMemberPosts);
    std::sort(order.begin(), order.end());
    std::vector<const Post*> latest;
    for (size_t i : order) latest.push_back(own[i]);
    own = std::move(latest);
  }
  std::vector<std::string> ids;
  ids.reserve(own.size());
  for (const Post* p : own) ids.push_back(p->remote_id);
  return ids;
}

namespace {

// The keys of the accounts a refresh of `only` (every account when none) reads.
std::vector<std::string> accounts_asked(SocialNet& net, const std::optional<std::string>& only) {
  // A key that matches no account gives an empty list. A refresh of it reads no account, but still
  // fetches missing pictures and answers with the cache.
  std::vector<std::string> keys;
  for (const auto& account : load_social_accounts(net)) {
    if (!only || account.key == *only) keys.push_back(account.key);
  }
  return keys;
}

bool holds(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

Result<PostCache> refresh_accounts(SocialNet& net, const std::vector<std::string>& keys, const StopSignal* stop) {
  // The accounts are loaded again, so one removed since the keys were chosen is passed over.
  for (const auto& account : load_social_accounts(net)) {
    if (!holds(keys, account.key)) continue;
    if (stopped(stop)) return AppError::cancelled();
    const auto known = known_post_ids(load_posts_cache(net), account);
    auto reading = refresh_social_posts(net, account, known, stop);
    // A stopped reading leaves this account as it was.
    if (stopped(stop)) return AppError::cancelled();
    // Each account is saved on its own, so a later stop keeps what earlier accounts gave. A failed
    // reading changes only the note, and the loop goes on to the next account.
    change_posts_cache(net, [&](PostCache& cache) {
      if (!reading.ok()) {
        cache.notes[account.key] = user_message(reading.error());
        return;
      }
      auto note = std::move(reading.value().note);
      merge_post_numbers(cache, account, std::move(reading.value().posts), now_seconds());
      if (note) {
        cache.notes[account.key] = std::move(*note);
      } else {
        cache.notes.erase(account.key);
      }
    });
  }
  fetch_missing_thumbnails(net, stop);
  if (stopped(stop)) return AppError::cancelled();
  return load_posts_cache(net);
}

}  // namespace

Result<PostCache> refresh_posts(SocialNet& net, const std::optional<std::string>& only, const StopSignal* stop) {
  return refresh_accounts(net, accounts_asked(net, only), stop);
}

Result<Json> social_refresh(SocialNet& net, const std::optional<std::string>& account, CancelSignal& caller_gone) {
  // A caller that goes away leaves; the refresh stops once no caller waits for it.
  const auto leave = [&net](const std::shared_ptr<PostsRefresh>& run) {
    // The callback shares ownership of the run, which keeps it alive after net.posts_refresh is
    // reset. It takes posts_refresh_lock itself, so it is registered and dropped with that lock
    // free.
    return [&net, run] {
      std::lock_guard lock(net.posts_refresh_lock);
      if (run->callers > 0 && --run->callers == 0) run->stop.write(2);
    };
  };
  auto asked = accounts_asked(net, account);
  std::shared_ptr<PostsRefresh> run;
  std::promise<Result<Json>> own;
  bool mine = false;
  for (;;) {
    bool covered = false;
    {
      std::lock_guard lock(net.posts_refresh_lock);
      if (net.posts_refresh) {
        run = net.posts_refresh;
        ++run->callers;
        // With no accounts asked this is true, so such a caller takes the running refresh's
        // answer.
        covered = std::all_of(asked.begin(), asked.end(), [&](const std::string& k) { return holds(run->keys, k); });
      } else {
        run = std::make_shared<PostsRefresh>();
        run->keys = asked;
        // A promise gives its future only once; this branch runs at most once a call, because it
        // ends the loop.
        run->answer = own.get_future().share();
        net.posts_refresh = run;
        mine = true;
      }
    }
    if (mine) break;
    auto forget = caller_gone.on_cancel(leave(run));
    // The wait is cut into slices of 100 ms so that a caller that has gone away is noticed while
    // the run is still busy.
    while (run->answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (caller_gone.is_cancelled()) {
        forget();
        return AppError::cancelled();
      }
    }
    forget();
    // If the run ended in an exception, get throws it again here, for this caller too.
    if (covered) return run->answer.get();
    // It read other accounts than those asked: the rest are read next, by a
    // refresh of their own (or one that covers them).
    bool read = false;
    // An exception of a run that did not cover this caller is not passed on; the accounts are
    // simply asked again.
    try {
      read = run->answer.get().ok();
    } catch (...) {
    }
    // With a, b and c asked and a run over a and b, a success leaves c and a failure leaves all
    // three. The list cannot become empty, since an uncovered caller has at least one key outside
    // the run.
    if (read) std::erase_if(asked, [&](const std::string& k) { return holds(run->keys, k); });
  }
  // The starter does the reading on its own thread, so it cannot return early as a waiter does;
  // its going away only counts it out.
  auto forget = caller_gone.on_cancel(leave(run));
  Result<Json> answer = AppError::cancelled();
  try {
    auto cache = refresh_accounts(net, run->keys, &run->stop);
    if (cache.ok()) answer = posts_cache_json(std::move(cache).value());
    if (!cache.ok()) answer = cache.error();
  } catch (...) {
    {
      // The slot is emptied on this path too, or later callers would keep joining a run that has
      // ended.
      std::lock_guard lock(net.posts_refresh_lock);
      net.posts_refresh.reset();
    }
    forget();
    own.set_exception(std::current_exception());
    throw;
  }
  {
    // The slot is cleared before the answer is set. A waiter that loops for its remaining accounts
    // then finds no trace of this run and can start its own.
    std::lock_guard lock(net.posts_refresh_lock);
    net.posts_refresh.reset();
  }
  forget();
  own.set_value(answer);
  return answer;
}

}  // namespace fennlow::social
