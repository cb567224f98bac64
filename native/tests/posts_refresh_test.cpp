// Each network's reading against fake networks of our own on 127.0.0.1
// (posts, numbers, notes and failures), the readers' small rules, and the
// whole refresh: accounts in turn, notes, thumbnails, a stop, a second caller,
// and a refresh racing the upload runner's records.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/hex.h"
#include "social/accounts/tokens.h"
#include "social/errors.h"
#include "social/posts/post_requests.h"
#include "social/posts/posts_refresh.h"
#include "social/readers.h"
#include "tests/social_support.h"

namespace fennlow::social {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// --- the readers' own rules ----------------------------------------------------

TEST(PostReaders, YouTubeFields) {
  // The parts add up in seconds: PT1H2M3S is 3600 + 120 + 3 = 3723, and P1DT2H is 86,400 + 7,200 =
  // 93,600. Digits without a unit, as in PT5, add nothing and give 0, while an unknown unit, a
  // missing P or a malformed number makes the whole duration absent.
  struct Duration {
    const char* text;
    std::optional<double> seconds;
  };
  for (const auto& d : std::vector<Duration>{{"PT1H2M3S", 3723},
                                             {"PT4M", 240},
                                             {"P1DT2H", 93600},
                                             {"PT1.5S", 1.5},
                                             {"PT", 0},
                                             {"PT5", 0},
                                             {"P1W", std::nullopt},
                                             {"1H", std::nullopt},
                                             {"PT1.2.3S", std::nullopt},
                                             {"PT1h", std::nullopt}}) {
    EXPECT_EQ(iso_duration_seconds(d.text), d.seconds) << d.text;
  }
  // Counts may arrive as text or as JSON numbers. The longest case, 18446744073709551616, is 2^64,
  // one more than uint64_t holds, and has to come out as absent rather than wrap round to 0.
  struct Count {
    const char* json;
    std::optional<uint64_t> value;
  };
  for (const auto& c : std::vector<Count>{{R"({"n":"1200"})", 1200},
                                          {R"({"n":"+7"})", 7},
                                          {R"({"n":"-7"})", std::nullopt},
                                          {R"({"n":"12a"})", std::nullopt},
                                          {R"({"n":""})", std::nullopt},
                                          {R"({"n":"+"})", std::nullopt},
                                          {R"({"n":"18446744073709551616"})", std::nullopt},
                                          {R"({"n":5})", 5},
                                          {R"({"n":-5})", std::nullopt},
                                          {R"({"n":1.5})", std::nullopt}}) {
    EXPECT_EQ(json_u64_field(parse_json_body(c.json), "n"), c.value) << c.json;
  }
  EXPECT_EQ(format_rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(86'401), "1970-01-02T00:00:01Z");
  // A leap day in a century year that is a leap year, because 2000 divides by 400. The case after
  // it lies before 1970, where the division into days has to round down: -1 is the last second of
  // the day before, not a negative time of day.
  EXPECT_EQ(format_rfc3339(951'782'400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_rfc3339(-1), "1969-12-31T23:59:59Z");

  // The view count is text and the like count a plain number, so both forms are read within one
  // answer. The picture is taken from the default size because no other is offered.
  auto v = read_youtube_video(parse_json_body(R"({"id":"v1","snippet":{"title":")" + std::string(150, 't') +
                                              R"(","thumbnails":{"default":{"url":"https://i/d.jpg"}},
      "publishedAt":"2024-01-02T03:04:05Z"},"contentDetails":{"duration":"PT4M"},
      "statistics":{"viewCount":"1200","likeCount":3}})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title.size(), 150u);  // YouTube keeps the whole title
  EXPECT_EQ(v->thumb_url, "https://i/d.jpg");
  EXPECT_EQ(v->duration, 240);
  EXPECT_EQ(v->numbers.views, 1200u);
  EXPECT_EQ(v->numbers.likes, 3u);
  EXPECT_TRUE(v->url->ends_with("/watch?v=v1"));
  // An id that is not text gives no post at all, since nothing else could serve as its key.
  EXPECT_FALSE(read_youtube_video(parse_json_body(R"({"id":5})")));

  // Both posts start with the same 1200 views, so the two rows of the report show both directions
  // of the comparison: one reports fewer and one more.
  std::vector<FetchedPost> posts(2);
  posts[0].remote_id = "a";
  posts[0].numbers.views = 1200;
  posts[1].remote_id = "b";
  posts[1].numbers.views = 1200;
  // The larger view count stays: 1200 against 1100 is kept, 1200 against 1300 becomes 1300.
  // Reported numbers are brought into range instead of being dropped: -2 shares become 0, 1.9
  // becomes 1, and 1e30 becomes the largest uint64_t. Text where a number belongs leaves the field
  // absent. The rows for zz and for the id 7 match no post.
  join_youtube_report(posts, parse_json_body(R"({"columnHeaders":[{"name":"video"},{"name":"views"},
      {"name":"estimatedMinutesWatched"},{"name":"shares"},{"name":"subscribersGained"}],
      "rows":[["a",1100,12.5,-2,3],["b",1300,"x",1.9,1e30],["zz",5,5,5,5],[7,1,1,1,1]]})"));
  EXPECT_EQ(posts[0].numbers.views, 1200u);
  EXPECT_EQ(posts[0].numbers.watch_minutes, 12.5);
  EXPECT_EQ(posts[0].numbers.shares, 0u);
  EXPECT_EQ(posts[0].numbers.subscribers, 3u);
  EXPECT_EQ(posts[1].numbers.views, 1300u);
  EXPECT_FALSE(posts[1].numbers.watch_minutes);
  EXPECT_EQ(posts[1].numbers.shares, 1u);
  EXPECT_EQ(posts[1].numbers.subscribers, UINT64_MAX);
}

TEST(PostReaders, InstagramAndFacebookNumbers) {
  const auto media = [](const std::string& json) { return read_instagram_media(parse_json_body(json)); };
  // A picture gives no post, and neither does a video whose id is a number instead of text.
  EXPECT_FALSE(media(R"({"id":"1","media_type":"IMAGE"})"));
  EXPECT_FALSE(media(R"({"id":2,"media_type":"VIDEO"})"));
  // The title is the first line of the caption, cut to 120 characters. This caption needs both
  // rules: 200 letters come before the line break, so cutting at the break alone would still leave
  // too many.
  auto reel = media(R"({"id":"3","media_type":"VIDEO","media_product_type":"REELS","like_count":4,
      "caption":")" +
                    std::string(200, 'c') + R"(\nsecond line","timestamp":"2024-01-02T03:04:05+0000"})");
  ASSERT_TRUE(reel);
  EXPECT_EQ(reel->title, std::string(120, 'c'));
  EXPECT_EQ(reel->vertical, true);
  EXPECT_EQ(reel->numbers.likes, 4u);
  EXPECT_FALSE(reel->numbers.comments);
  EXPECT_EQ(media(R"({"id":"4","media_type":"VIDEO","caption":"one\ntwo"})")->title, "one");
  // A number can sit under values or under total_value. For reach the text "7" under values is no
  // count, so total_value supplies the 7. The likes from the insights replace the 4 read from the
  // media list, and a negative count leaves saves absent.
  apply_instagram_insights(reel->numbers, parse_json_body(R"({"data":[
      {"name":"plays","values":[{"value":50}]},{"name":"likes","total_value":{"value":9}},
      {"name":"saved","values":[{"value":-1}]},{"name":"reach","values":[{"value":"7"}],"total_value":{"value":7}}]})"));
  EXPECT_EQ(reel->numbers.views, 50u);
  EXPECT_EQ(reel->numbers.likes, 9u);
  EXPECT_FALSE(reel->numbers.saves);
  EXPECT_EQ(reel->numbers.reach, 7u);

  struct Case {
    std::string name;
    std::string data;
    PostNumbers expected;
  };
  // The value goes in as raw JSON, so the same helper can build a metric holding a plain number
  // and one holding an object of counts by kind.
  const auto one = [](const std::string& name, const std::string& value) {
    return R"({"name":")" + name + R"(","values":[{"value":)" + value + "}]}";
  };
  // Watch time arrives in milliseconds: 90,000 / 60,000 is 1.5 minutes. Reactions are summed
  // without the negative one: 3 + 2 + 0 + 1 = 6. For shares the upper-case 1 beats the lower-case
  // 9, but the upper-case comment is text and no count, so the lower-case 3 is used. A metric that
  // names neither shares nor comments leaves both absent instead of 0.
  const std::vector<Case> cases = {
      {"watch time", one("total_video_view_total_time", "90000"), {.watch_minutes = 1.5}},
      {"reactions",
       one("post_video_likes_by_reaction_type", R"({"like":3,"love":2,"wow":0,"haha":1,"x":-4})"),
       {.likes = 6}},
      {"stories",
       one("total_video_stories_by_action_type", R"({"share":4,"COMMENT":2})"),
       {.comments = 2, .shares = 4}},
      {"stories without either", one("total_video_stories_by_action_type", R"({"like":4})"), {}},
      {"upper case wins",
       one("post_video_social_actions", R"({"SHARE":1,"share":9,"COMMENT":"x","comment":3})"),
       {.comments = 3, .shares = 1}},
      {"later views win", one("fb_reels_total_plays", "5") + "," + one("total_video_views", "8"), {.views = 8}},
      {"reach", one("total_video_impressions_unique", "11"), {.reach = 11}},
      {"not a count", one("total_video_views", "-1"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(facebook_video_insights(parse_json_body(R"({"data":[)" + c.data + "]}")), c.expected) << c.name;
  }
  // The result is dereferenced without a check, so the texts passed in must hold an id the reader
  // accepts.
  const auto video = [](const std::string& json) { return *read_facebook_video(parse_json_body(json)); };
  // A title that is present but empty is kept as it is. The description steps in when the title
  // member is missing, and is then cut to 120 characters.
  EXPECT_EQ(video(R"({"id":"1","title":"","description":"d"})").title, "");
  EXPECT_EQ(video(R"({"id":"1","description":")" + std::string(130, 'd') + R"("})").title, std::string(120, 'd'));
  EXPECT_EQ(video(R"({"id":"1","permalink_url":"https://fb/v/1"})").url, "https://fb/v/1");
  // A link that is just a path gets the web address of the service put before it, while a full
  // address is left alone.
  EXPECT_EQ(video(R"({"id":"1","permalink_url":"/page/videos/1"})").url,
            social_services().facebook_web + "/page/videos/1");
}

TEST(PostReaders, LinkedInQueryAndIdsInPaths) {
  std::vector<FetchedPost> shares(1), others(1);
  shares[0].remote_id = "urn:li:share:1";
  others[0].remote_id = "urn:li:ugcPost:2";
  EXPECT_EQ(linkedin_statistics_query("urn:li:organization:5", shares, others),
            "q=organizationalEntity&organizationalEntity=urn%3Ali%3Aorganization%3A5"
            "&shares=List(urn%3Ali%3Ashare%3A1)&ugcPosts=List(urn%3Ali%3AugcPost%3A2)");
  // With no ids of one kind its parameter is left out altogether, instead of being sent as an
  // empty List().
  EXPECT_EQ(linkedin_statistics_query("o", shares, {}),
            "q=organizationalEntity&organizationalEntity=o"
            "&shares=List(urn%3Ali%3Ashare%3A1)");
  // An id from an answer stays one segment of the path, whatever it holds.
  SocialNet net;
  net.origins.facebook_graph = "https://fb/v23.0";
  net.origins.instagram_graph = "https://ig/v23.0";
  // Slash, question mark, equals sign and hash are all encoded, so an odd id can neither add a
  // segment or a query nor cut off the access token that follows.
  EXPECT_EQ(get_facebook_video_insights(net, "t", "../me/accounts?x=1#").url,
            "https://fb/v23.0/..%2Fme%2Faccounts%3Fx%3D1%23/video_insights?access_token=t");
  // Two dots alone hold no character that ordinary encoding would touch, yet between slashes they
  // mean the parent folder. They need their own treatment, or the request would go to another
  // path.
  EXPECT_EQ(get_instagram_insights(net, "t", "..").url.find("/../"), std::string::npos);
  EXPECT_EQ(path_segment("17895695668004550"), "17895695668004550");
}

// --- readings against fake networks --------------------------------------------

class PostReadings : public test::SocialFakesTest {
 protected:
  // Saves the token and the account the way a finished connection leaves them, because the whole
  // refresh works from the saved accounts. The token is "tok-" plus the id, so a test can tell
  // from a request which account it was made for, and can check that no address contains a token.
  Account connect(const std::string& platform, const std::string& id, const std::string& kind = "profile",
                  std::optional<std::string> handle = std::nullopt) {
    Account a;
    a.platform = platform;
    a.remote_id = id;
    a.key = platform + ":" + id;
    a.name = id;
    a.kind = kind;
    a.handle = std::move(handle);
    a.connected_at = 100;
    // The expiry is set a day ahead, so the token does not run out while a test is running.
    const Credential c{"tok-" + id, "refresh-" + id, static_cast<uint64_t>(now_seconds() + 86'400), {}};
    EXPECT_TRUE(save_credential(*net, a.key, c).ok());
    EXPECT_TRUE(change_social_accounts(*net, [&](std::vector<Account>& l) { l.push_back(a); }).ok());
    return a;
  }
  // Answers with the given statuses in turn, the last one for good.
  void sequence(const std::string& path, std::vector<int> statuses, const std::string& body) {
    // The handler outlives this call and may run on several connections at once. It therefore
    // shares the list through a pointer and takes the lock around each use. The list needs at
    // least one status, because front() on an empty vector is undefined.
    auto left = std::make_shared<std::vector<int>>(std::move(statuses));
    auto m = std::make_shared<std::mutex>();
    routes.on(path, [=](const test::FakeRequest&, test::FakeConnection& c) {
      int status = 0;
      {
        std::lock_guard lock(*m);
        status = left->front();
        // The last status is not removed: {503, 200} answers 503 once and 200 from then on.
        if (left->size() > 1) left->erase(left->begin());
      }
      c.answer(status, status == 200 ? body : "{}", "Content-Type: application/json\r\n");
    });
  }
  // Gives back whole targets with their queries, in the order the requests were recorded, so a
  // test can look at the first one to a path.
  std::vector<std::string> targets(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : web.requests()) {
      if (test::path_of(r) == path) out.push_back(r.target);
    }
    return out;
  }

  // The order of these members matters. They are destroyed from the last to the first, so net goes
  // before the folder it uses, and web goes before the routes its handler reads.
  test::Routes routes;
  test::FakeWeb web{[this](const test::FakeRequest& r, test::FakeConnection& c) { routes.serve(r, c); }};
  test::TestHosts hosts{{web.host()}};
  test::TempDir dir;
  std::unique_ptr<SocialNet> net = test::fake_social_net(web, dir);
};

// The reading goes in steps: the channel names its uploads playlist, the playlist names the
// videos, and the videos answer holds titles and counts. The report is then joined on by video id.
const std::string kChannel = R"({"items":[{"contentDetails":{"relatedPlaylists":{"uploads":"UU1"}}}]})";
// The middle item has no videoId and has to be skipped without ending the list.
const std::string kPlaylist =
    R"({"items":[{"contentDetails":{"videoId":"v1"}},{"contentDetails":{}},{"contentDetails":{"videoId":"v2"}}]})";
const std::string kVideos = R"({"items":[
    {"id":"v1","snippet":{"title":"One","thumbnails":{"medium":{"url":"https://i/1.jpg"}}},
     "statistics":{"viewCount":"1200","likeCount":"5","commentCount":"1"}},
    {"id":"v2","snippet":{"title":"Two"},"statistics":{"viewCount":"10"}}]})";
// The views are chosen against kVideos: v1 is reported lower, 1100 against 1200, and v2 higher, 30
// against 10, so a joined report changes the views of v2 alone.
const std::string kReport = R"({"columnHeaders":[{"name":"video"},{"name":"views"},
    {"name":"estimatedMinutesWatched"},{"name":"shares"},{"name":"subscribersGained"}],
    "rows":[["v1",1100,12.5,2,1],["v2",30,1,0,0]]})";

TEST_F(PostReadings, YouTube) {
  struct Case {
    std::string name;
    std::vector<int> channel;
    int report;
    std::string report_body = kReport;
    std::optional<ErrorKind> failure;
    std::optional<std::string> note;
  };
  // The report is an extra: refused or unreadable, it costs a note and the posts still come back.
  // A 401 there does end the reading, because the grant itself is gone. The last two cases fix the
  // number of repeats for a 503: five failures are survived, the sixth is final.
  const std::vector<Case> cases = {
      {"report joined", {200}, 200, kReport, std::nullopt, std::nullopt},
      {"report refused", {200}, 403, "{}", std::nullopt, kYouTubeNote},
      {"report not JSON", {200}, 200, "<html>", std::nullopt, kYouTubeNote},
      {"grant gone on the report", {200}, 401, "{}", ErrorKind::Reconnect, std::nullopt},
      {"503 five times then 200", {503, 503, 503, 503, 503, 200}, 200, kReport, std::nullopt, std::nullopt},
      {"503 six times", {503, 503, 503, 503, 503, 503}, 200, kReport, ErrorKind::Platform, std::nullopt},
  };
  const Account a = connect("youtube", "UC1", "channel");
  for (const auto& c : cases) {
    // The routes are set again for every case, so the count of failures starts from the beginning
    // and nothing is left over from the case before.
    sequence("/youtube/v3/channels", c.channel, kChannel);
    routes.json("/youtube/v3/playlistItems", 200, kPlaylist);
    routes.json("/youtube/v3/videos", 200, kVideos);
    sequence("/v2/reports", {c.report}, c.report_body);
    auto r = refresh_social_posts(*net, a, {});
    if (c.failure) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, *c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value().note, c.note) << c.name;
    ASSERT_EQ(r.value().posts.size(), 2u) << c.name;
    const auto& n = r.value().posts[0].numbers;
    EXPECT_EQ(n.views, 1200u) << c.name;
    EXPECT_EQ(n.likes, 5u) << c.name;
    // Without the report there are no watch minutes, and v2 keeps the 10 views of the video
    // answer. With it they are 12.5 minutes and 30 views.
    EXPECT_EQ(n.watch_minutes, c.note ? std::nullopt : std::optional<double>(12.5)) << c.name;
    EXPECT_EQ(r.value().posts[1].numbers.views, c.note ? 10u : 30u) << c.name;
  }
  const auto videos = targets("/youtube/v3/videos");
  ASSERT_FALSE(videos.empty());
  // Both ids travel in one request, and the playlist item without an id leaves no empty place
  // between them.
  EXPECT_EQ(videos[0], "/youtube/v3/videos?part=snippet%2Cstatistics%2CcontentDetails&id=v1%2Cv2&maxResults=50");
  const auto reports = targets("/v2/reports");
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("&filters=video%3D%3Dv1%2Cv2&maxResults=200"), std::string::npos);
  // The first ten characters of the RFC 3339 time are the date, so the report has to end with the
  // current day in UTC.
  EXPECT_NE(reports[0].find("&endDate=" + format_rfc3339(now_seconds()).substr(0, 10)), std::string::npos);
  // The token never travels in an address here.
  for (const auto& r : web.requests()) EXPECT_EQ(r.target.find("tok-"), std::string::npos) << r.target;
}

TEST_F(PostReadings, TikTokAndInstagram) {
  const Account tt = connect("tiktok", "me");
  routes.json("/v2/video/list/", 200,
              R"({"data":{"videos":[{"id":1,"title":"A","view_count":4}]},"error":{"code":"ok"}})");
  // The id comes as the number 1 and is turned into the text "1". The Instagram and YouTube
  // readers drop such an entry, so this rule is TikTok's own.
  auto r = refresh_social_posts(*net, tt, {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().posts.size(), 1u);
  EXPECT_EQ(r.value().posts[0].remote_id, "1");
  EXPECT_EQ(web.requests().back().body, R"({"max_count":20})");
  // TikTok can report a failure inside an answer with status 200. The error code in the body has
  // to be looked at, or a lost grant would pass for an account without videos.
  routes.json("/v2/video/list/", 200, R"({"error":{"code":"access_token_invalid"}})");
  r = refresh_social_posts(*net, tt, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Reconnect);

  const Account ig = connect("instagram", "17841");
  // r1, r2 and r3 show that either the media type VIDEO or the product type REELS is enough to
  // count as a video. p1 has neither and is left out before any insights are asked for.
  routes.json("/v23.0/17841/media", 200, R"({"data":[
      {"id":"p1","media_type":"IMAGE"},
      {"id":"r1","media_type":"VIDEO","media_product_type":"REELS","like_count":1,"comments_count":2},
      {"id":"r2","media_type":"VIDEO","like_count":3},
      {"id":"r3","media_product_type":"REELS"}]})");
  struct Case {
    std::string name;
    std::vector<int> insights;  // per reel, in order
    std::string insights_body;
    std::optional<ErrorKind> failure;
    std::optional<std::string> note;
  };
  // One refused reel costs a note and the other reels are still read. A lost grant on the third
  // one fails the whole reading, although the first two had answered.
  const std::vector<Case> cases = {
      {"all answered", {200, 200, 200}, R"({"data":[{"name":"plays","values":[{"value":50}]}]})", {}, {}},
      {"one refused", {200, 400, 200}, R"({"data":[{"name":"views","values":[{"value":9}]}]})", {}, kInstagramNote},
      {"grant gone on the third", {200, 200, 190}, "{}", ErrorKind::Reconnect, {}},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < 3; ++i) {
      const int status = c.insights[i];
      // The body is captured by value, together with the status, so the handler stays valid
      // whatever happens to the case table.
      routes.on("/v23.0/r" + std::to_string(i + 1) + "/insights",
                [status, body = c.insights_body](const test::FakeRequest&, test::FakeConnection& conn) {
                  // 190 is not an HTTP status but a marker in this table. It is sent as a 400 with
                  // the error code 190 in the body, which differs from the plain 400 of the
                  // refused reel by that code alone.
                  if (status == 190) {
                    conn.answer(400, R"({"error":{"code":190,"message":"expired"}})");
                  } else {
                    conn.answer(status, status == 200 ? body : R"({"error":{"message":"not professional"}})");
                  }
                });
    }
    auto got = refresh_social_posts(*net, ig, {});
    if (c.failure) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().kind, *c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got.value().note, c.note) << c.name;
    ASSERT_EQ(got.value().posts.size(), 3u) << c.name;
    EXPECT_EQ(got.value().posts[0].numbers.comments, 2u) << c.name;
    if (c.note) {
      // The refused reel keeps the numbers that came with the media list, here its 3 likes, and
      // gains none from the insights.
      EXPECT_EQ(got.value().posts[1].numbers, (PostNumbers{.likes = 3})) << c.name;
    }
  }
  EXPECT_EQ(targets("/v23.0/p1/insights").size(), 0u);  // a picture costs no request
}

TEST_F(PostReadings, FacebookOneVideoRefused) {
  const Account fb = connect("facebook", "page1", "page");
  std::string list = R"({"data":[)";
  // The list and the insight routes are built together, so video f1 reports 1 view, f2 reports 2
  // and so on, while f3 is refused with a 403.
  for (int i = 1; i <= 5; ++i) {
    list += std::string(i > 1 ? "," : "") + R"({"id":"f)" + std::to_string(i) + R"(","title":"V"})";
    routes.json("/v23.0/f" + std::to_string(i) + "/video_insights", i == 3 ? 403 : 200,
                R"({"data":[{"name":"total_video_views","values":[{"value":)" + std::to_string(i) + "}]}]}");
  }
  // The sixth entry has a number as its id and is dropped, which is why five posts are expected
  // below.
  routes.json("/v23.0/page1/videos", 200, list + R"(,{"id":6}]})");
  auto r = refresh_social_posts(*net, fb, {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().posts.size(), 5u);
  EXPECT_EQ(r.value().note, kFacebookNote);
  EXPECT_EQ(r.value().posts[0].numbers.views, 1u);
  // The refused video stays in the result without numbers. The merge then leaves its history as it
  // was instead of losing the post.
  EXPECT_FALSE(r.value().posts[2].numbers.any());
  // A failure of the list itself leaves nothing to show, so the whole reading fails, and the
  // message quotes the text from the answer's body.
  routes.json("/v23.0/page1/videos", 500, R"({"error":{"message":"down"}})");
  r = refresh_social_posts(*net, fb, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(user_message(r.error()), "Facebook said: down.");
}

TEST_F(PostReadings, X) {
  const Account x = connect("x", "42", "profile", "@maker");
  // t1 counts because its media key leads to a video in includes. t2 has no media and is in the
  // result just because the caller names it as known.
  const std::string tweets = R"({"data":[{"id":"t1","text":"v","attachments":{"media_keys":["m"]}},
      {"id":"t2","text":"known"}],"includes":{"media":[{"media_key":"m","type":"video"}]}})";
  // 150 ids are more than one lookup carries, so the limit can be seen in the address of the first
  // one.
  std::vector<std::string> known;
  for (int i = 0; i < 150; ++i) known.push_back("k" + std::to_string(i));
  struct Case {
    std::string name;
    int timeline;
    int lookup;
    std::vector<std::string> known;
    size_t posts;
    std::optional<std::string> note;
    std::optional<ErrorKind> failure;
  };
  // A refused timeline falls back to looking up the known posts. That lookup answers with an empty
  // list here, so there are no posts but also no note. The note appears when there is nothing to
  // look up or the lookup is refused too. A 401 therefore weighs differently by place: on the
  // timeline it ends the reading, on the lookup it leads to the note.
  const std::vector<Case> cases = {
      {"timeline", 200, 200, {"t2"}, 2, {}, {}},
      {"refused, known looked up", 403, 200, known, 0, {}, {}},
      {"refused, no known", 403, 200, {}, 0, kXNote, {}},
      {"refused, lookup refused", 403, 401, known, 0, kXNote, {}},
      {"grant gone", 401, 200, known, 0, {}, ErrorKind::Reconnect},
  };
  for (const auto& c : cases) {
    routes.json("/2/users/42/tweets", c.timeline, c.timeline == 200 ? tweets : "{}");
    routes.json("/2/tweets", c.lookup, c.lookup == 200 ? R"({"data":[]})" : "{}");
    auto r = refresh_social_posts(*net, x, c.known);
    if (c.failure) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, *c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value().posts.size(), c.posts) << c.name;
    EXPECT_EQ(r.value().note, c.note) << c.name;
  }
  const auto lookups = targets("/2/tweets");
  ASSERT_FALSE(lookups.empty());
  // The first lookup runs from k0 to k99, one hundred ids. The ampersand after k99 shows that it
  // is the last of them.
  EXPECT_NE(lookups[0].find("ids=k0%2Ck1%2C"), std::string::npos);
  EXPECT_NE(lookups[0].find("%2Ck99&"), std::string::npos);
  EXPECT_EQ(lookups[0].find("k100"), std::string::npos);
}

TEST_F(PostReadings, LinkedIn) {
  const Account page = connect("linkedin", "urn:li:organization:5", "organisation");
  routes.json("/rest/posts", 200, R"({"elements":[
      {"id":"urn:li:share:1","content":{"media":{"id":"urn:li:video:9","title":"Clip"}}},
      {"id":"urn:li:share:2","content":{"media":{"id":"urn:li:image:3"}}}]})");
  routes.json("/rest/organizationalEntityShareStatistics", 200,
              R"({"elements":[{"share":"urn:li:share:1","totalShareStatistics":{"impressionCount":7}}]})");
  // share:2 holds an image and is left out, because the caller does not name it as known. Further
  // down it is passed as known and the same list gives two posts.
  auto r = refresh_social_posts(*net, page, {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().posts.size(), 1u);
  EXPECT_EQ(r.value().posts[0].numbers.views, 7u);
  EXPECT_FALSE(r.value().note);
  // Without the statistics the posts are still returned, with the note for pages instead of a
  // failure.
  routes.json("/rest/organizationalEntityShareStatistics", 403, "{}");
  r = refresh_social_posts(*net, page, {"urn:li:share:2"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().posts.size(), 2u);
  EXPECT_EQ(r.value().note, kLinkedInPageNote);

  // The default kind, "profile", sends this account down the other path: a member's posts are not
  // listed but asked for one at a time, from the ids the caller knows.
  const Account member = connect("linkedin", "urn:li:person:7");
  // The id is encoded as one segment, with its colons as %3A, so the route has to be registered in
  // the same form to match.
  const std::string first = "/rest/socialActions/" + percent_encode_text("urn:li:share:10");
  const std::string second = "/rest/socialActions/" + percent_encode_text("urn:li:share:11");
  // A 404 stands for a post that is no longer there. It is skipped without a note or a failure,
  // and the next one is still read.
  routes.json(first, 404, "{}");
  routes.json(second, 200, R"({"likesSummary":{"totalLikes":3},"commentsSummary":{"aggregatedTotalComments":1}})");
  r = refresh_social_posts(*net, member, {"urn:li:share:10", "urn:li:share:11"});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().posts.size(), 1u);
  EXPECT_EQ(r.value().posts[0].numbers, (PostNumbers{.likes = 3, .comments = 1}));
  EXPECT_FALSE(r.value().note);
  // With no known ids there is nothing to ask for, and the note is all the reading can give.
  r = refresh_social_posts(*net, member, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().note, kLinkedInMemberNote);
  // Unlike the 404, a 401 on one post ends the whole reading, even though the other post would
  // have answered.
  routes.json(first, 401, "{}");
  r = refresh_social_posts(*net, member, {"urn:li:share:10", "urn:li:share:11"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Reconnect);
}

TEST(PostRefreshIds, LinkedInMembersAskForTheLatestFifty) {
  PostCache cache;
  Account member;
  member.key = "linkedin:m";
  member.platform = "linkedin";
  member.kind = "profile";
  for (int i = 0; i < 80; ++i) {
    Post p;
    // The even numbers belong to the member, so 40 of these 80 posts are its own.
    p.account = i % 2 == 0 ? "linkedin:m" : "linkedin:other";
    p.remote_id = "p" + std::to_string(i);
    // Older posts first, except that p0 is the newest of all.
    p.published_at = i == 0 ? 10'000 : i;
    cache.posts.push_back(p);
  }
  const auto ids = known_post_ids(cache, member);
  EXPECT_EQ(ids.size(), 40u);  // under the bound: every own post, in cache order
  // 120 more posts of the member bring its own to 160, well over the bound.
  for (int i = 80; i < 200; ++i) {
    Post p;
    p.account = "linkedin:m";
    p.remote_id = "p" + std::to_string(i);
    p.published_at = i;
    cache.posts.push_back(p);
  }
  // The fifty newest are p0, with the time 10,000, and p151 to p199, which are 49 posts. They come
  // back in cache order, not newest first, so p0 is at the front because it was stored first, and
  // p199 is at the end.
  const auto latest = known_post_ids(cache, member);
  ASSERT_EQ(latest.size(), kLinkedInMemberPosts);
  EXPECT_EQ(latest.front(), "p0");
  EXPECT_EQ(latest[1], "p151");
  EXPECT_EQ(latest.back(), "p199");
  // The bound applies to members. A page gets all 160 of its posts.
  member.kind = "organisation";
  EXPECT_EQ(known_post_ids(cache, member).size(), 160u);
}

// --- the whole refresh -----------------------------------------------------------

TEST_F(PostReadings, RefreshNotesMergesAndThumbnails) {
  const Account tt = connect("tiktok", "me");
  const Account gone = connect("x", "9");
  // X's grant is gone: its note, and the TikTok account is still read.
  routes.json("/2/users/9/tweets", 401, "{}");
  // The content starts the way a JPEG file does and the answer names the same type, so the two
  // agree about what the picture is.
  const std::string picture = "\xFF\xD8\xFF" + std::string(100, 'j');
  routes.on("/cover.jpg", [&](const test::FakeRequest&, test::FakeConnection& c) {
    c.answer(200, picture, "Content-Type: image/jpeg\r\n");
  });
  routes.json("/v2/video/list/", 200,
              R"({"data":{"videos":[{"id":"a","view_count":4,"cover_image_url":")" + web.url("/cover.jpg") +
                  R"("},{"id":"b","view_count":1,"cover_image_url":")" + web.url("/cover.jpg") + R"("}]}})");
  // An old note is put in place first, so the test can see a successful reading take it away.
  change_posts_cache(*net, [](PostCache& c) { c.notes["tiktok:me"] = "old note"; });
  auto cache = refresh_posts(*net, std::nullopt, nullptr);
  ASSERT_TRUE(cache.ok());
  const auto& c = cache.value();
  ASSERT_EQ(c.posts.size(), 2u);
  EXPECT_FALSE(c.notes.contains("tiktok:me"));
  EXPECT_EQ(c.notes.at("x:9"), "Connect your X account again.");
  EXPECT_TRUE(c.refreshed.contains("tiktok:me"));
  // A failed reading leaves the stamp alone. For an account that has not been read yet, that means
  // it has none at all.
  EXPECT_FALSE(c.refreshed.contains("x:9"));
  // One picture for both posts, stored once.
  ASSERT_TRUE(c.posts[0].thumb);
  // The two posts name the same cover address, so they share one stored file, and the address is
  // asked for once.
  EXPECT_EQ(c.posts[0].thumb, c.posts[1].thumb);
  EXPECT_EQ(test::read_text(*c.posts[0].thumb), picture);
  EXPECT_EQ(routes.count("/cover.jpg"), 1);
  // A stored picture whose file is gone is fetched again.
  fs::remove(*c.posts[0].thumb);
  ASSERT_TRUE(refresh_posts(*net, std::string("tiktok:me"), nullptr).ok());
  EXPECT_EQ(routes.count("/cover.jpg"), 2);
  EXPECT_TRUE(fs::exists(*load_posts_cache(*net).posts[0].thumb));
  (void)gone;
  // A key of no account reads nothing and still answers the cache.
  const int before = routes.count("/v2/video/list/");
  EXPECT_EQ(refresh_posts(*net, std::string("youtube:none"), nullptr).value().posts.size(), 2u);
  EXPECT_EQ(routes.count("/v2/video/list/"), before);
}

TEST_F(PostReadings, ClosingTheCallStopsWithinOneRequest) {
  const Account first = connect("tiktok", "first");
  const Account second = connect("tiktok", "second");
  (void)first;
  (void)second;
  std::promise<void> asked;
  std::atomic<int> lists{0};
  // The accounts are read one after the other in the order they were connected, so the first
  // request is for "first" and gets its answer, and the second is the one left hanging.
  routes.on("/v2/video/list/", [&](const test::FakeRequest&, test::FakeConnection& c) {
    if (++lists == 1) {
      c.answer(200, R"({"data":{"videos":[{"id":"a","view_count":1}]}})");
      return;
    }
    asked.set_value();
    c.wait_closed(20'000);  // never answers while the client stays
  });
  CancelSignal gone;
  // The refresh runs on a thread of its own, because this one has to wait until the second request
  // hangs and then cancel it.
  auto refresh = std::async(std::launch::async, [&] { return social_refresh(*net, std::nullopt, gone); });
  asked.get_future().wait();
  gone.cancel();
  // Ten seconds are less than the twenty the fake server holds the connection. A refresh that
  // waited for the server instead of the signal would still be running here.
  ASSERT_EQ(refresh.wait_for(10s), std::future_status::ready);
  const auto answer = refresh.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(lists.load(), 2);
  // The first account's reading is saved; the second is left as it was.
  SocialNet restarted;
  restarted.social_dir = net->social_dir;
  const auto cache = load_posts_cache(restarted);
  EXPECT_EQ(cache.posts.size(), 1u);
  EXPECT_TRUE(cache.refreshed.contains("tiktok:first"));
  EXPECT_FALSE(cache.refreshed.contains("tiktok:second"));
  // The record of the running refresh has to be cleared after a cancelled one too, or a later
  // caller would join something that has already ended.
  EXPECT_FALSE(net->posts_refresh);
}

TEST_F(PostReadings, ASecondCallerJoinsTheRunningRefresh) {
  connect("tiktok", "me");
  std::promise<void> asked;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> lists{0};
  routes.on("/v2/video/list/", [&](const test::FakeRequest&, test::FakeConnection& c) {
    // Holding the first request keeps the refresh running for as long as the test needs to get the
    // other callers in. Without that it could be over before they start.
    if (++lists == 1) {
      asked.set_value();
      released.wait();
    }
    c.answer(200, R"({"data":{"videos":[{"id":"a","view_count":1}]}})");
  });
  CancelSignal one, two, three;
  auto first = std::async(std::launch::async, [&] { return social_refresh(*net, std::nullopt, one); });
  // Waiting for the first request makes sure that the first caller is the one running the refresh
  // before the others are started.
  asked.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return social_refresh(*net, std::nullopt, two); });
  // A third caller that leaves early answers at once and stops nothing.
  auto third = std::async(std::launch::async, [&] { return social_refresh(*net, std::nullopt, three); });
  // Cancelling before all three are counted could hit a caller that has not joined yet. The
  // counter is read under the same lock that guards the record, and the record is there because
  // the held request keeps the refresh alive.
  while (true) {
    {
      std::lock_guard lock(net->posts_refresh_lock);
      if (net->posts_refresh->callers == 3) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  three.cancel();
  // The server is still held at this point, so the third caller can have its answer only by
  // leaving, not by waiting for the refresh to end.
  EXPECT_EQ(third.get().error().kind, ErrorKind::Cancelled);
  // The first caller goes too: the refresh goes on for the second.
  one.cancel();
  release.set_value();
  const auto a = first.get();
  const auto b = second.get();
  // Even the first caller gets the full answer although its signal has fired, because the reading
  // went on to its end for the second. One list request has served all three calls.
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(dump_json(a.value()), dump_json(b.value()));
  EXPECT_EQ(lists.load(), 1);
  EXPECT_EQ(b.value()["posts"].size(), 1u);
}

TEST_F(PostReadings, ARefreshOfEveryAccountReadsTheOnesARunningRefreshLeavesOut) {
  connect("tiktok", "a");
  connect("tiktok", "b");
  std::promise<void> asked;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler can run for several connections at once, so the list of tokens needs a lock of its
  // own.
  std::mutex lock;
  std::vector<std::string> tokens;
  routes.on("/v2/video/list/", [&](const test::FakeRequest& r, test::FakeConnection& c) {
    // The answers differ by account, and the token in the request's head is what tells the two
    // apart: "tok-a" belongs to the account a, anything else to b.
    const std::string token = r.head.find("tok-a") != std::string::npos ? "a" : "b";
    size_t n = 0;
    {
      std::lock_guard guard(lock);
      tokens.push_back(token);
      n = tokens.size();
    }
    if (n == 1) {
      asked.set_value();
      released.wait();
    }
    c.answer(200, R"({"data":{"videos":[{"id":")" + token + R"(","view_count":1}]}})");
  });
  CancelSignal one, every;
  // This refresh covers one account. The caller that joins it below asks for all of them, so the
  // running refresh alone cannot satisfy it.
  auto first = std::async(std::launch::async, [&] { return social_refresh(*net, std::string("tiktok:a"), one); });
  asked.get_future().wait();
  auto all = std::async(std::launch::async, [&] { return social_refresh(*net, std::nullopt, every); });
  // The held request is let go once both callers are counted. Otherwise the second could arrive
  // after the end and simply start a refresh of its own, which would read the account a twice.
  while (true) {
    {
      std::lock_guard guard(net->posts_refresh_lock);
      if (net->posts_refresh->callers == 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  release.set_value();
  ASSERT_TRUE(first.get().ok());
  // After both calls have returned, no handler is at work any more, so the list of tokens can be
  // read without the lock.
  const auto answer = all.get();
  ASSERT_TRUE(answer.ok());
  // Each account read once; the second caller's answer holds both.
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(answer.value()["posts"].size(), 2u);
  EXPECT_TRUE(answer.value()["refreshed"].contains("tiktok:a"));
  EXPECT_TRUE(answer.value()["refreshed"].contains("tiktok:b"));
}

TEST_F(PostReadings, RefreshRacingRecordedUploadsLosesNothing) {
  const Account tt = connect("tiktok", "me");
  std::string videos = R"({"data":{"videos":[)";
  for (int i = 0; i < 25; ++i)
    videos += std::string(i ? "," : "") + R"({"id":"v)" + std::to_string(i) + R"(","view_count":1})";
  // These 25 posts have ids of their own, v0 to v24, so they cannot fall together with the
  // uploads, which are named up0 to up39.
  routes.json("/v2/video/list/", 200, videos + "]}}");
  std::atomic<bool> done{false};
  // The upload runner records each finished post as one change of the cache.
  std::thread uploads([&] {
    for (int i = 0; i < 40; ++i) {
      change_posts_cache(*net, [&](PostCache& c) {
        FetchedPost f;
        f.remote_id = "up" + std::to_string(i);
        merge_post_numbers(c, tt, {f}, now_seconds());
        // The new post is the last one because its id is not in the cache yet and the merge adds
        // it at the end. That holds only inside the same change: between two changes a refresh
        // could add posts of its own behind it.
        c.posts.back().from_fennlow = true;
      });
    }
    done = true;
  });
  int refreshes = 0;
  // The second condition makes sure that at least one refresh runs, even when the uploads are
  // finished before the loop begins.
  while (!done || refreshes == 0) {
    ASSERT_TRUE(refresh_posts(*net, std::nullopt, nullptr).ok());
    ++refreshes;
  }
  uploads.join();
  SocialNet restarted;
  restarted.social_dir = net->social_dir;
  const auto cache = load_posts_cache(restarted);
  // 25 posts from the list and 40 recorded ones make 65. A smaller number would mean that one side
  // had saved over the other's work.
  EXPECT_EQ(cache.posts.size(), 65u);
  int recorded = 0;
  // The mark is counted apart from the posts, because a refresh that wrote back an older copy of a
  // post could keep the post and still lose its mark.
  for (const auto& p : cache.posts) recorded += p.from_fennlow ? 1 : 0;
  EXPECT_EQ(recorded, 40);
  for (const auto& p : cache.posts) {
    if (!p.from_fennlow) {
      // However many refreshes ran, they lie within the same hour, so each one replaced the
      // snapshot of the one before.
      EXPECT_EQ(p.history.size(), 1u) << p.key;
    }
  }
}

}  // namespace
}  // namespace fennlow::social
