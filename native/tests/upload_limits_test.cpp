// The limits of the five networks' uploads against their fake on 127.0.0.1:
// how many status requests each makes and the waits between them (recorded,
// not slept), the notes a job is left with, X's media ids that expire, and a
// pause or cancel partway through every protocol.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/hex.h"
#include "core/file_io.h"
#include "social/uploads/networks/facebook_upload.h"
#include "social/uploads/networks/instagram_upload.h"
#include "social/uploads/networks/linkedin_upload.h"
#include "social/uploads/networks/tiktok_upload.h"
#include "social/uploads/networks/x_upload.h"
#include "social/uploads/upload_queue.h"
#include "tests/upload_networks_fake.h"
#include "tests/uploads_support.h"

namespace fennlow::social {
namespace {

using namespace fakes;

// A pause or cancel partway through each protocol.
struct StopCase {
  const char* name;
  const char* account;
  // Large enough for at least two pieces, so the second can be held while the first is already
  // confirmed.
  uint64_t size;
  bool as_reel;
  const char* start_step;  // opens the upload at the network
  const char* piece_step;  // carries one chunk, segment or part
  // The number of pieces an undisturbed upload sends, which the pause test uses to work out how
  // many requests to expect.
  int pieces;
  const char* publish_step;  // posts; empty for none
};

// The odd bytes leave a short last piece. X, for example, takes 9 MiB + 5 bytes in segments of 4
// MiB: two full ones and a third of 1 MiB + 5 bytes.
const StopCase kStops[] = {
    {"tiktok", "tiktok:tt-1", 25 * MiB, false, "tt-init", "tt-chunk", 2, ""},
    {"instagram", "instagram:1784", 9 * MiB + 5, false, "ig-container", "ig-upload", 2, "ig-publish"},
    {"facebook video", "facebook:104233", 7 * MiB + 3, false, "fb-start", "fb-transfer", 3, "fb-finish"},
    {"facebook reel", "facebook:104233", 9 * MiB + 5, true, "fbr-start", "fbr-upload", 2, "fbr-finish"},
    {"x", "x:42", 9 * MiB + 5, false, "x-init", "x-append", 3, "x-post"},
    {"linkedin", "linkedin:urn:li:person:7", 7 * MiB + 3, false, "li-init", "li-part", 3, "li-post"},
};

// How many requests of a case's steps the network has had.
struct StepCounts {
  int starts = 0;
  int pieces = 0;
  int posts = 0;
};

// The fake networks behind the real queue and runner, with every wait between
// status requests recorded instead of slept.
class UploadLimitsTest : public UploadNetworksTest {
 protected:
  void SetUp() override {
    UploadNetworksTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // looked for here before net is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Videos lie beside the data folder, never in it.
    net->social_dir = dir / "data" / "social";
    net->uploads_path = net->social_dir / "uploads.json";
    net->https_only = false;
    // Takes the place of the real wait. It notes the delay in whole seconds, rounded down, and
    // returns at once, but still reads the stop signal so that a pause or cancel can end a run
    // between two status requests.
    net->upload_wait = [this](std::chrono::nanoseconds delay, const StopSignal* signal) -> std::optional<AppError> {
      {
        std::lock_guard lock(waits_lock);
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
      }
      return signal ? read_stop_signal(*signal) : std::nullopt;
    };
    net->uploads.emit = [this](const std::string& event, const Json& payload) {
      if (event != "social-upload") return;
      // Events come from the jobs' tasks while the test reads from its own thread. Only the newest
      // payload of each job is kept.
      std::lock_guard lock(views_lock);
      views[payload["id"].get<std::string>()] = payload;
    };
  }
  void TearDown() override {
    if (net && !IsSkipped()) {
      // The tasks call upload_wait and emit, which use this fixture's locks and containers, so
      // every job is told to stop and waited for before those members go. net may be null when
      // SetUp did not get far.
      for (const auto& job : list_upload_jobs(*net)) signal_upload(*net, job.id, 2);
      test::wait_uploads_idle(*net);
    }
    UploadNetworksTest::TearDown();
  }

  std::vector<int64_t> recorded_waits() {
    std::lock_guard lock(waits_lock);
    return waits;
  }
  void forget_waits() {
    std::lock_guard lock(waits_lock);
    waits.clear();
  }
  Json last_view(const std::string& id) {
    std::lock_guard lock(views_lock);
    // An id without any event yet gives a null Json, which no expected view equals.
    return views[id];
  }

  // Stores a queued job for a new video of `size` bytes and starts its task.
  std::string queue_job(const std::string& account, uint64_t size, const std::function<void(Job&)>& change = {}) {
    const auto file = video(size);
    Job j;
    j.id = "job-" + std::to_string(++serial);
    j.account = account;
    // Cuts at the first colon only: "linkedin:urn:li:person:7" gives "linkedin".
    j.platform = account.substr(0, account.find(':'));
    j.file = file.string();
    j.size = size;
    j.modified = file_modified_seconds(file);
    j.created = j.updated = now_seconds();
    j.request.caption = "Hello #world";
    j.request.title = "A title";
    j.request.privacy = j.platform == "tiktok" ? "PUBLIC_TO_EVERYONE" : "PUBLIC";
    // Runs after the defaults and before the job is stored, so a case can override any field and
    // the task starts from the changed job.
    if (change) change(j);
    store_upload_job(*net, j);
    start_upload_job(*net, j.id, upload_context(*net));
    return j.id;
  }
  Job wait_state(const std::string& id, UploadState state) { return test::wait_job_state(*net, id, state); }
  // The step's requests from now on get `answers` in turn; the last one repeats.
  void answer_in_turn(const std::string& step, std::vector<std::string> answers) {
    // The fake's counters run on through the whole test, so earlier requests of the step are taken
    // off. With base 5 and two answers, request 6 gets the first, request 7 the second, and so
    // does every later one.
    const int base = fake.count(step);
    // Replaces the whole hook, so only one step can be scripted at a time. Other steps, and an
    // empty list of answers, get the fake's usual reply.
    fake.answer_for = [step, base, answers = std::move(answers)](const std::string& s,
                                                                 int n) -> std::optional<std::string> {
      if (s != step || answers.empty()) return std::nullopt;
      return answers[std::min<size_t>(static_cast<size_t>(n - base - 1), answers.size() - 1)];
    };
  }
  StepCounts counts(const StopCase& c) {
    return {fake.count(c.start_step), fake.count(c.piece_step), *c.publish_step ? fake.count(c.publish_step) : 0};
  }
  // Queues the case's job with its second piece held at the network, and
  // answers its id once the network holds that piece.
  std::string hold_second_piece(const StopCase& c) {
    // The skip lets the first piece through, and the hold keeps the next one open at the network
    // without an answer.
    Networks::Fault hold;
    hold.hold = true;
    hold.skip = 1;
    fake.faults[c.piece_step] = hold;
    const std::string id = queue_job(c.account, c.size, [&](Job& j) { j.request.as_reel = c.as_reel; });
    // An ASSERT cannot be used in a function that returns a value, so a failure here is recorded
    // and the test goes on with the id.
    EXPECT_TRUE(test::wait_until([&] { return fake.held() == 1; }));
    return id;
  }
  // The job and the last "social-upload" the page got carry the notes.
  void expect_notes(const Job& job, const std::vector<std::string>& notes) {
    // The stored job and the event are checked separately, because a note could reach one and not
    // the other. For no notes the event must carry an empty array.
    EXPECT_EQ(job.notes, notes);
    EXPECT_EQ(last_view(job.id)["notes"], Json(notes));
  }
  void control(const std::string& id, const char* action) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(control_upload(*net, id, action, upload_context(*net)).ok());
  }

  int serial = 0;
  // Guards waits, as views_lock guards views; both are written on the jobs' tasks and read by the
  // test.
  std::mutex waits_lock;
  std::vector<int64_t> waits;
  std::mutex views_lock;
  std::map<std::string, Json> views;
};

using Protocol = Result<PostOutcome> (*)(UploadRun&);

// Lists the expected waits after requests 0 to count - 1, in the form that recorded_waits returns.
std::vector<int64_t> waits_of(const std::function<int64_t(int)>& wait, int count) {
  std::vector<int64_t> out;
  for (int i = 0; i < count; ++i) out.push_back(wait(i));
  return out;
}

// Gives 3, 5, 7 and so on: i = 13 gives 29, and from i = 14 the cap holds it at 30.
int64_t growing_wait(int i) { return 3 + std::min(2 * i, 27); }

// X's check_after_secs as it may come, and the wait it gives.
const std::vector<std::pair<std::optional<int>, int64_t>> kXChecks = {{std::nullopt, 2}, {0, 1},   {45, 30}, {7, 7},
                                                                      {30, 30},          {31, 30}, {1, 1}};

std::string x_pending(int n) {
  // Goes round the seven entries of kXChecks in step with the waits the X case expects: request n
  // uses entry n - 1 and wait i uses entry i. Request 9 therefore sends 0 and must be followed by
  // 1 second. A missing value means 2 seconds, and the others are held between 1 and 30.
  const auto check = kXChecks[static_cast<size_t>(n - 1) % kXChecks.size()].first;
  return std::string(R"({"data":{"processing_info":{"state":"in_progress")") +
         (check ? R"(,"check_after_secs":)" + std::to_string(*check) : std::string()) + "}}}";
}

const char* kTikTokPending = R"({"data":{"status":"PROCESSING_UPLOAD"},"error":{"code":"ok"}})";
const char* kTikTokStillWorking = "TikTok is still working on it. It will appear on your profile when it's ready.";
const char* kFacebookStillGettingReady =
    "Facebook is still getting it ready. It will appear on the Page when it's done.";

// --- polling limits ---------------------------------------------------------------------

TEST_F(UploadLimitsTest, EveryStatusPollingStopsAtItsLimitAfterItsWaits) {
  struct Case {
    const char* name;
    const char* account;
    Protocol upload;
    const char* step;
    int limit;
    std::function<std::string(int n)> pending;  // the answer to the n-th request, from 1
    const char* ready;
    std::function<int64_t(int i)> wait;  // after request i, from 0
    const char* too_long;                // the failure after the limit; nullptr: the run ends well
    const char* note;                    // the note after the limit
    const char* publish_step;
  } cases[] = {
      {"tiktok", "tiktok:tt-1", upload_tiktok, "tt-status", 80, [](int) { return std::string(kTikTokPending); },
       R"({"data":{"status":"PUBLISH_COMPLETE","publicaly_available_post_id":[7311]},"error":{"code":"ok"}})",
       growing_wait, nullptr, kTikTokStillWorking, ""},
      {"instagram", "instagram:1784", upload_instagram_reel, "ig-status", 120,
       [](int) { return std::string(R"({"status_code":"IN_PROGRESS"})"); }, R"({"status_code":"FINISHED"})",
       growing_wait, "Instagram took too long to get the video ready. Try again later.", nullptr, "ig-publish"},
      {"facebook reel", "facebook:104233", upload_facebook_reel, "fbr-status", 60,
       [](int) { return std::string(R"({"status":{"video_status":"processing"}})"); },
       R"({"status":{"video_status":"ready"}})", growing_wait, nullptr, kFacebookStillGettingReady, "fbr-finish"},
      {"x", "x:42", upload_x_video, "x-status", 120, x_pending, R"({"data":{"processing_info":{"state":"succeeded"}}})",
       [](int i) { return kXChecks[static_cast<size_t>(i) % kXChecks.size()].second; },
       "X took too long to get the video ready. Try again later.", nullptr, "x-post"},
      // LinkedIn posts all the same once its reads are spent.
      {"linkedin", "linkedin:urn:li:person:7", upload_linkedin_video, "li-status", 120,
       [](int) { return std::string(R"({"status":"PROCESSING"})"); }, R"({"status":"AVAILABLE"})", growing_wait,
       nullptr, nullptr, "li-post"},
  };
  // Each protocol is called directly, without the queue, and runs twice: once with the ready
  // answer withheld for good and once with it given to the very last request allowed.
  for (const auto& c : cases) {
    for (const bool ready_at_last : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ready_at_last ? ": ready at the last request" : ": never ready"));
      // Counters are never reset between rounds, so each round measures from where the last one
      // ended.
      const int base = fake.count(c.step);
      const int posts = *c.publish_step ? fake.count(c.publish_step) : 0;
      fake.answer_for = [&](const std::string& step, int n) -> std::optional<std::string> {
        if (step != c.step) return std::nullopt;
        // An upload that stopped one request early would miss this answer and end as if it had
        // never been ready.
        if (ready_at_last && n - base == c.limit) return std::string(c.ready);
        return c.pending(n - base);
      };
      forget_waits();
      auto run = run_for(c.account, 1 * MiB + 1);
      auto result = c.upload(run);
      // The hook holds references to this round's variables, so it must be gone before they are.
      fake.answer_for = nullptr;

      // The limit counts requests, not waits. TikTok makes exactly 80 in both rounds, with 80
      // waits when never ready and 79 when the last request succeeds.
      EXPECT_EQ(fake.count(c.step) - base, c.limit);
      // A wait follows every request that was not the end, the last one included.
      EXPECT_EQ(recorded_waits(), waits_of(c.wait, ready_at_last ? c.limit - 1 : c.limit));
      const int posted = *c.publish_step ? fake.count(c.publish_step) - posts : 0;
      // Instagram and X must see the media ready before they post, so running out of requests is
      // an error and nothing may have been posted. The other networks end well at their limit.
      if (!ready_at_last && c.too_long) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(user_message(result.error()), c.too_long);
        EXPECT_EQ(posted, 0);
        continue;
      }
      ASSERT_TRUE(result.ok()) << user_message(result.error());
      if (*c.publish_step) {
        EXPECT_EQ(posted, 1);
      }
      // LinkedIn has no note for its limit, so its run must end without one in both rounds.
      if (!ready_at_last && c.note) {
        EXPECT_EQ(run.notes, std::vector<std::string>{c.note});
      } else {
        EXPECT_TRUE(run.notes.empty());
      }
    }
  }
}

TEST_F(UploadLimitsTest, TikTokStillWorkingEndsWithThePublishIdAndNoAddress) {
  // One pending answer repeats, so the run uses up all its status requests.
  answer_in_turn("tt-status", {kTikTokPending});
  auto run = run_for("tiktok:tt-1", 1 * MiB);
  auto result = upload_tiktok(run);
  ASSERT_TRUE(result.ok());
  // With no public id to report, the result carries the publish id kept in the session, which is
  // also the newest id the fake handed out.
  EXPECT_EQ(result.value().post_id, session_string(run, "publishId"));
  EXPECT_EQ(result.value().post_id, fake.ids().back());
  EXPECT_FALSE(result.value().url);
}

// --- notes --------------------------------------------------------------------------------

TEST_F(UploadLimitsTest, TikTokNotesReachTheJob) {
  const std::string complete =
      R"({"data":{"status":"PUBLISH_COMPLETE","publicaly_available_post_id":[7311]},"error":{"code":"ok"}})";
  struct Case {
    const char* name;
    const char* privacy;
    std::vector<std::string> answers;  // the status answers in turn; the last one repeats
    UploadState end;
    const char* error;
    bool public_id;  // the post is 7311 at its address; else the publish id without one
    std::vector<std::string> notes;
  } cases[] = {
      {"in the inbox",
       "PUBLIC_TO_EVERYONE",
       {kTikTokPending, R"({"data":{"status":"SEND_TO_USER_INBOX"},"error":{"code":"ok"}})"},
       UploadState::done,
       nullptr,
       false,
       {"It is in your TikTok inbox. Open TikTok to finish and post it."}},
      {"complete without a public id",
       "PUBLIC_TO_EVERYONE",
       {R"({"data":{"status":"PUBLISH_COMPLETE"},"error":{"code":"ok"}})"},
       UploadState::done,
       nullptr,
       false,
       {"It is on TikTok, visible only to you."}},
      {"complete for its maker only",
       "SELF_ONLY",
       {complete},
       UploadState::done,
       nullptr,
       true,
       {"It is on TikTok, visible only to you."}},
      {"complete for everyone", "PUBLIC_TO_EVERYONE", {kTikTokPending, complete}, UploadState::done, nullptr, true, {}},
      {"still working after 80 requests",
       "PUBLIC_TO_EVERYONE",
       {kTikTokPending},
       UploadState::done,
       nullptr,
       false,
       {kTikTokStillWorking}},
      {"failed",
       "PUBLIC_TO_EVERYONE",
       {R"({"data":{"status":"FAILED","fail_reason":"duration_check_failed"},"error":{"code":"ok"}})"},
       UploadState::failed,
       "TikTok couldn't post it: duration check failed.",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_in_turn("tt-status", c.answers);
    // The privacy matters to the notes: the two cases that share the same complete answer differ
    // only here, and just the SELF_ONLY one is told that the post is visible only to its maker.
    const std::string id = queue_job("tiktok:tt-1", 1 * MiB, [&](Job& j) { j.request.privacy = c.privacy; });
    const Job job = wait_state(id, c.end);
    // The task has finished with the network by now, so the hook can go before the next case
    // installs its own.
    fake.answer_for = nullptr;
    expect_notes(job, c.notes);
    if (c.error) {
      EXPECT_EQ(job.error, c.error);
      continue;
    }
    ASSERT_TRUE(job.result);
    // A finished job counts all its bytes as sent, also when the network is still working on the
    // video.
    EXPECT_EQ(job.sent, job.size);
    if (c.public_id) {
      EXPECT_EQ(job.result->post_id, "7311");
      // The address needs the public id. The publish id does not lead to a page, so the other
      // branch expects no address.
      EXPECT_EQ(job.result->url, web.url("/@maker/video/7311"));
    } else {
      EXPECT_EQ(job.result->post_id, fake.ids().back());
      EXPECT_FALSE(job.result->url);
    }
  }
}

TEST_F(UploadLimitsTest, FacebookNotesReachTheJobOnce) {
  struct Case {
    const char* name;
    bool as_reel;
    std::vector<std::string> answers;  // the Reel's status answers in turn; the last one repeats
    std::vector<std::string> notes_before;
    UploadState end;
    const char* error;
    std::vector<std::string> notes;
    int status_requests;
  } cases[] = {
      {"a Reel still processing after 60 requests",
       true,
       {R"({"status":{"video_status":"processing"}})"},
       {},
       UploadState::done,
       nullptr,
       {kFacebookStillGettingReady},
       60},
      {"a Reel that already had the note",
       true,
       {R"({"status":{"video_status":"processing"}})"},
       {kFacebookStillGettingReady},
       UploadState::done,
       nullptr,
       {kFacebookStillGettingReady},
       60},
      {"a Reel ready on the second request",
       true,
       {R"({"status":{"video_status":"processing"}})", R"({"status":{"video_status":"published"}})"},
       {},
       UploadState::done,
       nullptr,
       {},
       2},
      {"a Reel Facebook could not use",
       true,
       {R"({"status":{"video_status":"error","processing_phase":{"errors":[{"message":"The video is too short"}]}}})"},
       {},
       UploadState::failed,
       "Facebook couldn't post it: The video is too short.",
       {},
       1},
      {"a Page video", false, {}, {}, UploadState::done, nullptr, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int base = fake.count("fbr-status");
    // The Page video has no answers to script and must make no status request at all, which the
    // count of 0 below confirms.
    answer_in_turn("fbr-status", c.answers);
    const std::string id = queue_job("facebook:104233", 2 * MiB + 7, [&](Job& j) {
      j.request.as_reel = c.as_reel;
      // The job is stored with the note already on it, as after an earlier run, so adding it again
      // would show up as a duplicate.
      j.notes = c.notes_before;
    });
    const Job job = wait_state(id, c.end);
    fake.answer_for = nullptr;
    EXPECT_EQ(fake.count("fbr-status") - base, c.status_requests);
    expect_notes(job, c.notes);
    if (c.error) {
      EXPECT_EQ(job.error, c.error);
      continue;
    }
    ASSERT_TRUE(job.result);
    const std::string video = fake.ids().back();
    EXPECT_EQ(job.result->post_id, video);
    // A Reel and a Page video have different addresses, and only the second contains the Page's
    // id.
    EXPECT_EQ(job.result->url, web.url(c.as_reel ? "/reel/" + video : "/104233/videos/" + video));
    EXPECT_EQ(sha256_hex(fake.stored(video)), sha256_hex(source));
  }
}

// --- X media ids --------------------------------------------------------------------------

TEST_F(UploadLimitsTest, XMediaIdsCarryTheirLifetime) {
  for (const std::optional<int64_t> life : {std::optional<int64_t>(3600), std::optional<int64_t>()}) {
    SCOPED_TRACE(life ? "3600 s" : "no lifetime");
    fake.x_expires_after = life;
    const int64_t before = now_seconds();
    auto run = run_for("x:42", 1 * MiB);
    ASSERT_TRUE(upload_x_video(run).ok());
    const int64_t after = now_seconds();
    // A minute is taken off whatever lifetime X gives: 3600 becomes 3540. Without one, a day is
    // assumed, so 86,400 becomes 86,340.
    const int64_t lifetime = life ? *life - 60 : 86'340;
    ASSERT_TRUE(session_int(run, "expiresAt"));
    // The clock may tick during the run, so the expiry is held between bounds from before and
    // after it instead of being compared exactly.
    EXPECT_GE(*session_int(run, "expiresAt"), before + lifetime);
    EXPECT_LE(*session_int(run, "expiresAt"), after + lifetime);
  }
}

TEST_F(UploadLimitsTest, AnExpiredXMediaIdStartsOverUnlessFinalized) {
  const uint64_t size = 9 * MiB + 5;  // three segments
  struct Case {
    const char* name;
    bool stop_after_finalize;  // else after the first segment
    // Changes the session between the two runs, in place of waiting for the id to grow old.
    std::function<void(UploadRun&)> age;
    bool starts_over;
  } cases[] = {
      {"expired", false, [](UploadRun& r) { session_set(r, "expiresAt", now_seconds() - 10); }, true},
      {"still young", false, [](UploadRun& r) { session_set(r, "expiresAt", now_seconds() + 600); }, false},
      {"no expiry", false, [](UploadRun& r) { r.session.erase("expiresAt"); }, false},
      {"an expiry that is not a number", false, [](UploadRun& r) { session_set(r, "expiresAt", "0"); }, false},
      {"expired after its finalize", true, [](UploadRun& r) { session_set(r, "expiresAt", now_seconds() - 10); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int inits = fake.count("x-init");
    const int appends = fake.count("x-append");
    const int finalizes = fake.count("x-finalize");
    // The first run stops partway, as a pause does.
    StopSignal first;
    auto run = run_for("x:42", size);
    // The fixture's own callback is kept and still called, so progress is recorded as usual while
    // the test watches for its moment to stop.
    const auto record = run.on_change;
    run.signal = &first;
    run.on_change = [&](const UploadRun& r) {
      record(r);
      // Raises the pause from inside the progress callback, which fixes the stopping point: right
      // after the first confirmed segment, or right after the finalize.
      if (c.stop_after_finalize ? session_true(r, "finalized") : session_count(r, "segment") == 1u) first.write(1);
    };
    auto stopped = upload_x_video(run);
    ASSERT_FALSE(stopped.ok());
    ASSERT_EQ(stopped.error().kind, ErrorKind::Paused);
    const std::string old_media = *session_string(run, "mediaId");

    c.age(run);
    StopSignal again;
    // The first signal stays raised once written, so the second run needs a fresh one. Putting the
    // plain callback back keeps it from being stopped again.
    run.signal = &again;
    run.on_change = record;
    {
      // Emptied so that the first entry below belongs to the second run.
      std::lock_guard lock(changes_lock);
      sent.clear();
    }
    auto result = upload_x_video(run);
    ASSERT_TRUE(result.ok()) << user_message(result.error());
    const std::string media = *session_string(run, "mediaId");
    EXPECT_EQ(fake.count("x-init") - inits, c.starts_over ? 2 : 1);
    // One finalize over both runs: media finalized before the pause must not be finalized again.
    EXPECT_EQ(fake.count("x-finalize") - finalizes, 1);
    if (c.starts_over) {
      EXPECT_NE(media, old_media);
      // Sent goes back to 0 before any byte of the new media; the old one got nothing more.
      std::lock_guard lock(changes_lock);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.front(), 0u);
      // One segment for the old media and three for the new. Without a new start the two runs
      // share three segments between them.
      EXPECT_EQ(fake.count("x-append") - appends, 1 + 3);
      // The fake shows bytes never written as zeros, so everything after the old media's first 4
      // MiB segment must still be zero.
      EXPECT_EQ(fake.stored(old_media).substr(4 * MiB), std::string(size - 4 * MiB, '\0'));
    } else {
      EXPECT_EQ(media, old_media);
      EXPECT_EQ(fake.count("x-append") - appends, 3);
    }
    EXPECT_EQ(sha256_hex(fake.stored(media)), sha256_hex(source));
    EXPECT_FALSE(fake.written_twice(media));
    const Json post = parse_json_body(fake.bodies("x-post").back());
    // The post must name the media that was completed, and no abandoned one beside it.
    EXPECT_EQ(post["media"]["media_ids"], Json::array({media}));
  }
}

TEST_F(UploadLimitsTest, AMediaIdXCallsExpiredFailsTheJobAndKeepsWhatXConfirmed) {
  Networks::Fault expired;
  expired.status = 400;
  expired.body = R"({"errors":[{"message":"Media id expired."}],"title":"Invalid Request"})";
  // The first segment is accepted and the second gets the 400. The fault is not cleared before the
  // second run, which must still succeed, so it strikes once.
  expired.skip = 1;
  fake.faults["x-append"] = expired;
  const int inits = fake.count("x-init");
  auto run = run_for("x:42", 9 * MiB + 5);
  auto result = upload_x_video(run);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(user_message(result.error()), "X said: Media id expired.");
  // The refused segment does not count, and the confirmed one stays in the session for the next
  // run.
  EXPECT_EQ(session_count(run, "segment"), 1u);
  EXPECT_EQ(fake.count("x-post"), 0);
  // Our own record says the id is young: the next run goes on with it.
  auto again = upload_x_video(run);
  ASSERT_TRUE(again.ok()) << user_message(again.error());
  // Still a single init over both runs: the second continued with the same media.
  EXPECT_EQ(fake.count("x-init") - inits, 1);
  EXPECT_EQ(sha256_hex(fake.stored(*session_string(run, "mediaId"))), sha256_hex(source));
}

// --- turns to send ------------------------------------------------------------------------

TEST_F(UploadLimitsTest, AJobWaitingForProcessingGivesUpItsTurnToSend) {
  // The networks' processing goes on while the gate is shut: every status wait holds. Shared
  // with the jobs' tasks, which may outlive a failed test's body.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool shut() {
      std::lock_guard hold(lock);
      return !open;
    }
  };
  auto gate = std::make_shared<Gate>();
  // Replaces the recording wait from SetUp with one that blocks until the gate opens.
  net->upload_wait = [gate](std::chrono::nanoseconds, const StopSignal* signal) -> std::optional<AppError> {
    std::unique_lock lock(gate->lock);
    for (;;) {
      if (gate->open) return std::nullopt;
      if (signal) {
        if (auto stop = read_stop_signal(*signal)) return stop;
      }
      // A stop signal does not notify this condition variable, so the loop wakes every 10 ms to
      // read it. Otherwise a failed test would hang while its jobs are being stopped.
      gate->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  };
  fake.answer_for = [gate](const std::string& step, int) -> std::optional<std::string> {
    if (step != "tt-status") return std::nullopt;
    // The status follows the gate too, so a job that slipped past its wait would still be told
    // that processing goes on.
    return gate->shut()
               ? kTikTokPending
               : R"({"data":{"status":"PUBLISH_COMPLETE","publicaly_available_post_id":[7311]},"error":{"code":"ok"}})";
  };
  // Made in this order, the same second or not.
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    // The explicit creation times 1000 to 1003 give the jobs a definite order, and each size
    // differs by one byte.
    ids.push_back(queue_job("tiktok:tt-1", 1 * MiB + static_cast<uint64_t>(i), [&](Job& j) { j.created = 1000 + i; }));
  }
  const auto state_of = [&](const std::string& id) { return find_upload_job(*net, id)->state; };
  const auto sending = [&] {
    std::lock_guard lock(net->uploads.slots_lock);
    return net->uploads.sending;
  };
  // The first three send and then wait for the network; the fourth is sent meanwhile.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(test::wait_until([&] { return state_of(ids[i]) == UploadState::processing; })) << ids[i];
  }
  // With the gate shut none of the first three can finish, so the fourth gets here only if one of
  // them has given up its turn.
  ASSERT_TRUE(test::wait_until([&] { return state_of(ids[3]) == UploadState::processing; }))
      << "the fourth job is " << upload_state_name(state_of(ids[3]));
  // Makes sure the fourth did not get in merely because the first had ended.
  EXPECT_EQ(state_of(ids[0]), UploadState::processing);
  // A job shows "processing" a moment before its turn to send is handed back.
  EXPECT_TRUE(test::wait_until([&] { return sending() == 0u; })) << sending() << " still sending";
  EXPECT_EQ(fake.count("tt-init"), 4);
  {
    // Set under the lock, so a waiter cannot check the old value and then miss the notification.
    std::lock_guard lock(gate->lock);
    gate->open = true;
  }
  gate->changed.notify_all();
  for (const auto& id : ids) {
    const Job job = wait_state(id, UploadState::done);
    EXPECT_EQ(job.sent, job.size);
  }
  fake.answer_for = nullptr;
}

// --- pause and cancel partway -------------------------------------------------------------

TEST_F(UploadLimitsTest, PausedAfterTheFirstPieceEveryNetworkResumesWithoutSendingItTwice) {
  for (const auto& c : kStops) {
    SCOPED_TRACE(c.name);
    const StepCounts before = counts(c);
    const std::string id = hold_second_piece(c);
    ASSERT_EQ(fake.held(), 1);
    // Only the first piece is confirmed at this point. The held one has reached the network but
    // has had no answer, so it must not count as sent.
    const uint64_t first_piece = find_upload_job(*net, id)->sent;
    EXPECT_GT(first_piece, 0u);
    EXPECT_LT(first_piece, c.size);

    control(id, "pause");
    const Job paused = wait_state(id, UploadState::paused);
    EXPECT_FALSE(paused.error);
    EXPECT_EQ(paused.sent, first_piece);
    // The interrupted request has to leave the fake before the job resumes, or it could overlap
    // with the new attempt at the same piece.
    ASSERT_TRUE(test::wait_until([&] { return fake.held() == 0; }));

    control(id, "resume");
    const Job done = wait_state(id, UploadState::done);
    ASSERT_TRUE(done.result);
    EXPECT_EQ(done.sent, c.size);
    const std::string upload = fake.ids().back();
    EXPECT_EQ(sha256_hex(fake.stored(upload)), sha256_hex(source));
    // The hash alone would not show a piece written twice with the same bytes.
    EXPECT_FALSE(fake.written_twice(upload));
    // One upload at the network; the held piece went again, the first did not.
    const StepCounts after = counts(c);
    EXPECT_EQ(after.starts - before.starts, 1);
    // The held request was counted though its piece was not stored. X, with three segments, makes
    // four requests: the first, the held second, the second again and the third.
    EXPECT_EQ(after.pieces - before.pieces, c.pieces + 1);
    EXPECT_EQ(after.posts - before.posts, *c.publish_step ? 1 : 0);
  }
}

// A chunk's progress and its place in the record wait for the gap before
// the job list is written (the list and the page see them at once); a pause
// writes what was held, and the job resumes from it.
TEST_F(UploadLimitsTest, ChunksWriteTheListOncePerGapAndAPauseWritesWhatWasHeld) {
  // Far longer than the test, so no write can come from the gap running out; what is on disk came
  // from a change of state.
  net->uploads.progress_gap = std::chrono::hours(1);
  const auto on_disk = [&](const std::string& id) {
    // Reads and parses the file itself, because the job list in memory is ahead of it while
    // progress is held back.
    auto bytes = read_file(net->uploads_path);
    EXPECT_TRUE(bytes.ok());
    auto jobs = load_upload_jobs(bytes.ok() ? bytes.value() : std::string());
    EXPECT_TRUE(jobs.ok());
    for (const auto& j : jobs.ok() ? jobs.value() : std::vector<Job>{}) {
      if (j.id == id) return j;
    }
    ADD_FAILURE() << "no job " << id << " on disk";
    // A blank job lets the checks that follow fail in the ordinary way after the failure has been
    // reported.
    return Job{};
  };
  for (const auto& c : kStops) {
    SCOPED_TRACE(c.name);
    const std::string id = hold_second_piece(c);
    const Job sending = *find_upload_job(*net, id);
    EXPECT_GT(sending.sent, 0u);
    // The page has the progress already, although the file checked next still says 0.
    EXPECT_EQ(last_view(id)["sent"], Json(sending.sent));
    const Job written = on_disk(id);
    EXPECT_EQ(written.state, UploadState::uploading);
    EXPECT_EQ(written.sent, 0u);
    // The place reached in the upload is held back together with the byte count, so the file
    // describes one consistent earlier moment.
    EXPECT_NE(written.session, sending.session);

    control(id, "pause");
    wait_state(id, UploadState::paused);
    const Job paused = on_disk(id);
    EXPECT_EQ(paused.state, UploadState::paused);
    EXPECT_EQ(paused.sent, sending.sent);
    // Both must arrive together: a byte count without its matching session could not be resumed
    // from.
    EXPECT_EQ(paused.session, sending.session);
    ASSERT_TRUE(test::wait_until([&] { return fake.held() == 0; }));

    control(id, "resume");
    const Job done = wait_state(id, UploadState::done);
    ASSERT_TRUE(done.result);
    // The end of a job is written at once too, without regard to the gap.
    EXPECT_EQ(on_disk(id).state, UploadState::done);
    EXPECT_FALSE(fake.written_twice(fake.ids().back()));
  }
}

TEST_F(UploadLimitsTest, CancelledPartwayNoNetworkPostsAndTheJobKeepsItsRecord) {
  for (const auto& c : kStops) {
    SCOPED_TRACE(c.name);
    const StepCounts before = counts(c);
    const std::string id = hold_second_piece(c);
    ASSERT_EQ(fake.held(), 1);
    // Taken while the second piece is held, as the state that the cancelled job must still show.
    const Job sending = *find_upload_job(*net, id);

    control(id, "cancel");
    const Job cancelled = wait_state(id, UploadState::cancelled);
    EXPECT_FALSE(cancelled.error);
    EXPECT_FALSE(cancelled.result);
    // Nothing else changes: the record and the bytes the network confirmed stay.
    EXPECT_EQ(cancelled.session, sending.session);
    EXPECT_EQ(cancelled.sent, sending.sent);
    ASSERT_TRUE(test::wait_until([&] { return fake.held() == 0; }));
    // The task has ended: no request came after the held one, and none posted.
    const StepCounts after = counts(c);
    EXPECT_EQ(after.starts - before.starts, 1);
    // The first piece and the held one, for every network, whatever number the whole upload would
    // need.
    EXPECT_EQ(after.pieces - before.pieces, 2);
    EXPECT_EQ(after.posts, before.posts);
    // A cancelled job is not resumed.
    control(id, "resume");
    // The request to resume is answered without an error but must change nothing, and no task may
    // be started for the job.
    EXPECT_EQ(find_upload_job(*net, id)->state, UploadState::cancelled);
    EXPECT_FALSE(upload_running(*net, id));
  }
}

}  // namespace
}  // namespace fennlow::social
