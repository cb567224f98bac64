// The posts cache: the file's reading rules, its writing order, the memory
// copy, damaged files kept aside, concurrent changes, and the merge of
// readings into the history.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "social/posts/posts_cache.h"
#include "tests/test_support.h"

namespace fennlow::social {
namespace {

namespace fs = std::filesystem;

// One valid post in the file's own spelling. The reading cases below are made by swapping a
// fragment of it, so the fragments they name have to stay in this text character for character.
const std::string kPost =
    R"({"key":"youtube:a","platform":"youtube","account":"youtube:ch","remoteId":"a","title":"T",)"
    R"("publishedAt":5,"fromFennlow":false,"history":[{"at":1,"views":3}]})";

// Wraps a post in a whole cache with all three members present, so that when a case swaps a
// fragment of the post, the post is the one thing that can make the reader refuse the text.
std::string cache_with(const std::string& post) {
  return R"({"posts":[)" + post + R"(],"refreshed":{"youtube:ch":7},"notes":{"youtube:ch":"n"}})";
}

// Swaps the first occurrence of a fragment. A fragment that is not there is reported by its text
// first, and then replace throws std::out_of_range for npos, so a case cannot quietly run on the
// unchanged post.
std::string post_with(const std::string& from, const std::string& to) {
  std::string p = kPost;
  const auto at = p.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return p.replace(at, from.size(), to);
}

TEST(PostsCacheFile, ReadingRules) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  // Whole numbers and fractions are not interchangeable: publishedAt 5.0 is refused, while
  // duration 12 passes where a fraction is allowed. The large refreshed stamp,
  // 9223372036854775808, is 2^63, one above what int64_t holds. Null counts as absent for views
  // and url, so both pass, while a missing history, publishedAt or at makes the whole text
  // unreadable.
  const std::vector<Case> cases = {
      {"whole", cache_with(kPost), true},
      {"empty", R"({"posts":[],"refreshed":{},"notes":{}})", true},
      {"trailing whitespace",
       R"({"posts":[],"refreshed":{},"notes":{}} )"
       "\n\t\r\n",
       true},
      {"trailing text", R"({"posts":[],"refreshed":{},"notes":{}}x)", false},
      {"cut short", cache_with(kPost).substr(0, 60), false},
      {"only posts", R"({"posts":[]})", false},
      {"member twice", R"({"posts":[],"refreshed":{},"notes":{},"notes":{}})", false},
      {"member twice in a post", cache_with(post_with(R"("title":"T")", R"("title":"T","title":"U")")), false},
      {"refreshed float", R"({"posts":[],"refreshed":{"a":1.5},"notes":{}})", false},
      {"refreshed too large", R"({"posts":[],"refreshed":{"a":9223372036854775808},"notes":{}})", false},
      {"refreshed negative", R"({"posts":[],"refreshed":{"a":-4},"notes":{}})", true},
      {"note not text", R"({"posts":[],"refreshed":{},"notes":{"a":1}})", false},
      {"no history", cache_with(post_with(R"(,"history":[{"at":1,"views":3}])", "")), false},
      {"platform wrong case", cache_with(post_with(R"("platform":"youtube")", R"("platform":"YouTube")")), false},
      {"negative views", cache_with(post_with(R"("views":3)", R"("views":-3)")), false},
      {"float views", cache_with(post_with(R"("views":3)", R"("views":1.5)")), false},
      {"null views", cache_with(post_with(R"("views":3)", R"("views":null)")), true},
      {"float watch minutes", cache_with(post_with(R"("views":3)", R"("watchMinutes":1.5)")), true},
      {"snapshot as array", cache_with(post_with(R"({"at":1,"views":3})", "[1,3]")), false},
      {"snapshot without at", cache_with(post_with(R"({"at":1,"views":3})", R"({"views":3})")), false},
      {"published float", cache_with(post_with(R"("publishedAt":5)", R"("publishedAt":5.0)")), false},
      {"no publishedAt", cache_with(post_with(R"("publishedAt":5,)", "")), false},
      {"url null", cache_with(post_with(R"("title":"T")", R"("title":"T","url":null)")), true},
      {"url number", cache_with(post_with(R"("title":"T")", R"("title":"T","url":3)")), false},
      {"no fromFennlow", cache_with(post_with(R"("fromFennlow":false,)", "")), true},
      {"fromFennlow text", cache_with(post_with(R"("fromFennlow":false)", R"("fromFennlow":"no")")), false},
      {"vertical text", cache_with(post_with(R"("title":"T")", R"("title":"T","vertical":"yes")")), false},
      {"duration integer", cache_with(post_with(R"("title":"T")", R"("title":"T","duration":12)")), true},
      {"other member", cache_with(post_with(R"("title":"T")", R"("title":"T","colour":"red")")), true},
      {"byte order mark", "\xEF\xBB\xBF" + cache_with(kPost), false},
      {"not an object", "[]", false},
  };
  // The name goes with the check because the loop runs on after a failure, and the line number
  // alone would not tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(parse_posts_cache(c.text).has_value(), c.accepted) << c.name;
}

TEST(PostsCacheFile, WritesMembersInOrderAndLeavesAbsentOnesOut) {
  // Members come in any order, unknown ones and nulls are dropped.
  const std::string text =
      R"({"notes":{},"refreshed":{"x:1":9},"posts":[{"history":[{"likes":0,"at":2,"colour":1,"watchMinutes":2.5}],)"
      R"("fromFennlow":true,"title":"","remoteId":"9","account":"x:1","platform":"x","key":"x:9","url":null,)"
      R"("vertical":true,"publishedAt":0,"thumbUrl":"https://p/t.jpg","duration":3.5}]})";
  auto cache = parse_posts_cache(text);
  ASSERT_TRUE(cache);
  // Empty and zero are values, not absence: the title "", publishedAt 0 and likes 0 are all
  // written out, while the url that came in as null is left out. The members come back in the
  // writer's order although the input held them nearly reversed.
  EXPECT_EQ(serialize_posts_cache(*cache),
            R"({"posts":[{"key":"x:9","platform":"x","account":"x:1","remoteId":"9","title":"",)"
            R"("thumbUrl":"https://p/t.jpg","publishedAt":0,"duration":3.5,"vertical":true,"fromFennlow":true,)"
            R"("history":[{"at":2,"likes":0,"watchMinutes":2.5}]}],"refreshed":{"x:1":9},"notes":{}})");
  // A number that is not finite is written as null, and reads back as absent.
  cache->posts[0].history[0].numbers.watch_minutes = std::nan("");
  cache->posts[0].duration = INFINITY;
  const std::string written = serialize_posts_cache(*cache);
  EXPECT_NE(written.find(R"("duration":null)"), std::string::npos);
  EXPECT_NE(written.find(R"("watchMinutes":null)"), std::string::npos);
  // The reader has to accept these nulls. If it refused them, one number that is not finite would
  // turn the whole saved file into a damaged one, and all its posts would be gone at the next
  // start.
  auto again = parse_posts_cache(written);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->posts[0].duration);
  EXPECT_FALSE(again->posts[0].history[0].numbers.watch_minutes);
}

// The memory copy of the cache belongs to the SocialNet, so a second SocialNet over the same
// folder stands for a restart of the program and reads the file afresh. Several tests below use
// that to see what really reached the disk.
class PostsCacheState : public ::testing::Test {
 protected:
  fs::path file() const { return net_.social_dir / "posts.json"; }
  // Looks for the start of the name alone, because the part after the dash is chosen when the file
  // is put aside. With the error code, a folder that cannot be opened gives an empty list instead
  // of an exception.
  std::vector<fs::path> damaged_copies() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(net_.social_dir, ec)) {
      if (e.path().filename().string().starts_with("posts.damaged-")) out.push_back(e.path());
    }
    return out;
  }
  // The folder has to exist before a test starts, since most of them write posts.json into it
  // before their first call to the cache.
  void SetUp() override {
    net_.social_dir = dir_ / "social";
    fs::create_directories(net_.social_dir);
  }
  test::TempDir dir_;
  SocialNet net_;
};

TEST_F(PostsCacheState, MissingFileIsTheEmptyCache) {
  EXPECT_EQ(dump_json(posts_cache_json(load_posts_cache(net_))), R"({"posts":[],"refreshed":{},"notes":{}})");
  // Loading must not create the file: an empty cache in memory is no reason to write one.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PostsCacheState, DamagedFileIsKeptAsideAndTheCacheStartsEmpty) {
  // This text is well-formed JSON with one platform in the wrong case. Damaged therefore means
  // whatever parse_posts_cache refuses, not just text that is cut or garbled.
  const std::string damaged = cache_with(post_with(R"("platform":"youtube")", R"("platform":"YouTube")"));
  test::write_text(file(), damaged);
  EXPECT_TRUE(load_posts_cache(net_).posts.empty());
  // Reading changes nothing on disk.
  EXPECT_EQ(test::read_text(file()), damaged);
  EXPECT_TRUE(damaged_copies().empty());
  // The first change is what moves the damaged file aside. It starts from the empty cache, so the
  // new file holds the one note and nothing from the old text, which survives byte for byte in the
  // copy.
  change_posts_cache(net_, [](PostCache& c) { c.notes["a"] = "b"; });
  auto aside = damaged_copies();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_text(aside[0]), damaged);
  EXPECT_EQ(test::read_text(file()), R"({"posts":[],"refreshed":{},"notes":{"a":"b"}})");
  // Only once: the next save replaces the good file.
  change_posts_cache(net_, [](PostCache& c) { c.notes["a"] = "c"; });
  EXPECT_EQ(damaged_copies().size(), 1u);
}

TEST_F(PostsCacheState, ReadOnceThenFromMemory) {
  test::write_text(file(), cache_with(kPost));
  // This first load fills the memory copy. The second one below still counts one post although the
  // file then holds none, which shows that it does not go back to the disk.
  EXPECT_EQ(load_posts_cache(net_).posts.size(), 1u);
  // A change made by anything else during the run is not seen.
  test::write_text(file(), R"({"posts":[],"refreshed":{},"notes":{}})");
  EXPECT_EQ(load_posts_cache(net_).posts.size(), 1u);
}

TEST_F(PostsCacheState, FailedWriteStillChangesTheMemoryCopy) {
  // The load has to come before the folder is taken away. Otherwise the change would start from a
  // cache that could not be read, the posts would be empty anyway, and the check after it would
  // prove nothing.
  test::write_text(file(), cache_with(kPost));
  (void)load_posts_cache(net_);
  // The social folder is not a folder for a moment: the atomic writer fails (also for root).
  const fs::path kept = dir_ / "social-kept";
  fs::rename(net_.social_dir, kept);
  test::write_text(net_.social_dir, "not a folder");
  // The failed save does not undo the change: from here the memory copy holds no posts while the
  // file kept aside still holds one.
  change_posts_cache(net_, [](PostCache& c) { c.posts.clear(); });
  EXPECT_TRUE(load_posts_cache(net_).posts.empty());
  // The plain file has to go first, because a folder cannot be renamed onto a file.
  fs::remove(net_.social_dir);
  fs::rename(kept, net_.social_dir);
  EXPECT_EQ(test::read_text(file()), cache_with(kPost));
  // After a restart the file's content comes back.
  SocialNet restarted;
  restarted.social_dir = net_.social_dir;
  EXPECT_EQ(load_posts_cache(restarted).posts.size(), 1u);
}

// The key is built as platform, colon, remote id, for example "youtube:ch". The merge stamps the
// refreshed map under that key, so the tests look it up in the same form.
Account account_of(const std::string& platform, const std::string& id) {
  Account a;
  a.platform = platform;
  a.remote_id = id;
  a.key = platform + ":" + id;
  return a;
}

// A count left out stays absent, which is not the same as 0: fetched("a") brings no numbers at
// all, while fetched("a", 0) is a reading of zero views.
FetchedPost fetched(const std::string& id, std::optional<uint64_t> views = std::nullopt,
                    std::optional<uint64_t> likes = std::nullopt) {
  FetchedPost f;
  f.remote_id = id;
  f.numbers.views = views;
  f.numbers.likes = likes;
  return f;
}

TEST_F(PostsCacheState, ConcurrentChangesLoseNothing) {
  const Account a = account_of("youtube", "ch");
  const Account b = account_of("tiktok", "me");
  constexpr int kEach = 60;
  auto writer = [&](const Account& account) {
    for (int i = 0; i < kEach; ++i) {
      // Reading, changing and saving have to be one step. If two callers could each work on their
      // own copy, the later save would drop the post the other had just added.
      change_posts_cache(net_, [&](PostCache& c) {
        merge_post_numbers(c, account, {fetched(std::to_string(i), static_cast<uint64_t>(i))}, 1000 + i);
      });
    }
  };
  std::thread one(writer, a);
  std::thread two(writer, b);
  one.join();
  two.join();
  // A fresh SocialNet checks the file rather than the memory copy. Both threads use the ids 0 to
  // 59, but the platform is part of the key, so 120 separate posts with one snapshot each must be
  // there.
  SocialNet restarted;
  restarted.social_dir = net_.social_dir;
  const auto cache = load_posts_cache(restarted);
  EXPECT_EQ(cache.posts.size(), 2u * kEach);
  for (const auto& p : cache.posts) EXPECT_EQ(p.history.size(), 1u) << p.key;
}

TEST(PostsMerge, HourRuleAndNumbers) {
  const Account ch = account_of("youtube", "ch");
  constexpr int64_t kTen = 36'000;
  struct Reading {
    int64_t at;
    FetchedPost post;
  };
  // The readings are merged in order into one empty cache, and history is what must be left after
  // the last of them.
  struct Case {
    std::string name;
    std::vector<Reading> readings;
    std::vector<Snapshot> history;
  };
  // v2 has no likes on purpose. When it replaces v1l1 the whole snapshot goes, so the earlier like
  // must not live on beside the new views.
  PostNumbers v1l1{.views = 1, .likes = 1};
  PostNumbers v2{.views = 2};
  PostNumbers l5{.likes = 5};
  // The gap is counted from the last snapshot: 3599 seconds replace it, 3600 append a new one. A
  // reading from before the last snapshot, such as 28,800 after 36,000, replaces it too, so the
  // times in a history do not run backwards.
  const std::vector<Case> cases = {
      {"half an hour replaces", {{kTen, fetched("a", 1, 1)}, {kTen + 1800, fetched("a", 2)}}, {{kTen + 1800, v2}}},
      {"an hour appends",
       {{kTen, fetched("a", 1, 1)}, {kTen + 3600, fetched("a", 2)}},
       {{kTen, v1l1}, {kTen + 3600, v2}}},
      {"just under an hour replaces",
       {{kTen, fetched("a", 1, 1)}, {kTen + 3599, fetched("a", 2)}},
       {{kTen + 3599, v2}}},
      {"absent number becomes absent",
       {{kTen, fetched("a", 1, 1)}, {kTen + 1200, fetched("a", std::nullopt, 5)}},
       {{kTen + 1200, l5}}},
      {"clock went back replaces", {{kTen, fetched("a", 1, 1)}, {kTen - 7200, fetched("a", 2)}}, {{kTen - 7200, v2}}},
      {"no numbers leave the history", {{kTen, fetched("a", 1, 1)}, {kTen + 7200, fetched("a")}}, {{kTen, v1l1}}},
      {"zero is a number", {{kTen, fetched("a", 0)}}, {{kTen, PostNumbers{.views = 0}}}},
  };
  for (const auto& c : cases) {
    PostCache cache;
    for (const auto& r : c.readings) merge_post_numbers(cache, ch, {r.post}, r.at);
    ASSERT_EQ(cache.posts.size(), 1u) << c.name;
    EXPECT_EQ(cache.posts[0].history, c.history) << c.name;
    // The stamp follows the last reading whatever happened to the history. In the case without
    // numbers it becomes 43,200 while the last snapshot stays at 36,000, and when the clock went
    // back it goes back as well.
    EXPECT_EQ(cache.refreshed.at("youtube:ch"), c.readings.back().at) << c.name;
  }
}

TEST(PostsMerge, DescriptionsKeysAndStamps) {
  const Account ch = account_of("youtube", "ch");
  PostCache cache;
  // An empty list is still a successful reading: no post appears, but the account gets its stamp.
  merge_post_numbers(cache, ch, {}, 50);
  EXPECT_TRUE(cache.posts.empty());
  EXPECT_EQ(cache.refreshed.at("youtube:ch"), 50);

  FetchedPost first = fetched("v1", 10);
  first.title = "First";
  first.url = "https://y/v1";
  first.thumb_url = "https://i/1.jpg";
  merge_post_numbers(cache, ch, {first}, 100);
  ASSERT_EQ(cache.posts.size(), 1u);
  // This reference holds as long as no post is added, since a growing vector may move its
  // elements. The merges up to v2 bring the same post, and p is not used after that.
  Post& p = cache.posts[0];
  EXPECT_EQ(p.key, "youtube:v1");
  EXPECT_EQ(p.platform, Platform::youtube);
  EXPECT_EQ(p.account, "youtube:ch");
  EXPECT_EQ(p.published_at, 0);  // a new post takes 0 as given
  EXPECT_FALSE(p.from_fennlow);
  p.thumb = "/cache/1.jpg";
  p.from_fennlow = true;
  p.published_at = 77;

  // Empty title, no url, same picture, 0 time: everything stays.
  FetchedPost same = fetched("v1");
  same.thumb_url = "https://i/1.jpg";
  // What the reading does bring is taken, even though the rest stays: duration and vertical were
  // absent until now and are filled in by this merge.
  same.duration = 12.5;
  same.vertical = true;
  merge_post_numbers(cache, ch, {same}, 200);
  EXPECT_EQ(p.title, "First");
  EXPECT_EQ(p.url, "https://y/v1");
  EXPECT_EQ(p.thumb, "/cache/1.jpg");
  EXPECT_EQ(p.published_at, 77);
  EXPECT_EQ(p.duration, 12.5);
  EXPECT_EQ(p.vertical, true);
  EXPECT_TRUE(p.from_fennlow);

  // A new picture address drops the stored picture.
  FetchedPost moved = fetched("v1");
  moved.thumb_url = "https://i/2.jpg";
  moved.published_at = 90;
  // A time other than 0 does replace the stored one, so 77 becomes 90 here, while the 0 of the
  // reading before left it alone.
  merge_post_numbers(cache, ch, {moved}, 300);
  EXPECT_EQ(p.thumb_url, "https://i/2.jpg");
  EXPECT_FALSE(p.thumb);
  EXPECT_EQ(p.published_at, 90);

  // Twice in one list: one post, the second's numbers replace the first's.
  merge_post_numbers(cache, ch, {fetched("v2", 1), fetched("v2", 2)}, 5000);
  ASSERT_EQ(cache.posts.size(), 2u);
  ASSERT_EQ(cache.posts[1].history.size(), 1u);
  EXPECT_EQ(cache.posts[1].history[0].numbers.views, 2u);

  // The platform is the account's: the same remote id of another network is another post.
  merge_post_numbers(cache, account_of("tiktok", "me"), {fetched("v2", 1)}, 5000);
  ASSERT_EQ(cache.posts.size(), 3u);
  EXPECT_EQ(cache.posts[2].key, "tiktok:v2");
}

TEST(PostsMerge, LongHistoriesAreThinned) {
  const Account ch = account_of("youtube", "ch");
  PostCache cache;
  // The readings are exactly an hour apart, so each one is appended and none replaces the one
  // before it. 400 snapshots are still left whole.
  for (int i = 0; i < 400; ++i) merge_post_numbers(cache, ch, {fetched("a", static_cast<uint64_t>(i))}, i * 3600);
  ASSERT_EQ(cache.posts[0].history.size(), 400u);
  // The 401st snapshot sets off the thinning. The older 200, views 0 to 199, shrink to the 100
  // even ones; the newer 201, views 200 to 400, stay. That makes 301.
  merge_post_numbers(cache, ch, {fetched("a", 400)}, 400 * 3600);
  const auto& h = cache.posts[0].history;
  ASSERT_EQ(h.size(), 301u);
  EXPECT_EQ(h.front().numbers.views, 0u);
  EXPECT_EQ(h.back().numbers.views, 400u);
  // Of the older half every second is kept; the newer half whole.
  EXPECT_EQ(h[1].numbers.views, 2u);
  EXPECT_EQ(h[99].numbers.views, 198u);
  EXPECT_EQ(h[100].numbers.views, 200u);
  // The check starts at 101 because the seam lies between h[99] with 198 and h[100] with 200. From
  // h[100] on, the views rise by one.
  for (size_t i = 101; i < h.size(); ++i) EXPECT_EQ(*h[i].numbers.views, *h[i - 1].numbers.views + 1) << i;
}

}  // namespace
}  // namespace fennlow::social
