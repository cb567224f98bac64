// Upload jobs, "uploads.json", the queue's actions, the publish checks with
// the counting rule the page shares, and the transport's helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/json.h"
#include "core/file_io.h"
#include "social/accounts/account_commands.h"
#include "social/uploads/networks/transport.h"
#include "social/uploads/publish_checks.h"
#include "social/uploads/upload_commands.h"
#include "social/uploads/upload_runner.h"
#include "tests/harness.h"
#include "tests/uploads_support.h"

namespace fennlow::social {
namespace {

namespace fs = std::filesystem;
using test::UploadsTest;

// A read that fails comes back as an empty string, so a missing file looks the same as an empty
// one. The tests compare the text or parse it right after, which is where a failed read shows up.
std::string read_all(const fs::path& p) {
  auto r = read_file(p);
  return r.ok() ? r.value() : std::string();
}

// The path doesn't exist, and the size 10 and time 5 are made up, so a job built here fails its
// file check with kVideoChanged as soon as it runs. Several tests use that failure as the sign
// that a job was started. A test that needs the job to get further must set file, size and
// modified from a real file.
Job sample_job(const std::string& id, UploadState state) {
  Job j;
  j.id = id;
  j.account = "youtube:chan";
  j.platform = "youtube";
  j.file = "/nowhere/clip.mp4";
  j.size = 10;
  j.modified = 5;
  j.state = state;
  j.created = j.updated = 1'000;
  return j;
}

// --- counting, shared with the page ------------------------------------------------

TEST(PublishCounting, EveryRowOfTheSharedTable) {
  // The table lives in the web package and is found relative to the source directory, so moving
  // either one breaks this test. Both sides count by the same rows, and a changed rule needs its
  // row changed there.
  const auto text = read_all(fennlow::test::source_dir() / "../web/packages/app/src/publish/counting_cases.json");
  auto table = parse_json(text);
  ASSERT_TRUE(table && (*table)["cases"].is_array());
  // Without this check an empty list would skip the loop and the test would pass with nothing
  // compared.
  ASSERT_GT((*table)["cases"].size(), 0u);
  for (const auto& row : (*table)["cases"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    const auto p = platform_from_name(row["network"].get<std::string>());
    // An unknown network name ends the whole test here, because the next steps dereference p.
    ASSERT_TRUE(p);
    PostRequest r;
    r.caption = row["caption"].get<std::string>();
    r.title = row["title"].get<std::string>();
    // The columns tags, hashtags, mentions and tagsLength are optional: a row without one leaves
    // that value at its default or skips that comparison. The name, network, caption, title and
    // count must be in each row.
    if (row.contains("tags")) r.tags = row["tags"].get<std::vector<std::string>>();
    EXPECT_EQ(caption_count(*p, r), row["count"].get<size_t>());
    if (row.contains("hashtags")) {
      EXPECT_EQ(count_hashtags(r.caption), row["hashtags"].get<size_t>());
    }
    if (row.contains("mentions")) {
      EXPECT_EQ(count_mentions(r.caption), row["mentions"].get<size_t>());
    }
    if (row.contains("tagsLength")) {
      EXPECT_EQ(youtube_tags_length(r.tags), row["tagsLength"].get<size_t>());
    }
  }
}

// --- each publish rule at its boundary ----------------------------------------------

TEST(PublishChecks, RulesAtTheirBoundaries) {
  // A fixed clock is handed to the check, so the schedule limits can be tested to the second. It
  // has to stay a compile-time constant: the captureless lambdas below read it, and an ordinary
  // variable would have to be captured.
  constexpr int64_t now = 2'000'000'000;
  constexpr uint64_t GiB = 1024ull * 1024 * 1024;
  // One row is a request, built by set from an empty one, plus a file size and the exact refusal
  // text expected. Since the text is compared too, a row that is refused by a different rule than
  // the one it names still fails.
  struct Case {
    const char* name;
    Platform p;
    std::function<void(PostRequest&)> set;
    uint64_t size;
    const char* refusal;  // nullptr: passes
  };
  const auto youtube_ok = [](PostRequest& r) {
    r.title = "T";
    r.privacy = "public";
  };
  // Fills in a valid title and privacy first and applies the row's own change after, so a row can
  // blank or replace either of them. The copy capture matters: the returned lambda outlives this
  // call, and a reference to the parameter would dangle.
  const auto yt = [&](std::function<void(PostRequest&)> more) {
    return [=](PostRequest& r) {
      youtube_ok(r);
      more(r);
    };
  };
  // Limits are mostly tested as pairs, the last value that passes and the first that doesn't. For
  // YouTube's schedule, now + 900 is exactly 15 minutes and passes while now + 899 is refused; at
  // the far end 365 * 86'400 = 31'536'000 seconds passes and one more is refused. A size of 1
  // keeps the size rule out of the rows that test something else.
  const std::vector<Case> cases = {
      {"x 280", Platform::x, [](PostRequest& r) { r.caption = std::string(280, 'a'); }, 1, nullptr},
      {"x 281", Platform::x, [](PostRequest& r) { r.caption = std::string(281, 'a'); }, 1,
       "The caption is too long (at most 280 characters)."},
      {"youtube 5000", Platform::youtube, yt([](PostRequest& r) { r.caption = std::string(5000, 'a'); }), 1, nullptr},
      {"youtube 5001", Platform::youtube, yt([](PostRequest& r) { r.caption = std::string(5001, 'a'); }), 1,
       "The description is too long (at most 5000 characters)."},
      {"youtube 256 GiB", Platform::youtube, youtube_ok, 256 * GiB, nullptr},
      {"youtube 256 GiB + 1", Platform::youtube, youtube_ok, 256 * GiB + 1, "The video is too big for YouTube."},
      {"instagram 300 MiB + 1", Platform::instagram, [](PostRequest&) {}, 300ull * 1024 * 1024 + 1,
       "The video is too big for Instagram."},
      {"youtube 15 minutes ahead", Platform::youtube, yt([](PostRequest& r) { r.publish_at = now + 900; }), 1, nullptr},
      {"youtube 899 s ahead", Platform::youtube, yt([](PostRequest& r) { r.publish_at = now + 899; }), 1,
       "Pick a time for YouTube between 15 minutes from now and 365 days ahead."},
      {"youtube 365 days", Platform::youtube, yt([](PostRequest& r) { r.publish_at = now + 365 * 86'400; }), 1,
       nullptr},
      {"youtube 365 days + 1 s", Platform::youtube, yt([](PostRequest& r) { r.publish_at = now + 365 * 86'400 + 1; }),
       1, "Pick a time for YouTube between 15 minutes from now and 365 days ahead."},
      {"facebook 9 minutes", Platform::facebook, [](PostRequest& r) { r.publish_at = now + 540; }, 1,
       "Pick a time for Facebook between 10 minutes from now and 29 days ahead."},
      {"facebook 10 minutes", Platform::facebook, [](PostRequest& r) { r.publish_at = now + 600; }, 1, nullptr},
      {"x 59 s", Platform::x, [](PostRequest& r) { r.publish_at = now + 59; }, 1,
       "Pick a time for X between a minute from now and 30 days ahead."},
      {"youtube blank title", Platform::youtube, yt([](PostRequest& r) { r.title = " \t "; }), 1,
       "YouTube needs a title."},
      {"youtube title 100", Platform::youtube, yt([](PostRequest& r) { r.title = std::string(100, 't'); }), 1, nullptr},
      {"youtube title 101", Platform::youtube, yt([](PostRequest& r) { r.title = std::string(101, 't'); }), 1,
       "The title is too long (at most 100 characters)."},
      {"youtube < in title", Platform::youtube, yt([](PostRequest& r) { r.title = "a<b"; }), 1,
       "YouTube doesn't allow < or > in titles and descriptions."},
      {"youtube > in description", Platform::youtube, yt([](PostRequest& r) { r.caption = "a>b"; }), 1,
       "YouTube doesn't allow < or > in titles and descriptions."},
      {"youtube tags 500", Platform::youtube, yt([](PostRequest& r) {
         // The two tags hold 494 + 3 = 497 characters. The comma between them adds one and the
         // quotes counted around a tag with a space add two, which makes exactly 500.
         r.tags = {std::string(494, 'a'), "b c"};
       }),
       1, nullptr},
      {"youtube tags 501", Platform::youtube, yt([](PostRequest& r) {
         // One more letter than the row above: 495 + 3 + 1 + 2 = 501, the first length that is
         // refused. Adding up the tag texts alone would give 498 and let it pass.
         r.tags = {std::string(495, 'a'), "b c"};
       }),
       1, "The list of tags is too long (at most 500 characters)."},
      {"youtube no privacy", Platform::youtube, yt([](PostRequest& r) { r.privacy = ""; }), 1,
       "Choose who can watch it on YouTube."},
      {"tiktok no privacy", Platform::tiktok, [](PostRequest&) {}, 1, "Choose who can watch it on TikTok."},
      {"tiktok draft", Platform::tiktok, [](PostRequest& r) { r.draft = true; }, 1, nullptr},
      {"tiktok private brand", Platform::tiktok,
       [](PostRequest& r) {
         // The privacy value is set so that the missing-privacy rule doesn't refuse the request
         // first. What is left to refuse is the pair of private viewing and branded content.
         r.privacy = "SELF_ONLY";
         r.brand_content = true;
       },
       1, "Branded content on TikTok can't be private."},
      {"instagram 30 hashtags", Platform::instagram,
       [](PostRequest& r) {
         // Thirty tags of three characters make a caption of only 90, so the hashtag count is what
         // this row and the next one test, not the caption length.
         for (int i = 0; i < 30; ++i) r.caption += "#t ";
       },
       1, nullptr},
      {"instagram 31 hashtags", Platform::instagram,
       [](PostRequest& r) {
         for (int i = 0; i < 31; ++i) r.caption += "#t ";
       },
       1, "Instagram allows at most 30 hashtags."},
      {"instagram C# is no hashtag", Platform::instagram,
       [](PostRequest& r) {
         for (int i = 0; i < 30; ++i) r.caption += "#t ";
         // The caption already holds the 30 hashtags allowed, so counting even one "C#" would make
         // 31 and turn the pass into a refusal.
         r.caption += "C# C#";
       },
       1, nullptr},
      {"instagram 21 mentions", Platform::instagram,
       [](PostRequest& r) {
         for (int i = 0; i < 21; ++i) r.caption += "@u ";
       },
       1, "Instagram allows at most 20 mentions."},
      {"instagram e-mails are no mentions", Platform::instagram,
       [](PostRequest& r) {
         // There are 25 addresses against a limit of 20 mentions, so the row passes only if an @
         // in the middle of a word isn't counted.
         for (int i = 0; i < 25; ++i) r.caption += "a@b.c ";
       },
       1, nullptr},
      {"facebook title 256", Platform::facebook, [](PostRequest& r) { r.title = std::string(256, 't'); }, 1,
       "The title is too long (at most 255 characters)."},
      {"linkedin empty privacy", Platform::linkedin, [](PostRequest&) {}, 1, nullptr},
      {"linkedin other privacy", Platform::linkedin, [](PostRequest& r) { r.privacy = "FRIENDS"; }, 1,
       "Choose who can see it on LinkedIn."},
      {"linkedin title 201", Platform::linkedin, [](PostRequest& r) { r.title = std::string(201, 't'); }, 1,
       "The title is too long (at most 200 characters)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostRequest r;
    c.set(r);
    const auto refusal = check_post_request(c.p, r, c.size, now);
    if (c.refusal == nullptr) {
      // The streamed text is only evaluated when the expectation fails, and it then shows which
      // rule refused a request that should pass.
      EXPECT_FALSE(refusal) << (refusal ? refusal->text : "");
    } else {
      // Stops before refusal is dereferenced when a request that should be refused was let
      // through.
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->kind, ErrorKind::Invalid);
      EXPECT_EQ(refusal->text, c.refusal);
    }
  }
}

// --- records and uploads.json --------------------------------------------------------

TEST(UploadRecords, RequestFromEmptyObjectWritesEveryKey) {
  // The comparison is on the written text, so key names, their order and the way an unset value is
  // written are all part of what is pinned. Unset texts are "", unset flags are false, and
  // optional values such as publishAt and shareToFeed are null instead of being left out.
  auto r = post_request_from_json(Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(dump_json(post_request_json(*r)),
            R"({"title":"","caption":"","tags":[],"privacy":"","publishAt":null,"coverMs":null,"thumbnail":null,)"
            R"("categoryId":null,"madeForKids":false,"playlistId":null,"draft":false,"disableComment":false,)"
            R"("disableDuet":false,"disableStitch":false,"brandContent":false,"brandOrganic":false,)"
            R"("shareToFeed":null,"asReel":false})");
}

TEST(UploadRecords, JobWrittenCompactlyAndReadBack) {
  Job j = sample_job("a", UploadState::done);
  // The second member is left unset, and its key is expected to be missing from the written
  // result. That differs from a job with no result at all, which writes "result":null, as the end
  // of this test checks.
  j.result = PostResult{"p1", std::nullopt};
  j.session = Json{{"uri", "u"}};
  j.notes = {"n"};
  const std::string bytes = save_upload_jobs({j});
  EXPECT_NE(bytes.find(R"("result":{"postId":"p1"},)"), std::string::npos) << bytes;
  // A search for any space works as a test for compact output because no value in this job
  // contains one. Giving sample_job a text with a space would break it.
  EXPECT_EQ(bytes.find(' '), std::string::npos);
  // A reverse search limited to position 0 only matches at the start, so this pins the first keys
  // and their order, not merely that they appear somewhere.
  EXPECT_EQ(bytes.rfind(R"([{"id":"a","account":"youtube:chan","platform":"youtube","file":"/nowhere/clip.mp4",)"
                        R"("size":10,"modified":5,"request":{)",
                        0),
            0u);
  auto back = load_upload_jobs(bytes);
  ASSERT_TRUE(back.ok());
  // Writing the loaded jobs again and comparing the bytes covers every written field at once,
  // including the session and notes set above.
  EXPECT_EQ(save_upload_jobs(back.value()), bytes);
  j.result.reset();
  EXPECT_NE(save_upload_jobs({j}).find(R"("result":null,)"), std::string::npos);
}

TEST(UploadRecords, DamagedFilesAreRefusedWhole) {
  const std::string good = save_upload_jobs({sample_job("a", UploadState::queued)});
  // The undamaged text has to load first. Otherwise the rows below could be refused for a reason
  // that has nothing to do with their damage.
  ASSERT_TRUE(load_upload_jobs(good).ok());
  // Damages one spot in a copy of the good text. If the format changes and the spot isn't found,
  // find returns npos and replace throws, so a stale row fails loudly instead of testing intact
  // text.
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unknown state", replace(R"("state":"queued")", R"("state":"sending")")},
      {"negative size", replace(R"("size":10)", R"("size":-1)")},
      {"fractional size", replace(R"("size":10)", R"("size":1.5)")},
      {"missing id", replace(R"("id":"a",)", "")},
      {"missing request", replace(R"("request":{)", R"("req":{)")},
      {"tags not text", replace(R"("tags":[])", R"("tags":[1])")},
      {"result without postId", replace(R"("result":null)", R"("result":{"url":"x"})")},
      {"not json", "[{"},
      {"not a list", "{}"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // One bad record refuses the entire list; there is no partial result with the readable jobs.
    // The store depends on this to know that a file must be kept aside.
    EXPECT_FALSE(load_upload_jobs(text).ok());
  }
  // Keys in any order, unknown keys ignored, optional ones defaulted.
  auto loose =
      load_upload_jobs(R"([{"updated":2,"created":1,"sent":0,"state":"paused","request":{},"modified":0,"size":1,)"
                       R"("file":"/f","platform":"x","account":"x:1","id":"b","extra":true}])");
  ASSERT_TRUE(loose.ok());
  // The text has no session key, and a missing one reads as null.
  EXPECT_TRUE(loose.value()[0].session.is_null());
  EXPECT_EQ(loose.value()[0].state, UploadState::paused);
}

TEST(UploadRecords, SessionSettersMakeAnObjectAndKeepOtherMembers) {
  // A session that isn't an object, whether null, a list, a number or a text, is replaced by a new
  // object. The old value is dropped, as the list holding 1 shows: nothing of it remains beside
  // "done".
  for (const Json& start : {Json(nullptr), Json::array({1}), Json(5), Json("x")}) {
    Job j = sample_job("a", UploadState::queued);
    j.session = start;
    set_session_flag(j, "done");
    EXPECT_EQ(dump_json(j.session), R"({"done":true})");
  }
  Job j = sample_job("a", UploadState::queued);
  set_session_text(j, "uri", "u1");
  set_session_int(j, "at", -5);
  set_session_uint(j, "n", 7);
  set_session_zero(j, "z");
  // Setting a key that exists replaces its value where it stands. "uri" therefore stays first in
  // the expected text, with u2 instead of u1, and the other members are kept.
  set_session_text(j, "uri", "u2");
  EXPECT_EQ(dump_json(j.session), R"({"uri":"u2","at":-5,"n":7,"z":0})");
  EXPECT_EQ(session_text(j, "uri"), "u2");
  EXPECT_FALSE(session_text(j, "at"));  // another type counts as absent
  EXPECT_FALSE(session_flag(j, "uri"));
  add_job_note(j, "once");
  // Adding a note with the same text again changes nothing, so a step that is repeated can add its
  // note each time without filling the list.
  add_job_note(j, "once");
  EXPECT_EQ(j.notes.size(), 1u);
}

TEST(UploadRecords, ModifiedTimeBefore1970OrMissingIsZero) {
  test::TempDir dir;
  const auto f = dir / "old.mp4";
  std::ofstream(f) << "x";
  // The call takes an access time and a modification time, in that order. Both are 100 seconds
  // before 1970, a value that an unsigned result can't hold and that a plain conversion would turn
  // into a huge number.
  const timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_EQ(file_modified_seconds(f), 0u);
  EXPECT_EQ(file_modified_seconds(dir / "missing.mp4"), 0u);
  // The 0.9 seconds must be dropped, not rounded up: the result is 1'700'000'000 and not one more.
  // Jobs store this number and compare it later, so it has to come out the same each time.
  const timespec later[2] = {{1'700'000'000, 900'000'000}, {1'700'000'000, 900'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), later, 0), 0);
  EXPECT_EQ(file_modified_seconds(f), 1'700'000'000u);
}

// --- the queue --------------------------------------------------------------------------

TEST_F(UploadsTest, DamagedUploadsFileIsMovedAsideNeverOverwritten) {
  fs::create_directories(net->social_dir);
  // The record lacks most of its keys and has an unknown state, so the file is refused whole and
  // lists as empty.
  std::ofstream(net->uploads_path) << R"([{"id":"a","state":"sending"}])";
  EXPECT_TRUE(list_upload_jobs(*net).empty());
  EXPECT_EQ(read_all(net->uploads_path), R"([{"id":"a","state":"sending"}])");  // reading changes nothing
  // The first store is what moves the damaged file aside. It must happen before the new list is
  // written, or the only copy of the old contents would be lost.
  store_upload_job(*net, sample_job("b", UploadState::paused));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(net->social_dir)) {
    if (e.path().filename().string().rfind("uploads.damaged-", 0) == 0) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_all(aside[0]), R"([{"id":"a","state":"sending"}])");
  // The new file holds just the stored job; nothing from the damaged one is carried over.
  auto now_stored = load_upload_jobs(read_all(net->uploads_path));
  ASSERT_TRUE(now_stored.ok());
  ASSERT_EQ(now_stored.value().size(), 1u);
  EXPECT_EQ(now_stored.value()[0].id, "b");
}

TEST_F(UploadsTest, ReadingAndUnchangedStoresNeverWrite) {
  EXPECT_FALSE(find_upload_job(*net, "nobody"));
  EXPECT_TRUE(list_upload_jobs(*net).empty());
  EXPECT_FALSE(fs::exists(net->uploads_path));
  store_upload_job(*net, sample_job("a", UploadState::paused));
  const auto first = fs::last_write_time(net->uploads_path);
  // Removing the file turns it into a detector: any write during the next store would create it
  // again. That is more exact than comparing write times, which can be equal for two writes close
  // together.
  fs::remove(net->uploads_path);
  store_upload_job(*net, sample_job("a", UploadState::paused));  // the same job again
  EXPECT_FALSE(fs::exists(net->uploads_path));
  (void)first;
}

// Progress alone waits for its gap (the network's status query is what a
// resume trusts); a state change writes at once, with the progress held so far.
TEST_F(UploadsTest, ProgressWaitsForItsGapAndStateChangesWriteAtOnce) {
  // Reads the file itself, not the list in memory, since the two differ while progress is held. An
  // empty list gives a default Job, so a missing record shows as a wrong state or count instead of
  // a crash.
  const auto on_disk = [&] {
    auto jobs = load_upload_jobs(read_all(net->uploads_path));
    EXPECT_TRUE(jobs.ok());
    return jobs.ok() && !jobs.value().empty() ? jobs.value()[0] : Job{};
  };
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration gap;
    uint64_t sent_on_disk;  // after two progress reports, 4 then 7
  };
  const std::vector<Case> cases = {
      {"within the gap", std::chrono::hours(1), 0},
      {"gap passed", std::chrono::steady_clock::duration::zero(), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows use the id "a". Clearing the list makes the second row start from sent 0 rather
    // than from the 7 of the first.
    with_upload_jobs(*net, [](std::vector<Job>& jobs) { jobs.clear(); });
    // An hour can't pass during the test, so both reports stay in memory and the file keeps the 0
    // of the first store. With a gap of zero each report is due at once, and the file ends at 7.
    net->uploads.progress_gap = c.gap;
    Job j = sample_job("a", UploadState::uploading);
    store_upload_job(*net, j);
    report_upload_progress(*net, j, 4, upload_context(*net));
    report_upload_progress(*net, j, 7, upload_context(*net));
    EXPECT_EQ(find_upload_job(*net, "a")->sent, 7u);  // the list and the page see it at once
    EXPECT_EQ(on_disk().sent, c.sent_on_disk);
    // Looking at the list never writes held progress.
    if (c.sent_on_disk == 0) {
      // The file is removed so that a write caused by listing would show up as a new file. The
      // update below then has to write it again, with the held 7.
      fs::remove(net->uploads_path);
      EXPECT_EQ(list_upload_jobs(*net).size(), 1u);
      EXPECT_FALSE(fs::exists(net->uploads_path));
    }
    j.state = UploadState::paused;
    update_upload_job(*net, j, upload_context(*net));
    EXPECT_EQ(on_disk().state, UploadState::paused);
    EXPECT_EQ(on_disk().sent, 7u);
  }
}

// These jobs have no running task, so control_upload must change the record and send the event
// itself before it returns. Finished states are left alone by pause, cancel and resume, and an
// action that changes nothing sends no event. Forget removes the record without an event.
TEST_F(UploadsTest, ControlActionsOnJobsWithoutATask) {
  struct Case {
    const char* action;
    UploadState from;
    std::optional<UploadState> to;  // none: removed
    int events;
  };
  const std::vector<Case> cases = {
      {"pause", UploadState::queued, UploadState::paused, 1},
      {"pause", UploadState::paused, UploadState::paused, 0},
      {"pause", UploadState::done, UploadState::done, 0},
      {"cancel", UploadState::queued, UploadState::cancelled, 1},
      {"cancel", UploadState::paused, UploadState::cancelled, 1},
      {"cancel", UploadState::uploading, UploadState::cancelled, 1},
      {"cancel", UploadState::done, UploadState::done, 0},
      {"cancel", UploadState::failed, UploadState::failed, 0},
      {"resume", UploadState::done, UploadState::done, 0},
      {"resume", UploadState::cancelled, UploadState::cancelled, 0},
      {"forget", UploadState::done, std::nullopt, 0},
      {"forget", UploadState::failed, std::nullopt, 0},
  };
  const auto notifier = upload_context(*net);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " on " + upload_state_name(c.from));
    store_upload_job(*net, sample_job("j", c.from));
    // The counter runs on across the rows, so each row compares the difference and not the total.
    const int before = events_seen.load();
    ASSERT_TRUE(control_upload(*net, "j", c.action, notifier).ok());
    auto after = find_upload_job(*net, "j");
    if (c.to) {
      ASSERT_TRUE(after);
      EXPECT_EQ(after->state, *c.to);
    } else {
      EXPECT_FALSE(after);
    }
    EXPECT_EQ(events_seen.load() - before, c.events);
    // The next row stores the same id in another state and must start from an empty list.
    with_upload_jobs(*net, [](std::vector<Job>& jobs) { jobs.clear(); });
  }
  // An unknown job isn't an error, so an action that arrives after the job was removed does no
  // harm.
  EXPECT_TRUE(control_upload(*net, "nobody", "pause", notifier).ok());
  // The list is empty at this point, so the action's name is refused whether or not the job
  // exists.
  const auto unknown = control_upload(*net, "j", "stop", notifier);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), AppError::invalid("Unknown action."));
}

TEST_F(UploadsTest, AnUpdateNeverBringsBackAForgottenJob) {
  Job j = sample_job("gone", UploadState::uploading);
  store_upload_job(*net, j);
  with_upload_jobs(*net, [](std::vector<Job>& jobs) { jobs.clear(); });
  const int before = events_seen.load();
  // Here j is the copy a running task would still hold after its record was removed. An update
  // only changes a record that is there, unlike store_upload_job, which adds one, and it sends no
  // event when it finds none.
  update_upload_job(*net, j, upload_context(*net));
  EXPECT_FALSE(find_upload_job(*net, "gone"));
  EXPECT_EQ(events_seen.load(), before);
}

TEST_F(UploadsTest, RestartStartsUnfinishedJobsOnly) {
  // Files that changed: every started job fails at its file check, which shows it started.
  const std::vector<UploadState> states = {UploadState::queued,     UploadState::waiting,  UploadState::uploading,
                                           UploadState::processing, UploadState::paused,   UploadState::done,
                                           UploadState::failed,     UploadState::cancelled};
  // The ids are the positions in states, and the checks below split them at 4: the first four are
  // unfinished and must start, the last four must stay. A new state has to go on the right side of
  // that split.
  for (size_t i = 0; i < states.size(); ++i) store_upload_job(*net, sample_job(std::to_string(i), states[i]));
  resume_uploads(*net);
  for (size_t i = 0; i < 4; ++i) {
    const Job j = wait_state(std::to_string(i), UploadState::failed);
    EXPECT_EQ(j.error, kVideoChanged);
  }
  for (size_t i = 4; i < states.size(); ++i) EXPECT_EQ(find_upload_job(*net, std::to_string(i))->state, states[i]);
}

// The program starts its unfinished jobs again a while after it starts, and
// leaves the others as they are.
TEST(UploadsAtStart, UnfinishedJobsStartAgainAfterAWhile) {
  // Taken before the program is built, so the time measured includes all of its start. The wait
  // can only look longer than it was, never shorter, which suits a lower bound.
  const auto starting = std::chrono::steady_clock::now();
  // The callback receives the home directory and puts the stored jobs there, so the program finds
  // them as if left by an earlier run.
  test::BasicHarness<test::EventRecorder> h([](const fs::path& home) {
    test::write_text(
        home / "data/com.tolvdevelopers.fennlow/social/uploads.json",
        save_upload_jobs({sample_job("left", UploadState::uploading), sample_job("done", UploadState::done)}));
  });
  auto net = h.states.get<SocialNet>();
  ASSERT_TRUE(net);
  // The job tells the page once it started: its file changed, so it fails at once.
  ASSERT_FALSE(h.shell.wait_for("social-upload", 1).empty());
  // Checked after the first event has arrived. A job started right away would have failed its file
  // check early and sent its event before the delay was over.
  EXPECT_GE(std::chrono::steady_clock::now() - starting, kResumeUploadsAfter);
  const Job left = test::wait_job_state(*net, "left", UploadState::failed);
  EXPECT_EQ(left.error, kVideoChanged);
  EXPECT_EQ(find_upload_job(*net, "done")->state, UploadState::done);
}

TEST(UploadsAtStart, AJobsTaskKeepsTheSharedStateUntilItEnds) {
  // The program lets go of its states before the blocking pool ends its
  // tasks: a task that starts or goes on after that still has the state.
  test::TempDir dir;
  auto net = make_social_net(dir / "data", dir / "cache", "http://127.0.0.1:9");
  std::vector<std::function<void()>> held;
  // Replaces the way tasks are run with one that only keeps them. The test then decides when the
  // task runs, and can drop its own reference to the state first.
  net->uploads.spawn = [&held](std::function<void()> task) { held.push_back(std::move(task)); };
  store_upload_job(*net, sample_job("left", UploadState::queued));
  start_upload_job(*net, "left", upload_context(*net));
  ASSERT_EQ(held.size(), 1u);
  std::weak_ptr<SocialNet> weak = net;
  // Drops the test's own reference. If the task held only a plain reference, the state would end
  // here and running the task would touch freed memory.
  net.reset();
  ASSERT_FALSE(weak.expired());
  held.front()();
  EXPECT_EQ(find_upload_job(*weak.lock(), "left")->error, kVideoChanged);
  // Running the task doesn't release the state; destroying it does. The weak pointer expires only
  // now, which also shows that nothing else, such as a reference from the state to itself, keeps
  // it alive.
  held.clear();
  EXPECT_TRUE(weak.expired());
}

TEST_F(UploadsTest, AScheduleWaitStopsAtOnce) {
  // A network without a schedule of its own: the job waits for the time itself.
  const auto key = connect("tiktok", "tt");
  const auto file = video("a.mp4", 100);
  Job j = sample_job("later", UploadState::queued);
  j.account = key;
  j.platform = "tiktok";
  j.file = file.string();
  // Size and time must match the real file, or the job would fail its file check and never reach
  // the wait.
  j.size = 100;
  j.modified = file_modified_seconds(file);
  j.request.publish_at = now_seconds() + 3'600;
  store_upload_job(*net, j);
  const auto notifier = upload_context(*net);
  // Pause comes first because a paused job can be started again, and the second round needs the
  // job waiting once more. The scheduled time is an hour away, so neither wait can end by itself.
  for (const char* action : {"pause", "cancel"}) {
    SCOPED_TRACE(action);
    start_upload_job(*net, "later", notifier);
    ASSERT_TRUE(wait_for([&] { return find_upload_job(*net, "later")->state == UploadState::waiting; }));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(control_upload(*net, "later", action, notifier).ok());
    wait_state("later", std::string(action) == "pause" ? UploadState::paused : UploadState::cancelled);
    // The limit of one second means the wait has to be woken by the action. A wait that only
    // looked for it every few seconds would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  }
}

// --- publishing -------------------------------------------------------------------------

TEST_F(UploadsTest, PublishRefusesTargetCountsAndMakesNothing) {
  const auto key = connect("youtube", "chan");
  const auto file = video("a.mp4", 100);
  Target t{key, {}, std::nullopt};
  t.request.title = "T";
  t.request.privacy = "public";
  // No target and 25 targets are refused with the same text. The targets themselves are valid, so
  // only their number can be the reason.
  for (size_t n : {size_t{0}, size_t{25}}) {
    auto r = publish_uploads(*net, scope, file.string(), std::vector<Target>(n, t));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::invalid("Choose where to post it."));
  }
  // A refusal of a later target (another file) makes no job for the earlier ones either.
  const auto other = video("b.mp4", 100);
  Target bad = t;
  bad.file = other.string();
  bad.request.title = "";
  // The first two targets are valid and the third has its own file and an empty title. All targets
  // must be checked before a job is made, or the first two would already be queued when the third
  // is refused.
  auto r = publish_uploads(*net, scope, file.string(), {t, t, bad});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::invalid("YouTube needs a title."));
  Target elsewhere = t;
  fs::create_directories(root / "data");
  std::ofstream(root / "data" / "x.mp4") << "x";
  // The file exists, so it is refused for where it lies and not because it is missing.
  elsewhere.file = (root / "data" / "x.mp4").string();
  EXPECT_EQ(publish_uploads(*net, scope, file.string(), {t, elsewhere}).error().kind, ErrorKind::PathNotAllowed);
  Target stranger = t;
  stranger.account = "youtube:nobody";
  EXPECT_EQ(publish_uploads(*net, scope, file.string(), {t, stranger}).error(),
            AppError::invalid("That account isn't connected."));
  // A file of zero bytes is reported as not found, the same kind as a missing one.
  const auto empty = video("empty.mp4", 0);
  EXPECT_EQ(publish_uploads(*net, scope, empty.string(), {t}).error().kind, ErrorKind::NotFound);
  const auto tiktok = connect("tiktok", "tt");
  Target tt{tiktok, {}, std::nullopt};
  tt.request.privacy = "EVERYONE";
  EXPECT_EQ(publish_uploads(*net, scope, file.string(), {t, tt}).error(),
            AppError::invalid("Choose who can watch it on TikTok."));
  // Checked once after all the refusals, so it covers each of them: no job in the list, and not
  // even an empty file written.
  EXPECT_TRUE(list_upload_jobs(*net).empty());
  EXPECT_FALSE(fs::exists(net->uploads_path));
}

TEST_F(UploadsTest, PublishMakesQueuedJobsAndTheListIsNewestFirst) {
  youtube.set_stall_all(true);  // the jobs stay where they are
  const auto key = connect("youtube", "chan");
  const auto file = video("a.mp4", 100);
  Target t{key, {}, std::nullopt};
  t.request.title = "  Title  ";
  t.request.privacy = "unlisted";
  auto r = publish_uploads(*net, scope, file.string(), {t});
  ASSERT_TRUE(r.ok()) << r.error().text;
  ASSERT_EQ(r.value().size(), 1u);
  const Json& view = r.value()[0];
  std::vector<std::string> keys;
  // The view is compared by its keys in order. It is smaller than the stored record: session,
  // modified and the full request stay out, and only the title and publishAt appear from the
  // request.
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "account", "platform", "file", "title", "size", "sent", "state",
                                            "publishAt", "result", "error", "notes", "created", "updated"}));
  EXPECT_EQ(view["state"], "queued");
  EXPECT_EQ(view["file"], file.string());
  EXPECT_EQ(view["id"].get<std::string>().size(), 36u);
  const Job stored = *find_upload_job(*net, view["id"].get<std::string>());
  EXPECT_EQ(stored.size, 100u);
  EXPECT_EQ(stored.modified, file_modified_seconds(file));
  // An older job lists after the new one.
  Job old = sample_job("old", UploadState::done);
  // This job is stored last but created long before the other, so it comes second only if the list
  // is sorted by creation time and not by the order of storing.
  old.created = 5;
  store_upload_job(*net, old);
  const Json list = uploads_json(*net);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], view["id"]);
  EXPECT_EQ(list[1]["id"], "old");
}

TEST_F(UploadsTest, AtMostThreeSendAtOnceInCreationOrder) {
  youtube.set_stall_all(true);
  const auto key = connect("youtube", "chan");
  const auto file = video("a.mp4", 100);
  const auto notifier = upload_context(*net);
  // Stores a job with a matching real file and starts it at once. The creation time is a parameter
  // because the order of turns is decided by it, while the order of calls is the order of
  // starting.
  const auto add = [&](const std::string& id, int64_t created) {
    Job j = sample_job(id, UploadState::queued);
    j.account = key;
    j.file = file.string();
    j.size = 100;
    j.modified = file_modified_seconds(file);
    j.created = created;
    store_upload_job(*net, j);
    start_upload_job(*net, id, notifier);
  };
  const auto state_of = [&](const std::string& id) { return find_upload_job(*net, id)->state; };
  const auto waiting = [&] {
    // Upload tasks change this list from other threads, so it is read under its lock.
    std::lock_guard lock(net->uploads.slots_lock);
    return net->uploads.waiting.size();
  };
  for (int i = 0; i < 3; ++i) add("sending" + std::to_string(i), 100 + i);
  // All three turns must be taken before more jobs are added. Without this wait "newer" could get
  // one of them, and the checks below would fail at random.
  ASSERT_TRUE(wait_for([&] { return youtube.stalled_count() == 3; }));
  // Two more wait their turn; the one made earlier was started last.
  add("newer", 300);
  add("older", 200);
  // Both jobs have to be in line before a turn is freed. If "newer" stood there alone it would
  // rightly get the turn, although "older" was made first.
  ASSERT_TRUE(wait_for([&] { return waiting() == 2; }));
  EXPECT_EQ(state_of("newer"), UploadState::queued);
  EXPECT_EQ(state_of("older"), UploadState::queued);
  // Cancelling one sending job frees one turn. It goes to "older", created at 200, and not to
  // "newer", created at 300, even though "newer" has waited longer.
  ASSERT_TRUE(control_upload(*net, "sending0", "cancel", notifier).ok());
  wait_state("sending0", UploadState::cancelled);
  ASSERT_TRUE(wait_for([&] { return state_of("older") == UploadState::uploading; }));
  EXPECT_EQ(state_of("newer"), UploadState::queued);
  EXPECT_EQ(waiting(), 1u);
  // A job waiting for its turn pauses at once.
  ASSERT_TRUE(control_upload(*net, "newer", "pause", notifier).ok());
  wait_state("newer", UploadState::paused);
}

TEST_F(UploadsTest, DisconnectMidUploadLeavesNoJob) {
  youtube.set_stall_all(true);
  const auto key = connect("youtube", "chan");
  const auto file = video("a.mp4", 100);
  Target t{key, {}, std::nullopt};
  t.request.title = "T";
  t.request.privacy = "public";
  auto r = publish_uploads(*net, scope, file.string(), {t});
  ASSERT_TRUE(r.ok());
  const std::string id = r.value()[0]["id"];
  // The request has reached the test server and hangs there, so the disconnect hits a job that is
  // really sending and not one still in the queue.
  ASSERT_TRUE(wait_for([&] { return youtube.stalled.load(); }));
  ASSERT_TRUE(social_disconnect(*net, key).ok());
  // The task may still be ending when the disconnect returns. Only after it is gone can the test
  // show that its last update didn't bring the record back.
  wait_idle();
  EXPECT_FALSE(find_upload_job(*net, id));
  // The page's row hears that the job ended.
  {
    // Events arrive from other threads, so the list is read under its lock. The last one says
    // "cancelled" although the job is no longer stored: the page would otherwise keep a row that
    // never ends.
    std::lock_guard lock(events_lock);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["id"], id);
    EXPECT_EQ(events.back()["state"], "cancelled");
  }
  auto stored = load_upload_jobs(read_all(net->uploads_path));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored.value().empty());
}

// --- transport ----------------------------------------------------------------------------

TEST(UploadTransport, ReadsExactRanges) {
  test::TempDir dir;
  const auto f = dir / "v.mp4";
  std::ofstream(f) << "0123456789";
  Job j = sample_job("a", UploadState::uploading);
  j.file = f.string();
  // The range runs from the first offset up to, but not including, the second: 2 to 5 gives three
  // bytes, "234", and 4 to 4 gives none without an error.
  EXPECT_EQ(read_upload_chunk(j, 2, 5).value(), "234");
  EXPECT_EQ(read_upload_chunk(j, 4, 4).value(), "");
  // The file has 10 bytes, so 8 to 12 could only give "89". A short chunk is an error here,
  // because the caller has already announced the length it will send.
  EXPECT_EQ(read_upload_chunk(j, 8, 12).error(), AppError::io("unexpected end of file"));
  j.file = (dir / "missing.mp4").string();
  EXPECT_EQ(read_upload_chunk(j, 0, 1).error(), AppError::not_found());
  EXPECT_EQ(user_message(read_upload_chunk(j, 0, 1).error()), "That file is missing.");
}

TEST_F(UploadsTest, ProgressNeverPassesTheSize) {
  Job j = sample_job("a", UploadState::uploading);
  store_upload_job(*net, j);
  report_upload_progress(*net, j, 50, upload_context(*net));
  // The job's size is 10, so a report of 50 is stored as 10 and a progress bar can't pass its end.
  EXPECT_EQ(find_upload_job(*net, "a")->sent, 10u);
  // The single event comes from the progress report; storing a job sends none.
  EXPECT_EQ(events_seen.load(), 1);
}

TEST(UploadTransport, UploadAddressesAreChecked) {
  // These two local addresses stand for the networks in the tests. They are accepted only in rows
  // where https_only is false; the same address with it set to true is refused.
  test::TestHosts hosts{{"127.0.0.1:8123", "127.0.0.1:9"}};
  const std::vector<std::string> google{"googleapis.com"};
  const std::vector<std::string> linkedin{"linkedin.com", "licdn.com"};
  struct Case {
    bool https_only;
    const char* url;
    const std::vector<std::string>* suffixes;
    const char* accepted_as;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {true, "https://www.googleapis.com/upload/x?id=1", &google, "https://www.googleapis.com/upload/x?id=1"},
      {true, "https://googleapis.com/u", &google, "https://googleapis.com/u"},
      {true, "https://UPLOAD.GoogleAPIs.com/u", &google, "https://upload.googleapis.com/u"},
      {true, "https://www.googleapis.com:443/u", &google, "https://www.googleapis.com/u"},
      {true, "https://www.googleapis.com:8443/u", &google, nullptr},
      {true, "https://evilgoogleapis.com/u", &google, nullptr},
      {true, "https://user@www.googleapis.com/u", &google, nullptr},
      {true, "http://www.googleapis.com/u", &google, nullptr},
      {true, "https://media.licdn.com/u", &linkedin, "https://media.licdn.com/u"},
      {true, "https://www.googleapis.com/a@b/c", &google, "https://www.googleapis.com/a@b/c"},
      {true, "https://evil.com\\@www.googleapis.com/u", &google, nullptr},
      // The parser decodes the dot: the name checked is the name connected to.
      {true, "https://evil.com%2Egoogleapis.com/u", &google, "https://evil.com.googleapis.com/u"},
      {true, "https://evil.com%2E/u", &google, nullptr},
      {true, "https://www.googleapis.com./u", &google, nullptr},
      {true, "https://[2001:db8::1]/u", &google, nullptr},
      {true, "https://googleapis.com.evil.com/u", &google, nullptr},
      {true, "not a url", &google, nullptr},
      {true, "http://127.0.0.1:8123/upload", &google, nullptr},
      {false, "http://127.0.0.1:8123/upload", &google, "http://127.0.0.1:8123/upload"},
      {false, "http://127.0.0.1:9/x", &google, "http://127.0.0.1:9/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_upload_url(c.https_only, c.url, *c.suffixes);
    if (c.accepted_as == nullptr) {
      // The address is only read when the assertion fails, which is when r holds a value, so r->
      // is valid there.
      ASSERT_FALSE(r.ok()) << r->text;
      // All refusals give the same error, whatever the reason, so the rows can't tell which rule
      // refused them.
      EXPECT_EQ(r.error(),
                AppError::of(ErrorKind::Platform, "The network sent an upload address Fennlow doesn't trust"));
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->text, c.accepted_as);
    }
  }
}

// The extension is matched without regard to case, and an unknown or missing one counts as
// video/mp4. In "/v.d/clip" the dot belongs to the directory, so the file has no extension.
TEST(UploadTransport, VideoTypesByExtension) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/v/clip.MOV", "video/quicktime"}, {"/v/clip.WebM", "video/webm"}, {"/v/clip.mkv", "video/mp4"},
      {"/v/clip", "video/mp4"},           {"/v.d/clip", "video/mp4"},     {"/v/clip.mp4", "video/mp4"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(video_mime_for_extension(path), mime) << path;
}

}  // namespace
}  // namespace fennlow::social
