/*
 * Shapes the calls that read posts and their numbers from each network, and sends one when an
 * upload may have to stop it. The request makers do no network work: they join an address, its
 * query and the token into a request and return it. They start from get, which fills in the
 * address alone, and then add what that network needs. race_request stands apart from them and
 * takes a finished request together with a stop signal.
 */
#include "social/posts/post_requests.h"

#include "social/readers.h"

namespace fennlow::social {

namespace {

constexpr const char* kTikTokVideoFields =
    "id,title,video_description,cover_image_url,share_url,create_time,duration,height,width,view_count,like_count,"
    "comment_count,share_count";

SocialRequest get(std::string url) {
  SocialRequest r;
  r.url = std::move(url);
  return r;
}

// Keeps both orders, the pairs of `first` and then the others. A name found in both is sent twice,
// as nothing is merged, so callers of get_x_tweets must leave out "max_results".
QueryPairs joined(QueryPairs first, const QueryPairs& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// {"a", "b"} gives "a,b"; an empty list gives an empty string. The ids are not escaped here,
// because query takes the finished list as one value.
std::string comma_list(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
  return list;
}

}  // namespace

// Headers are appended, so a second call on the same request would send each of them twice.
void add_linkedin_headers(SocialRequest& request, const std::string& token) {
  request.headers.push_back(bearer(token));
  request.headers.push_back("linkedin-version: 202509");
  request.headers.push_back("x-restli-protocol-version: 2.0.0");
  request.timeout = std::chrono::seconds(30);
}

// The address comes whole from the caller and must have no query of its own, since the field list
// is appended as one. TikTok reads the fields from the query and the rest from the JSON body.
SocialRequest get_tiktok_videos(const SocialNet&, const std::string& token, const std::string& address,
                                const Json& body) {
  SocialRequest r = get(address + query({{"fields", kTikTokVideoFields}}));
  r.method = "POST";
  r.headers = {bearer(token), "content-type: application/json"};
  r.body = dump_json(body);
  return r;
}

SocialRequest get_instagram_media(const SocialNet& net, const std::string& token, const std::string& account_id) {
  return get(net.origins.instagram_graph + "/" + path_segment(account_id) + "/media" +
             query({{"fields",
                     "id,caption,media_type,media_product_type,thumbnail_url,permalink,timestamp,like_count,"
                     "comments_count"},
                    {"limit", "25"},
                    {"access_token", token}}));
}

SocialRequest get_instagram_insights(const SocialNet& net, const std::string& token, const std::string& media_id) {
  return get(net.origins.instagram_graph + "/" + path_segment(media_id) + "/insights" +
             query({{"metric", "views,reach,likes,comments,saved,shares"}, {"access_token", token}}));
}

SocialRequest get_facebook_videos(const SocialNet& net, const std::string& token, const std::string& page_id) {
  return get(net.origins.facebook_graph + "/" + path_segment(page_id) + "/videos" +
             query({{"fields", "id,title,description,permalink_url,picture,created_time,length"},
                    {"limit", "25"},
                    {"access_token", token}}));
}

SocialRequest get_facebook_video_insights(const SocialNet& net, const std::string& token, const std::string& video_id) {
  return get(net.origins.facebook_graph + "/" + path_segment(video_id) + "/video_insights" +
             query({{"access_token", token}}));
}

SocialRequest get_x_tweets(const SocialNet& net, const std::string& token, const std::string& user_id,
                           const QueryPairs& pairs) {
  SocialRequest r = get(net.origins.x_api + "/2/users/" + path_segment(user_id) + "/tweets" +
                        query(joined(pairs, {{"max_results", "20"}})));
  r.headers.push_back(bearer(token));
  return r;
}

SocialRequest get_x_tweet_metrics(const SocialNet& net, const std::string& token, const std::vector<std::string>& ids,
                                  const QueryPairs& pairs) {
  SocialRequest r = get(net.origins.x_api + "/2/tweets" + query(joined({{"ids", comma_list(ids)}}, pairs)));
  r.headers.push_back(bearer(token));
  return r;
}

SocialRequest get_linkedin_posts(const SocialNet& net, const std::string& token, const std::string& author) {
  SocialRequest r =
      get(net.origins.linkedin_api + "/rest/posts" + query({{"author", author}, {"q", "author"}, {"count", "20"}}));
  add_linkedin_headers(r, token);
  return r;
}

SocialRequest get_linkedin_social_actions(const SocialNet& net, const std::string& token, const std::string& post_urn) {
  // A post URN such as "urn:li:share:1" holds colons, so it is encoded whole to stay one path
  // segment.
  SocialRequest r = get(net.origins.linkedin_api + "/rest/socialActions/" + percent_encode_text(post_urn));
  add_linkedin_headers(r, token);
  return r;
}

SocialRequest get_linkedin_share_statistics(const SocialNet& net, const std::string& token,
                                            const std::string& query_text) {
  // The query must arrive already encoded and is used as it stands; encoding it here would escape
  // its own "&" and "=".
  SocialRequest r = get(net.origins.linkedin_api + "/rest/organizationalEntityShareStatistics?" + query_text);
  add_linkedin_headers(r, token);
  return r;
}

// In YouTube's answer the channel's contentDetails names the playlist of its uploads, and
// get_youtube_playlist_items can list that id.
SocialRequest get_youtube_channel(const SocialNet& net, const std::string& token, const std::string& channel_id) {
  SocialRequest r =
      get(net.origins.google_api + "/youtube/v3/channels" + query({{"part", "contentDetails"}, {"id", channel_id}}));
  r.headers.push_back(bearer(token));
  return r;
}

SocialRequest get_youtube_playlist_items(const SocialNet& net, const std::string& token,
                                         const std::string& playlist_id) {
  SocialRequest r = get(net.origins.google_api + "/youtube/v3/playlistItems" +
                        query({{"part", "contentDetails"}, {"playlistId", playlist_id}, {"maxResults", "50"}}));
  r.headers.push_back(bearer(token));
  return r;
}

// YouTube takes at most 50 ids in one call, so longer lists must be split by the caller.
SocialRequest get_youtube_videos(const SocialNet& net, const std::string& token, const std::vector<std::string>& ids) {
  SocialRequest r =
      get(net.origins.google_api + "/youtube/v3/videos" +
          query({{"part", "snippet,statistics,contentDetails"}, {"id", comma_list(ids)}, {"maxResults", "50"}}));
  r.headers.push_back(bearer(token));
  return r;
}

// The "video" dimension gives one row per video, and the ids "a" and "b" become the filter
// "video==a,b". "channel==MINE" ties the report to the channel of the token.
SocialRequest get_youtube_report(const SocialNet& net, const std::string& token, const std::vector<std::string>& ids,
                                 const std::string& today) {
  SocialRequest r = get(net.origins.youtube_analytics + "/v2/reports" +
                        query({{"ids", "channel==MINE"},
                               {"startDate", "2005-02-14"},
                               {"endDate", today},
                               {"metrics", "views,estimatedMinutesWatched,likes,comments,shares,subscribersGained"},
                               {"dimensions", "video"},
                               {"filters", "video==" + comma_list(ids)},
                               {"maxResults", "200"}}));
  r.headers.push_back(bearer(token));
  return r;
}

Result<Answer> race_request(const SocialNet& net, const SocialRequest& request, const StopSignal& signal) {
  // A stop reason that already stands ends the call before anything is sent.
  if (auto reason = read_stop_signal(signal)) return *reason;
  bool reached = false;
  auto answer = send_social(net, request, signal.fired(), reached);
  // Once the signal has fired, the answer is dropped even if it arrived, and the stop reason is
  // returned instead; with no reason to read, it counts as a cancellation.
  if (signal.fired()->is_cancelled()) return read_stop_signal(signal).value_or(AppError::cancelled());
  return answer;
}

}  // namespace fennlow::social
