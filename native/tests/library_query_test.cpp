/*
 * Tests library queries at two levels. The lower one parses JSON into a LibraryQuery and runs it
 * on an index built in memory, which checks filters, orders, cursors and limits without touching
 * real media. The upper one sends library_query through the harness, which adds source lookup, the
 * shape of refusals and thumbnails found on disk. Thumbnails are matched by a key, so those checks
 * depend on the same id, size, time and clamped height going into it.
 */
#include <gtest/gtest.h>

#include "core/atomic_write.h"
#include "library/query.h"
#include "library/thumbs.h"
#include "tests/library_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// Builds the id from the other parts: folder "Trips" and name "beach.png" give
// /lib/Trips/beach.png, and an empty folder adds no extra slash. A size, time or duration left as
// nullopt is unknown, which sorts differently from zero.
LibraryItem item(const std::string& name, const std::string& folder, ItemKind kind, std::optional<uint64_t> size,
                 std::optional<int64_t> created, std::optional<int64_t> modified = std::nullopt,
                 std::optional<double> duration = std::nullopt) {
  LibraryItem i;
  i.name = name;
  i.folder = folder;
  i.id = "/lib/" + (folder.empty() ? "" : folder + "/") + name;
  i.source = "s";
  i.kind = kind;
  i.size = size;
  i.created = created;
  i.modified = modified;
  i.duration = duration;
  // Comes last so that the keys are filled from the finished item.
  fill_item_keys(i);
  return i;
}

// The items overlap on purpose of the cases below: two share the size 900, alpha.mov has no size,
// time or duration, and Trips2 begins like Trips without lying inside it.
std::shared_ptr<SourceIndex> sample_index() {
  std::vector<LibraryItem> items = {
      item("beach-2024.jpg", "", ItemKind::Photo, 300, 5000),
      item("2024.mp4", "Trips/Beach", ItemKind::Video, 900, 7000, std::nullopt, 12.5),
      item("beach.png", "Trips", ItemKind::Photo, std::nullopt, std::nullopt, 6000),
      item("song.mp3", "Trips2", ItemKind::Audio, 100, std::nullopt, std::nullopt, 200.0),
      item("Zed.mov", "", ItemKind::Video, 900, std::nullopt, std::nullopt, 3.0),
      item("alpha.mov", "Trips", ItemKind::Video, std::nullopt, std::nullopt),
      item("Émile.wav", "Trips/Beach", ItemKind::Audio, 50, 1000),
  };
  return make_source_index("s", "/lib", std::move(items), nullptr, true);
}

std::vector<std::string> run(const Json& q, QueryPage* out = nullptr) {
  LibraryQuery query;
  std::string key, why;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_TRUE(parse_library_query(q, query, key, why)) << why;
  auto index = sample_index();
  QueryPage page = run_library_query(*index, query, "/nonexistent-cache", 180);
  std::vector<std::string> names;
  for (const auto& i : page.items) names.push_back(i.name);
  // The names were copied out above, so the page can be moved away here.
  if (out) *out = std::move(page);
  return names;
}

}  // namespace

TEST(LibraryQuery, FiltersAndOrders) {
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // With no sort given the times run 7000, 6000, 5000, 1000, where 6000 is the modification time
  // of beach.png. Oldest puts the unknown times first but still lists them by ascending name. Name
  // order ignores the case of plain letters, yet É comes after z. Searching for beach and 2024
  // finds 2024.mp4 because its folder supplies the first word. Searching trips also reaches
  // Trips2, while the folder filter Trips doesn't. An empty kinds list filters nothing, and
  // unknown fields are ignored.
  const std::vector<Case> cases = {
      // Newest by creation, else modification time; items without any time last, by name.
      {R"({})", {"2024.mp4", "beach.png", "beach-2024.jpg", "Émile.wav", "alpha.mov", "song.mp3", "Zed.mov"}},
      {R"({"sort":"oldest"})",
       {"alpha.mov", "song.mp3", "Zed.mov", "Émile.wav", "beach-2024.jpg", "beach.png", "2024.mp4"}},
      {R"({"sort":"name"})",
       {"2024.mp4", "alpha.mov", "beach-2024.jpg", "beach.png", "song.mp3", "Zed.mov", "Émile.wav"}},
      {R"({"sort":"nameDesc"})",
       {"Émile.wav", "Zed.mov", "song.mp3", "beach.png", "beach-2024.jpg", "alpha.mov", "2024.mp4"}},
      // Equal sizes by name; no size last (largest) or first (smallest).
      {R"({"sort":"largest"})",
       {"2024.mp4", "Zed.mov", "beach-2024.jpg", "song.mp3", "Émile.wav", "alpha.mov", "beach.png"}},
      {R"({"sort":"smallest"})",
       {"alpha.mov", "beach.png", "Émile.wav", "song.mp3", "beach-2024.jpg", "2024.mp4", "Zed.mov"}},
      {R"({"sort":"longest"})",
       {"song.mp3", "2024.mp4", "Zed.mov", "alpha.mov", "beach-2024.jpg", "beach.png", "Émile.wav"}},
      {R"({"kinds":["audio"],"sort":"name"})", {"song.mp3", "Émile.wav"}},
      {R"({"kinds":[],"sort":"name","limit":2})", {"2024.mp4", "alpha.mov"}},
      {R"({"kinds":["photo","audio"],"sort":"name"})", {"beach-2024.jpg", "beach.png", "song.mp3", "Émile.wav"}},
      // Every word, in the name or the folder, lower-cased.
      {R"({"search":"  Beach   2024 ","sort":"name"})", {"2024.mp4", "beach-2024.jpg"}},
      {R"({"search":"ÉMILE"})", {"Émile.wav"}},
      {R"({"search":"trips","sort":"name"})", {"2024.mp4", "alpha.mov", "beach.png", "song.mp3", "Émile.wav"}},
      {R"({"folder":"/Trips/","recursive":false,"sort":"name"})", {"alpha.mov", "beach.png"}},
      {R"({"folder":"Trips","sort":"name"})", {"2024.mp4", "alpha.mov", "beach.png", "Émile.wav"}},
      {R"({"folder":"","recursive":false,"sort":"name"})", {"beach-2024.jpg", "Zed.mov"}},
      {R"({"folder":null,"recursive":null,"search":null,"kinds":null,"cursor":null,"limit":null,"album":"x","sort":"name","other":1})",
       {"2024.mp4", "alpha.mov", "beach-2024.jpg", "beach.png", "song.mp3", "Zed.mov", "Émile.wav"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(Json::parse(c.query)), c.names) << c.query;
}

TEST(LibraryQuery, Paging) {
  struct Case {
    const char* query;
    std::vector<std::string> names;
    std::optional<size_t> next;
  };
  // A cursor is the position of the first item, written as text. Starting at 2 with limit 3 takes
  // positions 2 to 4 and names 5 as the next; starting at 5 takes the last two of seven and names
  // none. A limit of 0 counts as 1. Negative, fractional, empty or non-numeric cursors start at
  // the beginning, while one past the end gives an empty page.
  const std::vector<Case> cases = {
      {R"({"sort":"name","limit":2})", {"2024.mp4", "alpha.mov"}, 2},
      {R"({"sort":"name","limit":0})", {"2024.mp4"}, 1},
      {R"({"sort":"name","limit":3,"cursor":"+2"})", {"beach-2024.jpg", "beach.png", "song.mp3"}, 5},
      {R"({"sort":"name","limit":3,"cursor":"5"})", {"Zed.mov", "Émile.wav"}, std::nullopt},
      {R"({"sort":"name","limit":1,"cursor":"-5"})", {"2024.mp4"}, 1},
      {R"({"sort":"name","limit":1,"cursor":"abc"})", {"2024.mp4"}, 1},
      {R"({"sort":"name","limit":1,"cursor":""})", {"2024.mp4"}, 1},
      {R"({"sort":"name","limit":1,"cursor":"1.5"})", {"2024.mp4"}, 1},
      {R"({"sort":"name","cursor":"999999"})", {}, std::nullopt},
      {R"({"sort":"largest","limit":2,"cursor":"3"})", {"song.mp3", "Émile.wav"}, 5},
  };
  for (const auto& c : cases) {
    QueryPage page;
    EXPECT_EQ(run(Json::parse(c.query), &page), c.names) << c.query;
    EXPECT_EQ(page.next_cursor, c.next) << c.query;
    // The total counts the matches before paging, so it stays 7 even on the empty page.
    EXPECT_EQ(page.total, 7u);
  }
}

TEST(LibraryQuery, LimitIsAtMostFiveHundred) {
  std::vector<LibraryItem> items;
  // The creation time is the loop number, so newest first runs from f599 down.
  for (int i = 0; i < 600; ++i) items.push_back(item("f" + std::to_string(i) + ".mp4", "", ItemKind::Video, 1, i));
  auto index = make_source_index("s", "/lib", std::move(items), nullptr, false);
  LibraryQuery q;
  // Set directly, without the parser, so the cap of 500 has to come from running the query.
  q.limit = 1000;
  QueryPage page = run_library_query(*index, q, "/none", 180);
  EXPECT_EQ(page.items.size(), 500u);
  EXPECT_EQ(page.next_cursor, 500u);
  EXPECT_EQ(page.total, 600u);
  // The false given to make_source_index comes through, so a caller can tell that the index is
  // still filling.
  EXPECT_FALSE(page.complete);
  // Newest first: the last created leads.
  EXPECT_EQ(page.items.front().name, "f599.mp4");
  // The next position is a number in the page but text in JSON, the form in which a query takes it
  // back.
  EXPECT_EQ(query_page_json(page)["nextCursor"], "500");
}

// Names that share long beginnings, names that begin other names, equal and
// negative dates: every page, in every order, is the slice of the whole order.
TEST(LibraryQuery, PagesFollowTheWholeOrder) {
  std::vector<LibraryItem> items;
  const std::vector<std::string> stems = {
      "holiday recording from the beach ", "holiday recording from the bay ", "Holiday", "holiday", "a", ""};
  for (int i = 0; i < 240; ++i) {
    const std::string stem = stems[static_cast<size_t>(i) % stems.size()];
    // Every seventh item has no date; the others fall on one of five values from -2000 to 2000, so
    // ties are common. Item 5 gets -2000 and item 8 gets 1000.
    const std::optional<int64_t> created = i % 7 == 0 ? std::nullopt : std::optional<int64_t>((i % 5 - 2) * 1000);
    // Names repeat after 120 items, but in another folder: items 0 and 120 share a name and lie in
    // f0 and f1. The ids therefore stay distinct, and the comparison below can tell such items
    // apart. A size of 0 also occurs and is not the same as no size.
    items.push_back(item(stem + std::to_string(i % 40) + ".mp4", "f" + std::to_string(i % 7), ItemKind::Video,
                         i % 4 == 0 ? std::nullopt : std::optional<uint64_t>(i % 9), created));
  }
  for (const char* sort : {"newest", "oldest", "name", "nameDesc", "largest", "smallest", "longest"}) {
    auto index = make_source_index("s", "/lib", items, nullptr, true);
    ASSERT_EQ(index->items.size(), items.size());
    LibraryQuery whole;
    whole.sort = *query_sort_from_name(sort);
    // These pointers lead into the index's own items, so the index must live, unchanged, until the
    // last comparison.
    std::vector<const LibraryItem*> expected;
    for (const auto& i : index->items) expected.push_back(&i);
    // std::sort may place equal elements in either order, so library_item_order has to decide
    // between any two items here, or the pages could differ from this list without being wrong.
    std::sort(expected.begin(), expected.end(),
              [&](const LibraryItem* a, const LibraryItem* b) { return library_item_order(whole.sort, *a, *b); });
    std::vector<std::string> paged;
    // 240 items in steps of 17 make fourteen full pages and a last one of two, starting at 238.
    for (size_t start = 0; start < expected.size(); start += 17) {
      LibraryQuery q = whole;
      q.limit = 17;
      q.cursor = std::to_string(start);
      // The loop binds to a member of the returned page, which keeps that temporary alive until
      // the loop ends.
      for (const auto& i : run_library_query(*index, q, "/none", 180).items) paged.push_back(i.id);
    }
    // Must stop on a mismatch, since the next loop uses positions in one list to index the other.
    ASSERT_EQ(paged.size(), expected.size()) << sort;
    for (size_t i = 0; i < paged.size(); ++i) EXPECT_EQ(paged[i], expected[i]->id) << sort << " at " << i;
  }
}

TEST(LibraryQuery, RefusedArguments) {
  struct Case {
    const char* query;
    const char* why;
  };
  // Null is refused for sort, although the other optional fields take it as not given. 4294967296
  // is one more than the largest 32-bit unsigned number.
  const std::vector<Case> cases = {
      {R"({"sort":"biggest"})", "unknown variant `biggest`"},
      {R"({"sort":null})", "invalid type: null"},
      {R"({"kinds":["photo","picture"]})", "unknown variant `picture`"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"limit":4294967296})", "expected u32"},
      {R"({"search":5})", "invalid type: integer `5`, expected a string"},
      {R"({"recursive":"yes"})", "expected a boolean"},
  };
  for (const auto& c : cases) {
    LibraryQuery q;
    std::string key, why;
    EXPECT_FALSE(parse_library_query(Json::parse(c.query), q, key, why)) << c.query;
    // Only part of the message has to match, so the wording around it may change.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.query << " → " << why;
  }
  LibraryHarness h;
  Reply r = h.call("library_query", Json{{"sourceId", "photos"}, {"query", {{"sort", "biggest"}}}});
  // Arguments that don't parse are answered with plain text, not with the code and message object
  // that a failed command gives.
  ASSERT_EQ(r.kind, Reply::Kind::Text);
  EXPECT_NE(r.text.find("invalid args `query` for command `library_query`"), std::string::npos) << r.text;
  // The thumbnail height stands beside the query, not inside it, and a negative one is refused in
  // the same way.
  r = h.call("library_query", Json{{"sourceId", "photos"}, {"query", Json::object()}, {"thumbHeight", -3}});
  EXPECT_EQ(r.kind, Reply::Kind::Text);
}

TEST(LibraryQuery, PhotosAndUnknownSources) {
  LibraryHarness h;
  // Photos is a known source even when it has nothing to show: the reply is an empty, complete
  // page without a nextCursor, unlike the error for an unknown id below.
  EXPECT_EQ(query(h, "photos"), (Json{{"items", Json::array()}, {"total", 0}, {"complete", true}}));
  Reply r = h.call("library_query", Json{{"sourceId", "nowhere"}, {"query", Json::object()}});
  EXPECT_EQ(r.wire_json(), (Json{{"code", "not_found"}, {"message", "That file is missing."}}));
}

TEST(LibraryQuery, ReportsThumbnailsThatExistForTheHeight) {
  LibraryHarness h;
  TempDir tree;
  write_bytes(tree / "a.mp4", 3);
  write_bytes(tree / "b.mp4", 4);
  add_source(h, "folder-q", tree.path());
  // Waits for the whole index and sorts by name, so a.mp4 is item 0 and b.mp4 item 1 in the later
  // replies.
  Json page = wait_complete(h, "folder-q", Json{{"sort", "name"}});
  ASSERT_EQ(page["items"].size(), 2u);
  const Json a = page["items"][0];
  EXPECT_FALSE(a.contains("thumbnail"));
  // A thumbnail made for the clamped height 48 (asked as 0), found by its key.
  const std::string key = library_thumb_key(a["id"].get<std::string>(), 3, a["modified"].get<int64_t>(), 48);
  const fs::path thumb = h.state->cache_dir / "library-thumbs" / (key + ".jpg");
  // The content isn't a real image, and the query reports it all the same: it looks for the file
  // and doesn't decode it.
  ASSERT_TRUE(write_file_atomic(thumb, "jpeg").ok());
  // Height 0 is clamped to 48 and so finds the file. 180 makes another key, and null here means
  // sending no height at all, which doesn't match a thumbnail of height 48 either.
  for (const auto& [height, expect] :
       std::vector<std::pair<Json, bool>>{{0, true}, {48, true}, {180, false}, {nullptr, false}}) {
    Json extra = Json::object();
    if (!height.is_null()) extra["thumbHeight"] = height;
    page = query(h, "folder-q", Json{{"sort", "name"}}, extra);
    EXPECT_EQ(page["items"][0].contains("thumbnail"), expect) << height;
    if (expect) {
      EXPECT_EQ(page["items"][0]["thumbnail"], thumb.string());
    }
    // b.mp4 has no thumbnail at any height, so the one made for its neighbour must not show up
    // here.
    EXPECT_FALSE(page["items"][1].contains("thumbnail"));
  }
  // Keys: an absent size and time enter as "0"; heights are clamped.
  EXPECT_EQ(library_thumb_key("/x.mp4", 0, std::nullopt, 180), library_thumb_key("/x.mp4", 0, 0, 180));
  // Heights below 48 rise to 48 and those above 720 drop to 720.
  EXPECT_EQ(clamp_thumb_height(10), 48u);
  EXPECT_EQ(clamp_thumb_height(5000), 720u);
  // A negative time is accepted, and the key still has 64 characters.
  EXPECT_EQ(library_thumb_key("/x.mp4", 1, -5, 48).size(), 64u);
}
