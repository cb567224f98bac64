// YouTube's resumable upload against a fake of our own: answers that drop,
// confirm less than was sent, forget the session or never move on; pause and
// cancel in a stalled chunk; the thumbnail and playlist steps once each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/file_io.h"
#include "social/posts/posts_cache.h"
#include "social/uploads/networks/youtube_upload.h"
#include "social/uploads/upload_commands.h"
#include "tests/uploads_support.h"

namespace fennlow::social {
namespace {

namespace fs = std::filesystem;
using Trick = test::FakeYoutube::Trick;

// A 308 answer means the upload goes on, and its Range header gives the last byte held, counted
// from zero and inclusive, so the next byte to send is that number plus one.
TEST(YoutubeChunkStatus, AnswersAndRanges) {
  const Json body = Json{{"id", "v"}};
  EXPECT_TRUE(std::holds_alternative<ChunkDone>(youtube_chunk_status(200, std::nullopt, body)));
  EXPECT_TRUE(std::holds_alternative<ChunkDone>(youtube_chunk_status(201, std::nullopt, body)));
  EXPECT_TRUE(std::holds_alternative<ChunkGone>(youtube_chunk_status(404, std::nullopt, body)));
  EXPECT_TRUE(std::holds_alternative<ChunkGone>(youtube_chunk_status(410, std::nullopt, body)));
  // Each row pairs a header with the expected next byte, nullopt standing for an error. No header
  // means nothing is held yet, so sending starts at 0. "bytes=0-8388607" gives 8,388,608, and the
  // spaced form with a plus sign still reads as 41 and gives 42. A range that doesn't start at 0
  // is refused. The last row is the largest uint64_t, where adding one would wrap round to 0, so
  // it must be an error too.
  const std::vector<std::pair<std::optional<std::string>, std::optional<uint64_t>>> ranges = {
      {std::nullopt, 0},
      {"bytes=0-8388607", 8'388'608},
      {" bytes= 0 - +41 ", 42},
      {"bytes=1-5", std::nullopt},
      {"bytes=0-", std::nullopt},
      {"bytes=0-+", std::nullopt},
      {"bytes=0--3", std::nullopt},
      {"items=0-5", std::nullopt},
      {"bytes=0-18446744073709551615", std::nullopt},
  };
  for (const auto& [range, next] : ranges) {
    SCOPED_TRACE(range.value_or("(none)"));
    auto s = youtube_chunk_status(308, range, Json());
    // Tests whether a value is expected, not whether it is nonzero: the first row expects 0 and
    // belongs in this branch.
    if (next) {
      ASSERT_TRUE(std::holds_alternative<ChunkIncomplete>(s));
      EXPECT_EQ(std::get<ChunkIncomplete>(s).next, *next);
    } else {
      ASSERT_TRUE(std::holds_alternative<AppError>(s));
      EXPECT_EQ(std::get<AppError>(s).text, "YouTube lost track of the upload.");
    }
  }
  // 202 is a success code in HTTP, yet it neither finishes nor continues the upload, so it becomes
  // an error that carries the number.
  auto other = youtube_chunk_status(202, std::nullopt, Json());
  ASSERT_TRUE(std::holds_alternative<AppError>(other));
  EXPECT_EQ(std::get<AppError>(other).text, "YouTube didn't accept that (202).");
}

TEST(YoutubeSession, RequestBody) {
  PostRequest r;
  r.title = "  Trip  ";
  r.caption = " as typed ";
  r.privacy = "public";
  r.publish_at = 1'896'080'400;  // 2030-01-31 09:00:00 UTC
  // A publish time turns the requested "public" into "private" plus publishAt. The title is
  // trimmed while the description keeps its spaces, and a request that leaves the category alone
  // gets "22".
  EXPECT_EQ(dump_json(youtube_session_json(r)),
            R"({"snippet":{"title":"Trip","description":" as typed ","tags":[],"categoryId":"22"},)"
            R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":false,"embeddable":true,)"
            R"("publishAt":"2030-01-31T09:00:00Z"}})");
  r.publish_at.reset();
  // An empty category set on purpose is passed through as it is; "22" doesn't replace it.
  r.category_id = "";
  const Json j = youtube_session_json(r);
  EXPECT_EQ(j["status"]["privacyStatus"], "public");
  EXPECT_EQ(j["snippet"]["categoryId"], "");
  EXPECT_FALSE(j["status"].contains("publishAt"));
  EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00Z");
  // The leap day of a century year, which exists because 2000 divides by 400.
  EXPECT_EQ(rfc3339_utc(951'782'400), "2000-02-29T00:00:00Z");
}

// Tests publish through this fixture and then wait on the returned job id. The channel is
// connected on the first publish and its key kept, so later publishes in the same test go to the
// same channel. A test that needs the key earlier sets it itself, and publish then skips
// connecting.
class YoutubeUploadTest : public test::UploadsTest {
 protected:
  // Publishes the video to the connected channel; answers the job's id.
  std::string publish(const fs::path& file, std::function<void(PostRequest&)> set = {}) {
    if (key.empty()) key = connect("youtube", "chan");
    Target t{key, {}, std::nullopt};
    t.request.title = "Trip";
    t.request.privacy = "public";
    // Runs after the defaults, so a test can override the title and privacy as well as add fields.
    if (set) set(t.request);
    auto r = publish_uploads(*net, scope, file.string(), {t});
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failure the caller goes on with an empty id.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? r.value()[0]["id"].get<std::string>() : std::string();
  }
  std::string bytes_of(const fs::path& f) { return read_file(f).value(); }

  std::string key;
};

TEST_F(YoutubeUploadTest, MisbehavingAnswersEndAsTheyShould) {
  // Two whole chunks and a tail of 12,345 bytes, so the last chunk is shorter than the others.
  const auto file = video("trip.mp4", 2 * kYoutubeChunk + 12'345);
  struct Case {
    const char* name;
    std::vector<Trick> tricks;
    std::optional<std::string> failure;
    int sessions;
  };
  // A lost session is replaced once: one loss gives two sessions and a finished job, while a
  // second loss fails the job without opening a third. Dropped connections and short ranges carry
  // on in the same session.
  const std::vector<Case> cases = {
      {"well behaved", {}, std::nullopt, 1},
      {"drops mid-chunk", {Trick::drop, Trick::none, Trick::drop}, std::nullopt, 1},
      {"confirms short ranges", {Trick::short_range, Trick::short_range, Trick::short_range}, std::nullopt, 1},
      {"forgets the session once", {Trick::none, Trick::gone}, std::nullopt, 2},
      {"forgets it twice", {Trick::gone, Trick::gone}, "YouTube ended the upload. Try again.", 2},
      {"never advances", std::vector<Trick>(5, Trick::no_progress), "YouTube lost track of the upload.", 1},
      {"odd range", {Trick::bad_range}, "YouTube lost track of the upload.", 1},
  };
  // The fake counts sessions over the whole loop, so each case checks the difference. The first
  // four cases use 1, 1, 1 and 2, which leaves 5; "forgets it twice" then ends at 7 and is judged
  // on 2.
  int sessions_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    youtube.add_tricks(c.tricks);
    const std::string id = publish(file);
    if (!c.failure) {
      const Job job = wait_state(id, UploadState::done);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole videos.
      EXPECT_TRUE(youtube.received() == bytes_of(file));
      EXPECT_EQ(job.sent, job.size);
      ASSERT_TRUE(job.result);
      EXPECT_EQ(job.result->post_id, "vid123");
      EXPECT_EQ(job.result->url, "https://www.youtube.com/watch?v=vid123");
      EXPECT_EQ(session_text(job, "videoId"), "vid123");
      // Both steps end up marked done although publish asks for no thumbnail or playlist here.
      EXPECT_TRUE(session_flag(job, "thumbDone") && session_flag(job, "playlistDone"));
    } else {
      const Job job = wait_state(id, UploadState::failed);
      EXPECT_EQ(job.error, *c.failure);
      EXPECT_TRUE(session_text(job, "uri"));  // kept for a resume
    }
    EXPECT_EQ(youtube.sessions() - sessions_before, c.sessions);
    sessions_before = youtube.sessions();
  }
}

TEST_F(YoutubeUploadTest, PauseAndCancelActWithinASecondInAStalledChunk) {
  const auto file = video("trip.mp4", 1000);
  for (const char* action : {"pause", "cancel"}) {
    SCOPED_TRACE(action);
    youtube.set_stall_all(true);
    const std::string id = publish(file);
    // Acting only once the fake reports a stall makes sure the action meets a chunk in flight, not
    // a job still waiting to start.
    ASSERT_TRUE(wait_for([&] { return youtube.stalled.load(); }));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(control_upload(*net, id, action, upload_context(*net)).ok());
    const Job job = wait_state(id, std::string(action) == "pause" ? UploadState::paused : UploadState::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(job.error);
    // The next round waits for this same flag to turn true, so one left over from this round would
    // let it act too early.
    ASSERT_TRUE(wait_for([&] { return !youtube.stalled.load(); }));
    youtube.set_stall_all(false);
    if (std::string(action) == "pause") {
      // Resumed, it asks YouTube how far it got and finishes.
      ASSERT_TRUE(control_upload(*net, id, "resume", upload_context(*net)).ok());
      wait_state(id, UploadState::done);
      EXPECT_TRUE(youtube.received() == bytes_of(file));
      // Pause is the first round, so a count of 1 shows that the resumed job went on in its old
      // session.
      EXPECT_EQ(youtube.sessions(), 1);
    }
  }
}

TEST_F(YoutubeUploadTest, AChangedFileFailsBeforeAnyByte) {
  const auto file = video("trip.mp4", 1000);
  // Keeps the small upload from finishing before the pause below arrives.
  youtube.set_stall_all(true);
  const std::string id = publish(file);
  ASSERT_TRUE(control_upload(*net, id, "pause", upload_context(*net)).ok());
  wait_state(id, UploadState::paused);
  // Same length, another time: the job is no longer about this file.
  const timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  // Taken after the pause has settled, since a chunk request may or may not have gone out by then;
  // only requests after the resume count.
  const int chunks = youtube.chunks();
  ASSERT_TRUE(control_upload(*net, id, "resume", upload_context(*net)).ok());
  const Job failed = wait_state(id, UploadState::failed);
  EXPECT_EQ(failed.error, "The video changed or moved since it was queued. Publish it again.");
  EXPECT_EQ(youtube.chunks(), chunks);
  // A named pipe in its place never holds the task.
  fs::remove(file);
  // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
  // here does, so a plain open would hang the job.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ASSERT_TRUE(control_upload(*net, id, "resume", upload_context(*net)).ok());
  EXPECT_EQ(wait_state(id, UploadState::failed).error, failed.error);
}

TEST_F(YoutubeUploadTest, AFinishedUploadJoinsThePostsCacheWithoutCountingAsARefresh) {
  key = connect("youtube", "chan");
  // 123 is a marker for the channel's last refresh. It must still be there after the upload adds
  // its post to the same cache.
  change_posts_cache(*net, [&](PostCache& cache) { cache.refreshed[key] = 123; });
  const auto file = video("trip.mp4", 1000);
  const std::string posted = publish(file);
  wait_state(posted, UploadState::done);
  // Read as soon as the job is done, so the post has to be in the cache by the time that state
  // shows.
  const PostCache cache = load_posts_cache(*net);
  ASSERT_EQ(cache.posts.size(), 1u);
  EXPECT_EQ(cache.posts[0].key, "youtube:vid123");
  EXPECT_EQ(cache.posts[0].title, "Trip");
  EXPECT_EQ(cache.posts[0].url, "https://www.youtube.com/watch?v=vid123");
  EXPECT_TRUE(cache.posts[0].from_fennlow);
  EXPECT_EQ(cache.refreshed.at(key), 123);
}

TEST_F(YoutubeUploadTest, ThumbnailAndPlaylistRunOnceAndTheirFailuresAreNotes) {
  const auto file = video("trip.mp4", 1000);
  // One byte over the limit. The job still finishes, with the refusal kept as a note and no
  // thumbnail request sent; the empty playlist id likewise causes no playlist request.
  const auto thumb = video("cover.PNG", kLargestThumbnail + 1);
  const std::string id = publish(file, [&](PostRequest& r) {
    r.thumbnail = thumb.string();
    r.playlist_id = "";
  });
  const Job job = wait_state(id, UploadState::done);
  EXPECT_EQ(job.notes, std::vector<std::string>{"The thumbnail didn't go up: YouTube thumbnails must be under 2 MB"});
  EXPECT_EQ(youtube.thumbnails.load(), 0);
  EXPECT_EQ(youtube.playlists.load(), 0);
  // Exactly at the limit, which is still accepted.
  const auto fits = video("fits.png", kLargestThumbnail);
  const std::string second = publish(file, [&](PostRequest& r) {
    r.thumbnail = fits.string();
    r.playlist_id = "PL1";
  });
  const Job done = wait_state(second, UploadState::done);
  EXPECT_TRUE(done.notes.empty());
  EXPECT_EQ(youtube.thumbnails.load(), 1);
  EXPECT_EQ(youtube.playlists.load(), 1);
  // Run again with the video already up: no byte, no second thumbnail.
  Job again = done;
  // The copy keeps the finished job's session data, which is what tells the new run that the work
  // is done. Storing it as queued before the start also means the wait below can't be met by the
  // earlier run's done state.
  again.state = UploadState::queued;
  store_upload_job(*net, again);
  const int chunks = youtube.chunks();
  start_upload_job(*net, second, upload_context(*net));
  wait_state(second, UploadState::done);
  EXPECT_EQ(youtube.chunks(), chunks);
  EXPECT_EQ(youtube.thumbnails.load(), 1);
}

// Paused while the thumbnail goes up, the job waits with the video up and, once
// resumed, sets the thumbnail and joins the playlist without sending the video again.
TEST_F(YoutubeUploadTest, APauseAfterTheVideoIsUpWaitsAndGoesOn) {
  const auto file = video("trip.mp4", 1000);
  const auto thumb = video("cover.png", 1000);
  youtube.stall_thumbnails = true;
  const std::string id = publish(file, [&](PostRequest& r) {
    r.thumbnail = thumb.string();
    r.playlist_id = "PL1";
  });
  // Only thumbnails stall here, so this flag means the video is already up.
  ASSERT_TRUE(wait_for([&] { return youtube.stalled.load(); }));
  ASSERT_TRUE(control_upload(*net, id, "pause", upload_context(*net)).ok());
  const Job paused = wait_state(id, UploadState::paused);
  // An interrupted thumbnail is not a failed one, so the pause leaves no note.
  EXPECT_TRUE(paused.notes.empty());
  EXPECT_FALSE(paused.error);
  EXPECT_EQ(session_text(paused, "videoId"), "vid123");
  // With the video id saved and both flags still unset, the resumed job knows to skip the video
  // and do these two steps.
  EXPECT_FALSE(session_flag(paused, "thumbDone") || session_flag(paused, "playlistDone"));
  EXPECT_EQ(youtube.playlists.load(), 0);

  ASSERT_TRUE(wait_for([&] { return !youtube.stalled.load(); }));
  youtube.stall_thumbnails = false;
  const int chunks = youtube.chunks();
  ASSERT_TRUE(control_upload(*net, id, "resume", upload_context(*net)).ok());
  const Job done = wait_state(id, UploadState::done);
  EXPECT_TRUE(done.notes.empty()) << done.notes.size();
  // One in total, so the interrupted try doesn't count and the resumed job sent the thumbnail
  // once.
  EXPECT_EQ(youtube.thumbnails.load(), 1);
  EXPECT_EQ(youtube.playlists.load(), 1);
  EXPECT_EQ(youtube.chunks(), chunks);
  EXPECT_EQ(youtube.sessions(), 1);
}

}  // namespace
}  // namespace fennlow::social
