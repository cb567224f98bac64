// The upload protocols' pure rules as tables: streamed multipart bodies,
// TikTok's chunk plan, X's segments, the ranges Facebook names, LinkedIn's
// parts and commentary, and ids kept to one path segment.
#include <gtest/gtest.h>

#include <fstream>

#include "social/uploads/networks/facebook_upload.h"
#include "social/uploads/networks/linkedin_upload.h"
#include "social/uploads/networks/multipart.h"
#include "social/uploads/networks/ranges.h"
#include "social/uploads/networks/tiktok_upload.h"
#include "social/uploads/networks/x_upload.h"
#include "tests/test_support.h"

namespace fennlow::social {
namespace {

// Runs table rows through the helpers that split a file into pieces, build request bodies and read
// the services' answers, with no server involved. Only the multipart tests touch the disk, each in
// its own temporary directory, and no test depends on another. Two conventions for the end of a
// piece meet here: byte ranges for TikTok, X and Facebook stop before their end, while a LinkedIn
// part includes its last byte. Assertions stream the row's name or input, so a failure inside a
// loop can be traced to its row.
constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t GiB = 1024 * MiB;

// Replaces the whole content of the file. The temporary stream is closed at the end of the
// statement, so the bytes can be read back as soon as this returns. Binary mode stops Windows from
// rewriting newline bytes, which would shift the offsets.
void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(UploadMultipart, BoundariesAreFreshAndUrlSafe) {
  const auto a = multipart_new().boundary;
  const auto b = multipart_new().boundary;
  EXPECT_NE(a, b);
  for (const auto& boundary : {a, b}) {
    // Eight characters of fixed prefix and sixteen that vary. The size is asserted first because
    // the later steps cut the text at position 8.
    ASSERT_EQ(boundary.size(), 8u + 16u) << boundary;
    EXPECT_EQ(boundary.rfind("fennlow-", 0), 0u);
    for (const char c : boundary.substr(8))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
  }
}

TEST(UploadMultipart, LaysOutPartsAndReadsTheFileRangeOnlyWhenSent) {
  test::TempDir dir;
  const auto video = dir / "v.bin";
  write_bytes(video, "xxABzz");
  auto form = multipart_new();
  multipart_add_text(form, "segment_index", "0");
  // Offset 2 and length 2 pick "AB" out of "xxABzz", so the neighbouring bytes must not show up in
  // the body.
  multipart_add_file(form, "media", "segment.bin", video, 2, 2);
  const auto done = multipart_finish(form);
  const std::string b = form.boundary;
  EXPECT_EQ(done.content_type, "multipart/form-data; boundary=" + b);
  const std::string expected = "--" + b + "\r\ncontent-disposition: form-data; name=\"segment_index\"\r\n\r\n0\r\n--" +
                               b + "\r\ncontent-disposition: form-data; name=\"media\"; filename=\"segment.bin\"\r\n" +
                               "content-type: application/octet-stream\r\n\r\nAB\r\n--" + b + "--\r\n";
  // The body's size is known before any file byte is read, so it must count the declared length of
  // the range and not what a read returns.
  EXPECT_EQ(done.body.size(), expected.size());
  // The file is read as the body goes out: a change before sending is what is sent.
  write_bytes(video, "xxCDzz");
  auto text = read_body(done.body);
  ASSERT_TRUE(text.ok());
  std::string changed = expected;
  // Two bytes replace two bytes, so the size computed earlier still holds for the changed file.
  changed.replace(changed.find("AB\r\n"), 2, "CD");
  EXPECT_EQ(text.value(), changed);
}

TEST(UploadMultipart, SmallReadsCrossPiecesAndFailuresNameTheFile) {
  test::TempDir dir;
  const auto video = dir / "v.bin";
  std::string bytes(300'000, '\0');
  // Multiplying by 7 and cutting to one byte walks through all 256 byte values, including zero, CR
  // and LF, so a reader that treats the data as text would be caught.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_bytes(video, bytes);
  auto form = multipart_new();
  multipart_add_file(form, "video_file_chunk", "chunk.bin", video, 1000, 250'000);
  const auto done = multipart_finish(form);
  // The reader gets its own copy of the body, which leaves `done.body` usable for the size check
  // after the loop.
  auto reader = body_reader(std::make_shared<StreamedBody>(done.body));
  std::string got;
  // The file range alone needs more than 321 reads of 777 bytes, and the buffer lines up with
  // neither the form's text nor the file's range. The loop accepts short reads and takes a count
  // of zero as the end.
  char buffer[777];
  for (;;) {
    auto n = reader(buffer, sizeof buffer);
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    got.append(buffer, n.value());
  }
  ASSERT_EQ(got.size(), done.body.size());
  EXPECT_NE(got.find(bytes.substr(1000, 250'000)), std::string::npos);

  // Order matters: the row that removes the file comes last, because the row before it needs all
  // 300,000 bytes. There, 299,000 + 2,000 runs 1,000 bytes past the end, which must be an error
  // and not a short body.
  struct Case {
    const char* name;
    uint64_t offset, length;
    bool remove;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"past the end", 299'000, 2000, false, ErrorKind::Io, "unexpected end of file"},
      {"gone", 0, 10, true, ErrorKind::NotFound, "That file is missing."},
  };
  for (const auto& c : cases) {
    if (c.remove) std::filesystem::remove(video);
    auto r = read_body(file_range_body(video, c.offset, c.length));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().text, c.text) << c.name;
  }
  // The file is already gone at this point, so an empty range has to succeed without needing it.
  EXPECT_EQ(read_body(file_range_body(video, 5, 0)).value(), "");
}

// The count rounds down and the last chunk takes the remainder: 25 MiB in chunks of 10 MiB gives 2
// chunks, the second of 15 MiB. At 1,001 times 10 MiB the chunk size grows to 20 MiB, which brings
// the count to 500. At 64 MiB it stops growing, so 70 GiB takes 1,120 chunks. An empty file still
// has one chunk, of zero bytes.
TEST(UploadTikTok, ChunkPlans) {
  struct Case {
    uint64_t size, chunk, count, last_length;
  } cases[] = {
      {0, 0, 1, 0},
      {1, 1, 1, 1},
      {5 * MiB, 5 * MiB, 1, 5 * MiB},
      {5 * MiB + 1, 10 * MiB, 1, 5 * MiB + 1},
      {25 * MiB, 10 * MiB, 2, 15 * MiB},
      {1000 * 10 * MiB, 10 * MiB, 1000, 10 * MiB},
      {1001 * 10 * MiB, 20 * MiB, 500, 30 * MiB},
      {50 * GiB, 64 * MiB, 800, 64 * MiB},
      {70 * GiB, 64 * MiB, 1120, 64 * MiB},
      {70 * GiB + 64 * MiB - 1, 64 * MiB, 1120, 128 * MiB - 1},
  };
  for (const auto& c : cases) {
    const auto plan = tiktok_chunk_plan(c.size);
    EXPECT_EQ(plan.chunk_size, c.chunk) << c.size;
    EXPECT_EQ(plan.count, c.count) << c.size;
    const auto last = tiktok_chunk(plan, c.size, plan.count - 1);
    EXPECT_EQ(last.end, c.size) << c.size;
    EXPECT_EQ(last.end - last.start, c.last_length) << c.size;
    // The chunks cover the file once, in order.
    uint64_t at = 0;
    // Each start must equal the previous end, and the final end must equal the size, which
    // together rule out gaps and overlaps.
    for (uint64_t i = 0; i < plan.count; ++i) {
      const auto r = tiktok_chunk(plan, c.size, i);
      ASSERT_EQ(r.start, at) << c.size << " chunk " << i;
      at = r.end;
    }
    EXPECT_EQ(at, c.size);
  }
  const auto plan = tiktok_chunk_plan(25 * MiB);
  const auto first = tiktok_chunk(plan, 25 * MiB, 0), second = tiktok_chunk(plan, 25 * MiB, 1);
  // The range's end is exclusive but the header's is inclusive, so an end of 10485760 is written
  // as 10485759. An empty file must not subtract one from zero, hence "0-0/0" below.
  EXPECT_EQ(content_range(first.start, first.end, 25 * MiB), "bytes 0-10485759/26214400");
  EXPECT_EQ(content_range(second.start, second.end, 25 * MiB), "bytes 10485760-26214399/26214400");
  EXPECT_EQ(content_range(0, 0, 0), "bytes 0-0/0");
  EXPECT_EQ(dump_json(tiktok_source_info(25 * MiB)),
            R"({"chunk_size":10485760,"source":"FILE_UPLOAD","total_chunk_count":2,"video_size":26214400})");
}

TEST(UploadX, SegmentsTextsAndWaits) {
  // Segments are 4 MiB and the last one is short: 20,000,000 bytes fill four segments (16,777,216)
  // and leave 3,222,784 for the fifth. Unlike TikTok's plan, an empty file has no segments at all,
  // so the loop skips the range check for it.
  struct Seg {
    uint64_t size, count, last_length;
  } segs[] = {{0, 0, 0}, {1, 1, 1}, {4 * MiB, 1, 4 * MiB}, {4 * MiB + 1, 2, 1}, {20'000'000, 5, 3'222'784}};
  for (const auto& s : segs) {
    EXPECT_EQ(x_segment_count(s.size), s.count) << s.size;
    if (s.count) {
      const auto r = x_segment(s.size, s.count - 1);
      EXPECT_EQ(r.end - r.start, s.last_length) << s.size;
      EXPECT_EQ(r.end, s.size);
    }
  }
  // 10 MiB has segments 0 to 2. Index 3 would start at 12 MiB and is held at the file's size. The
  // next line does the same with an index whose product with the segment size doesn't fit in 64
  // bits.
  EXPECT_EQ(x_segment(10 * MiB, 3).start, 10 * MiB);
  EXPECT_EQ(x_segment(10 * MiB, UINT64_MAX / 2).start, 10 * MiB);

  // A caption with visible text is posted exactly as typed, outer spaces included. Only a blank
  // one gives way to the title, which is trimmed. U+3000 and U+FEFF count as blank, but U+0085
  // does not, so the last row keeps the caption.
  struct Text {
    const char* caption;
    const char* title;
    const char* posted;
  } texts[] = {{"  hi  ", "T", "  hi  "},
               {" \n\t\u3000", "  My title ", "My title"},
               {"", "", ""},
               {"\uFEFF", " T ", "T"},
               {"\u0085", "T", "\u0085"}};
  for (const auto& t : texts) EXPECT_EQ(x_post_text(t.caption, t.title), t.posted) << t.caption;

  // All leading @ signs are dropped. With no name, or nothing left after the @, the address falls
  // back to the form that needs no user name.
  EXPECT_EQ(x_post_address("https://x.test", std::string("@@@ex"), "19"), "https://x.test/ex/status/19");
  EXPECT_EQ(x_post_address("https://x.test", std::nullopt, "19"), "https://x.test/i/web/status/19");
  EXPECT_EQ(x_post_address("https://x.test", std::string("@"), "19"), "https://x.test/i/web/status/19");

  // Numbers are held between 1 and 30 seconds. A missing value or a text, even one with digits
  // such as "5", gives the default of 2.
  EXPECT_EQ(x_poll_wait(Json(0)), 1u);
  EXPECT_EQ(x_poll_wait(Json(45)), 30u);
  EXPECT_EQ(x_poll_wait(Json(7)), 7u);
  EXPECT_EQ(x_poll_wait(Json()), 2u);
  EXPECT_EQ(x_poll_wait(Json("5")), 2u);
}

TEST(UploadFacebook, RangesMustBeReadableBoundedAndMoveForward) {
  const uint64_t size = 100 * MiB;
  // `sent_from` is the start of the range sent last, and is empty before the first one. A new
  // start must lie beyond it, so the same start again is refused and the upload can't loop. Two
  // answers count as the end and skip that rule: an empty range (5 to 5, even after 1 MiB) and a
  // start at or past the file's size. The latter also escapes the 64 MiB limit, as its huge end
  // shows.
  struct Case {
    const char* name;
    const char* answer;
    std::optional<uint64_t> sent_from;
    std::optional<ByteRange> range;  // none: "Facebook lost track of the upload."
  } cases[] = {
      {"integers", R"({"start_offset":0,"end_offset":1048576})", std::nullopt, ByteRange{0, MiB}},
      {"digit texts", R"({"start_offset":"0","end_offset":"1048576"})", std::nullopt, ByteRange{0, MiB}},
      {"no end", R"({"start_offset":0})", std::nullopt, std::nullopt},
      {"negative", R"({"start_offset":-1,"end_offset":5})", std::nullopt, std::nullopt},
      {"fraction text", R"({"start_offset":"1.5","end_offset":"9"})", std::nullopt, std::nullopt},
      {"a 10 GiB range", R"({"start_offset":0,"end_offset":10737418240})", std::nullopt, std::nullopt},
      {"64 MiB at most", R"({"start_offset":0,"end_offset":67108864})", std::nullopt, ByteRange{0, 64 * MiB}},
      {"one byte more", R"({"start_offset":0,"end_offset":67108865})", std::nullopt, std::nullopt},
      {"a range that does not move", R"({"start_offset":1048576,"end_offset":2097152})", MiB, std::nullopt},
      {"a range that goes back", R"({"start_offset":0,"end_offset":1048576})", MiB, std::nullopt},
      {"moves on", R"({"start_offset":2097152,"end_offset":3145728})", MiB, ByteRange{2 * MiB, 3 * MiB}},
      {"empty range ends", R"({"start_offset":5,"end_offset":5})", MiB, ByteRange{5, 5}},
      {"past the file ends", R"({"start_offset":104857600,"end_offset":999999999999})", 99 * MiB,
       ByteRange{size, 999999999999}},
  };
  for (const auto& c : cases) {
    auto r = facebook_next_range(parse_json(c.answer).value(), c.sent_from, size);
    if (c.range) {
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(r.value(), *c.range) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(user_message(r.error()), "Facebook lost track of the upload.") << c.name;
    }
  }
}

TEST(UploadFacebook, FinishForms) {
  // The pairs are compared in order. An empty description is still sent, while an empty title is
  // left out. A given time, even a negative one, turns `published` to false and is passed on as it
  // stands.
  const FormPairs video = facebook_video_finish_form("s1", "", "tok", "", int64_t{-5});
  EXPECT_EQ(video, (FormPairs{{"upload_phase", "finish"},
                              {"upload_session_id", "s1"},
                              {"description", ""},
                              {"access_token", "tok"},
                              {"published", "false"},
                              {"scheduled_publish_time", "-5"}}));
  // Without a schedule neither `published` nor a time is added, so the title ends up last.
  EXPECT_EQ(facebook_video_finish_form("s1", "c", "t", "Title", std::nullopt).back(),
            (std::pair<std::string, std::string>{"title", "Title"}));
  EXPECT_EQ(facebook_reel_finish_form("v", "c", "t", "", std::nullopt), (FormPairs{{"upload_phase", "finish"},
                                                                                   {"video_id", "v"},
                                                                                   {"description", "c"},
                                                                                   {"access_token", "t"},
                                                                                   {"video_state", "PUBLISHED"}}));
  // For a reel the title goes before `video_state`, which moves the state to index 5 and the time
  // to index 6. Scheduling is told by the state and not by a `published` field.
  const FormPairs reel = facebook_reel_finish_form("v", "c", "t", "T", int64_t{1'900'000'000});
  EXPECT_EQ(reel[4].first, "title");
  EXPECT_EQ(reel[5], (std::pair<std::string, std::string>{"video_state", "SCHEDULED"}));
  EXPECT_EQ(reel[6], (std::pair<std::string, std::string>{"scheduled_publish_time", "1900000000"}));
}

TEST(UploadLinkedIn, CommentaryEscapesLinkedInsMarkup) {
  // A # becomes a hashtag only when it opens the text or follows a space and a tag character comes
  // right after it. In "a#b" and "##tag" it is merely escaped. Markup characters inside a tag are
  // escaped too, so `launch_2025` keeps its underscore behind a backslash.
  struct Case {
    const char* caption;
    const char* commentary;
  } cases[] = {
      {"Launch day #launch_2025 (beta)", "Launch day {hashtag|\\#|launch\\_2025} \\(beta\\)"},
      {"a#b", "a\\#b"},
      {"# b", "\\# b"},
      {"end #", "end \\#"},
      {"##tag", "\\#\\#tag"},
      {"Hi #café!", "Hi {hashtag|\\#|café}!"},
      {"#top", "{hashtag|\\#|top}"},
      {"|{}@[]()<>\\*_~", "\\|\\{\\}\\@\\[\\]\\(\\)\\<\\>\\\\\\*\\_\\~"},
      {"plain text, ünïcode ✓", "plain text, ünïcode ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(linkedin_commentary(c.caption), c.commentary) << c.caption;
}

TEST(UploadLinkedIn, PartsAreBoundedAndInOrder) {
  const uint64_t size = 200 * MiB;
  // `lastByte` is inclusive, so 0 to 67108863 is exactly 64 MiB and one more is refused. A part
  // must start after the previous part's last byte: 4194304 may follow 4194303, but starting at
  // 4194303 would send that byte twice. Offsets given as text are refused here, although
  // Facebook's may be digits in quotes.
  struct Case {
    const char* name;
    const char* instruction;
    std::optional<uint64_t> previous_last;
    bool ok;
  } cases[] = {
      {"first part", R"({"firstByte":0,"lastByte":4194303})", std::nullopt, true},
      {"last byte is the size", R"({"firstByte":0,"lastByte":209715200})", std::nullopt, false},
      {"last before first", R"({"firstByte":10,"lastByte":9})", std::nullopt, false},
      {"text bytes", R"({"firstByte":"0","lastByte":9})", std::nullopt, false},
      {"missing", R"({"firstByte":0})", std::nullopt, false},
      {"a 5 GiB part", R"({"firstByte":0,"lastByte":5368709119})", std::nullopt, false},
      {"exactly 64 MiB", R"({"firstByte":0,"lastByte":67108863})", std::nullopt, true},
      {"one byte more", R"({"firstByte":0,"lastByte":67108864})", std::nullopt, false},
      {"after the previous", R"({"firstByte":4194304,"lastByte":8388607})", 4194303, true},
      {"over the previous", R"({"firstByte":4194303,"lastByte":8388607})", 4194303, false},
  };
  for (const auto& c : cases) {
    auto r = linkedin_part(parse_json(c.instruction).value(), size, c.previous_last, "u");
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(user_message(r.error()), "LinkedIn sent upload steps Fennlow doesn't understand.") << c.name;
    }
  }
  const std::vector<LinkedInPart> parts{{"https://a", 0, 9}, {"https://b", 10, 19}};
  const auto back = linkedin_parts_from_json(linkedin_parts_json(parts));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].url, "https://b");
  EXPECT_EQ(back[1].first, 10u);
  EXPECT_EQ(back[1].last, 19u);
  // Reading parts back is lenient: fields of the wrong type or below zero become an empty text or
  // 0, and the entry stays in the list, so positions don't shift.
  const auto odd = linkedin_parts_from_json(parse_json(R"([{"url":5,"first":"1","last":-2}])").value());
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].url, "");
  EXPECT_EQ(odd[0].first, 0u);
  EXPECT_EQ(odd[0].last, 0u);
}

TEST(UploadLinkedIn, PostBodyVisibilityAndId) {
  // Only the exact text CONNECTIONS together with a person as author keeps the narrower audience.
  // An organization, or the same word in lower case, gets PUBLIC.
  EXPECT_EQ(linkedin_visibility("CONNECTIONS", "urn:li:person:1"), "CONNECTIONS");
  EXPECT_EQ(linkedin_visibility("CONNECTIONS", "urn:li:organization:1"), "PUBLIC");
  EXPECT_EQ(linkedin_visibility("connections", "urn:li:person:1"), "PUBLIC");
  // A title of only spaces and tabs leaves `title` out of the media object altogether, while " T "
  // further down is trimmed to "T". The caption passes through the same escaping as above.
  EXPECT_EQ(
      dump_json(linkedin_post_body("urn:li:person:1", "Hi #x", "PUBLIC", "urn:li:video:9", " \t ")),
      R"({"author":"urn:li:person:1","commentary":"Hi {hashtag|\\#|x}","content":{"media":{"id":"urn:li:video:9"}},)"
      R"("distribution":{"feedDistribution":"MAIN_FEED","targetEntities":[],"thirdPartyDistributionChannels":[]},)"
      R"("isReshareDisabledByAuthor":false,"lifecycleState":"PUBLISHED","visibility":"PUBLIC"})");
  EXPECT_EQ(linkedin_post_body("a", "", "", "v", " T ")["content"]["media"]["title"], "T");
  EXPECT_EQ(
      dump_json(linkedin_initialize_body("urn:li:person:1", 42)),
      R"({"initializeUploadRequest":{"fileSizeBytes":42,"owner":"urn:li:person:1","uploadCaptions":false,"uploadThumbnail":false}})");
  // A null list of part ids must still go out as an empty array.
  EXPECT_EQ(dump_json(linkedin_finalize_body("v", "", Json())),
            R"({"finalizeUploadRequest":{"uploadToken":"","uploadedPartIds":[],"video":"v"}})");

  // The header's id wins over the body's. A header value with a space in it is not taken as an id,
  // so the body is used instead, and a body id that is a number gives none.
  Answer both{201, {{"x-restli-id", "urn:li:share:1"}}, R"({"id":"urn:li:share:2"})"};
  EXPECT_EQ(linkedin_post_id(both), "urn:li:share:1");
  Answer body_only{201, {{"x-restli-id", "bad value"}}, R"({"id":"urn:li:share:2"})"};
  EXPECT_EQ(linkedin_post_id(body_only), "urn:li:share:2");
  Answer none{201, {}, R"({"id":7})"};
  EXPECT_EQ(linkedin_post_id(none), std::nullopt);
}

// Slashes, question marks and # are percent-encoded, so an id can't add a segment, a query or a
// fragment to the address. "." and ".." have nothing to encode, and URL handling would resolve
// them as steps in the path, so they are refused like an empty id.
TEST(UploadIds, StayOnePathSegment) {
  struct Case {
    const char* id;
    std::optional<std::string> segment;
  } cases[] = {
      {"17841400000", "17841400000"}, {"a/b", "a%2Fb"},       {"x?y=1", "x%3Fy%3D1"},
      {"../up", "..%2Fup"},           {"", std::nullopt},     {".", std::nullopt},
      {"..", std::nullopt},           {"a b#c", "a%20b%23c"},
  };
  for (const auto& c : cases) EXPECT_EQ(checked_path_segment(c.id), c.segment) << c.id;
  EXPECT_EQ(page_id_from_key("facebook:104233"), "104233");
  // The key is cut at its first colon only, because the id may hold colons itself. A key without
  // one gives an empty id, not the whole key.
  EXPECT_EQ(page_id_from_key("linkedin:urn:li:person:7"), "urn:li:person:7");
  EXPECT_EQ(page_id_from_key("nocolon"), "");
}

}  // namespace
}  // namespace fennlow::social
