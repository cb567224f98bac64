#pragma once
// The requests that read each account's posts and numbers: one request maker
// per kind, each building the complete request (address, query in order,
// the token as a bearer header or, for Instagram and Facebook, as the query's
// "access_token", LinkedIn's version headers, a 30 s limit). An id put in a
// path is one percent-encoded segment. Callers send
// them through the retry layer and judge the statuses themselves.
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "social/social_net.h"

namespace fennlow::social {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The bearer and LinkedIn's version headers, and the 30 s limit.
void add_linkedin_headers(SocialRequest& request, const std::string& token);

SocialRequest get_tiktok_videos(const SocialNet& net, const std::string& token, const std::string& address,
                                const Json& body);
SocialRequest get_instagram_media(const SocialNet& net, const std::string& token, const std::string& account_id);
SocialRequest get_instagram_insights(const SocialNet& net, const std::string& token, const std::string& media_id);
SocialRequest get_facebook_videos(const SocialNet& net, const std::string& token, const std::string& page_id);
SocialRequest get_facebook_video_insights(const SocialNet& net, const std::string& token, const std::string& video_id);
SocialRequest get_x_tweets(const SocialNet& net, const std::string& token, const std::string& user_id,
                           const QueryPairs& pairs);
SocialRequest get_x_tweet_metrics(const SocialNet& net, const std::string& token, const std::vector<std::string>& ids,
                                  const QueryPairs& pairs);
SocialRequest get_youtube_channel(const SocialNet& net, const std::string& token, const std::string& channel_id);
SocialRequest get_youtube_playlist_items(const SocialNet& net, const std::string& token,
                                         const std::string& playlist_id);
SocialRequest get_youtube_videos(const SocialNet& net, const std::string& token, const std::vector<std::string>& ids);
// The Analytics report of the videos from the channel's start to `today` ("YYYY-MM-DD").
SocialRequest get_youtube_report(const SocialNet& net, const std::string& token, const std::vector<std::string>& ids,
                                 const std::string& today);
SocialRequest get_linkedin_posts(const SocialNet& net, const std::string& token, const std::string& author);
SocialRequest get_linkedin_social_actions(const SocialNet& net, const std::string& token, const std::string& post_urn);
SocialRequest get_linkedin_share_statistics(const SocialNet& net, const std::string& token,
                                            const std::string& query_text);

// One try of a request raced against an upload's stop signal: the answer, a
// transport failure, or the stop reason as soon as the signal asks.
Result<Answer> race_request(const SocialNet& net, const SocialRequest& request, const StopSignal& signal);

}  // namespace fennlow::social
