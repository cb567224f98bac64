// Link and stock downloads, stock previews and the transfer client against
// fake web servers of our own on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "library/links.h"
#include "net/download.h"
#include "net/download_client.h"
#include "tests/fake_web.h"
#include "tests/harness.h"
#include "tests/host_process.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;
using test::FakeConnection;
using test::FakeRequest;
using test::FakeWeb;
using test::TestHosts;

// The explicit length 4 keeps the zero bytes: built from the bare literal, the string would end at
// the first of them and be empty. The head is 4 + 8 + 52 = 64 bytes.
const std::string kMp4Head = std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(52, '\0');

// The result is exactly `size` bytes, so tests can compare lengths. A size under 64 would cut the
// head itself, because resize also shrinks.
std::string mp4_body(size_t size) {
  std::string body = kMp4Head;
  body.resize(size, 'v');
  return body;
}

// A folder that doesn't exist gives an empty list, the same as an empty folder. A test that must
// tell the two apart has to ask fs::exists as well.
std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error_code overloads a missing folder sets `ec` instead of throwing, and the loop
  // then doesn't run. A failing increment ends the walk with what was found so far.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

// Runs the download commands against a harness made anew for each test, so files and recorded
// events don't carry over from one test to the next. The fake servers are locals of the test
// bodies and are gone before the harness is.
class LinkDownload : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so the tests of this fixture need no
  // check of their own. Plain TEST cases have to repeat it.
  void SetUp() override {
    if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
  }
  // Waits for the answer: the file's path as a JSON string on success, an object with "code" and
  // "message" on failure. Tests therefore check is_string() before they read the path.
  Json download(const std::string& url, const std::string& id = "t1") {
    return h.call("link_download", Json{{"transferId", id}, {"url", url}}).wire_json();
  }
  fs::path links_folder() { return h.state->data_dir / "media" / "links"; }

  test::BasicHarness<test::EventRecorder> h;
};

// --- where the transfer may go --------------------------------------------------

TEST_F(LinkDownload, RedirectsToPrivateAddressesAreRefusedAtEveryHop) {
  // Would serve a valid clip to whoever reached it, so a followed redirect would show up both as a
  // request here and as a file. Its address is not among the test hosts.
  FakeWeb other([](const FakeRequest&, FakeConnection& c) { c.answer(200, mp4_body(1000)); });
  // Declared before the server whose handler reads it by reference, so it outlives that server. It
  // changes only between downloads, when the previous one has been answered.
  std::string target;
  FakeWeb web([&](const FakeRequest&, FakeConnection& c) { c.redirect(target); });
  // Names that pass the link check but lead to addresses of this computer or its network.
  TestHosts hosts({web.host()},
                  {"inside.example:443:127.0.0.1", "ten.example:443:10.1.2.3", "meta.example:443:169.254.169.254",
                   "six.example:443:[::1]", "mapped.example:443:[::ffff:127.0.0.1]"});
  struct Case {
    std::string location, message;
  };
  const std::vector<Case> cases = {
      // Refused by the link check: the redirect is not followed and comes back as it is.
      {other.url("/clip.mp4"), "The download didn't start (302)."},
      {"https://10.0.0.8/clip.mp4", "The download didn't start (302)."},
      {"https://169.254.169.254/latest/meta-data", "The download didn't start (302)."},
      {"https://[::1]/clip.mp4", "The download didn't start (302)."},
      {"http://localhost:" + std::to_string(other.port()) + "/clip.mp4", "The download didn't start (302)."},
      // Admitted by name, refused on the socket for the address it resolved to.
      {"https://inside.example/clip.mp4", "That link isn't allowed."},
      {"https://ten.example/clip.mp4", "That link isn't allowed."},
      {"https://meta.example/latest/meta-data", "That link isn't allowed."},
      {"https://six.example/clip.mp4", "That link isn't allowed."},
      {"https://mapped.example/clip.mp4", "That link isn't allowed."},
  };
  for (const auto& c : cases) {
    target = c.location;
    // The index within `cases` gives each case a starting address of its own, /start/0.mp4 to
    // /start/9.mp4.
    const Json answer = download(web.url("/start/" + std::to_string(&c - cases.data()) + ".mp4"));
    EXPECT_EQ(answer.value("message", ""), c.message) << c.location;
  }
  // The first and fifth cases point straight at this server, so the message alone is not the
  // proof: no request may have arrived.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(files_under(links_folder()).empty());
}

// The number in the address counts the hops. /four/0 is redirected to 1, 2, 3 and 4, and 4 serves
// the file: four redirects. /five/0 needs one more, from 4 to 5, and that fifth answer comes back
// as a plain 302.
TEST_F(LinkDownload, FollowsFourRedirectsAndReturnsTheFifth) {
  FakeWeb web([](const FakeRequest& r, FakeConnection& c) {
    // The last path segment is the hop number. A relative "1" resolved against /four/0 becomes
    // /four/1, so the first segment, which selects the limit, survives each redirect.
    const std::string hop = r.target.substr(r.target.rfind('/') + 1);
    const int n = std::stoi(hop);
    const int last = r.target.starts_with("/four/") ? 4 : 5;
    if (n < last) {
      c.redirect(std::to_string(n + 1));  // relative, resolved against the answering address
    } else {
      c.answer(200, mp4_body(2000));
    }
  });
  TestHosts hosts({web.host()});
  const Json four = download(web.url("/four/0"));
  ASSERT_TRUE(four.is_string()) << four;
  EXPECT_EQ(download(web.url("/five/0"), "t2").value("message", ""), "The download didn't start (302).");
}

TEST_F(LinkDownload, ConnectionsThatFailAreNetworkErrors) {
  // The server takes a free port and gives it back at the end of the block, which leaves a port
  // number where nothing is expected to listen.
  uint16_t closed_port;
  {
    FakeWeb gone([](const FakeRequest&, FakeConnection&) {});
    closed_port = gone.port();
  }
  // The dead address must still be a test host. Otherwise the link check would refuse it and no
  // connection would be tried.
  TestHosts hosts({"127.0.0.1:" + std::to_string(closed_port)});
  const Json answer = download("http://127.0.0.1:" + std::to_string(closed_port) + "/clip.mp4");
  EXPECT_EQ(answer.value("code", ""), "network");
  EXPECT_EQ(answer.value("message", ""), "Fennlow can't reach the internet. Check your connection.");
}

TEST_F(LinkDownload, AStalledServerEndsTheTransferAndLeavesNoFile) {
  // This setting is not tied to one request, so it is changed again directly after the download,
  // before any check, and doesn't stay at one second for later tests.
  net::set_stall_time(std::chrono::seconds(1));
  FakeWeb web([](const FakeRequest&, FakeConnection& c) {
    // 30,000 of the announced 100,000 bytes arrive, so the transfer is under way, with data
    // received, when the silence begins.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + mp4_body(30000));
    c.wait_closed(60000);  // then nothing more, for far longer than the stall time
  });
  TestHosts hosts({web.host()});
  const auto started = std::chrono::steady_clock::now();
  const Json answer = download(web.url("/clip.mp4"));
  net::set_stall_time(std::chrono::seconds(30));
  EXPECT_EQ(answer.value("code", ""), "network") << answer;
  // Ended by the stall, not by the server's hold: the margin is for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(files_under(links_folder()).empty());
}

// Here the handler returns after 40,000 of 100,000 bytes instead of holding the connection open.
// The early end is told apart from a stall: it has its own message.
TEST_F(LinkDownload, ABodyThatBreaksOffDidNotFinish) {
  FakeWeb web([](const FakeRequest&, FakeConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + mp4_body(40000));
  });
  TestHosts hosts({web.host()});
  EXPECT_EQ(download(web.url("/clip.mp4")).value("message", ""), "The download didn't finish.");
  EXPECT_TRUE(files_under(links_folder()).empty());
}

TEST_F(LinkDownload, CancellingRemovesThePartialFile) {
  // Declared before the server because the handler's loop reads it until the connection ends.
  std::atomic<bool> stop{false};
  FakeWeb web([&](const FakeRequest&, FakeConnection& c) {
    // A failed send means the client has gone. The first mebibyte is enough for progress to be
    // reported; the small pieces after it keep the transfer open until it is cancelled.
    if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + mp4_body(1 << 20))) return;
    const std::string piece(64 * 1024, 'v');
    while (!stop && c.send(piece)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  TestHosts hosts({web.host()});
  // start() doesn't wait for the answer, so the test can look at the working file and cancel while
  // the transfer runs.
  auto pending = h.start("link_download", Json{{"transferId", "slow"}, {"url", web.url("/big.mp4")}});
  // Without this wait the cancel could come before the transfer has begun, and there might be no
  // working file to see yet.
  ASSERT_FALSE(h.shell.wait_for("transfer-progress", 1).empty());
  EXPECT_FALSE(files_under(links_folder()).empty());  // the working file exists meanwhile
  // The job's id is the transfer id with "download:" in front: "slow" becomes "download:slow".
  EXPECT_EQ(h.call("cancel_job", Json{{"id", "download:slow"}}).value, Json(true));
  // The folder may be checked only after this: get() returns when the command has ended, and its
  // cleanup has to be done by then.
  const Reply r = pending.get();
  stop = true;
  EXPECT_EQ(r.wire_json().value("code", ""), "cancelled");
  EXPECT_TRUE(files_under(links_folder()).empty());
}

TEST_F(LinkDownload, AnAnnouncedLengthOverTheLimitIsRefusedBeforeAnyFile) {
  FakeWeb web([](const FakeRequest&, FakeConnection& c) {
    // 5368709120 is 5 × 1024³, or 5 GiB. Only 1,000 bytes follow, so the refusal can come from the
    // announced length alone.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\n" + mp4_body(1000));
  });
  TestHosts hosts({web.host()});
  EXPECT_EQ(download(web.url("/huge.mp4")).value("code", ""), "too_big");
  // Stricter than an empty files_under(): even the folder must not have been created.
  EXPECT_FALSE(fs::exists(links_folder()));
}

TEST(DownloadWithProgress, BytesPastTheLimitStopTheTransferAndRemoveTheWorkingFile) {
  if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
  // No announced length: the limit is found while receiving.
  FakeWeb web([](const FakeRequest&, FakeConnection& c) {
    // With no Content-Length, the closing of the connection marks the end of the body. The 300,000
    // bytes pass the limit of 200,000 set below while they are being received.
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(300000, 'x'));
  });
  TestHosts hosts({web.host()});
  test::TempDir dir;
  std::vector<net::TransferProgress> reports;
  net::DownloadRequest request;
  request.url = web.url("/x");
  request.destination = dir / "out.bin";
  request.limit = 200000;
  request.progress = [&](const net::TransferProgress& p) { reports.push_back(p); };
  auto s = net::download_with_progress(request);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, ErrorKind::TooBig);
  // Covers both names: neither out.bin nor a working file beside it may remain.
  EXPECT_TRUE(files_under(dir.path()).empty());
  // Without an announced length every piece is reported, its total the bytes so far.
  ASSERT_FALSE(reports.empty());
  for (const auto& p : reports) EXPECT_EQ(p.total, p.done);
}

// --- what a download becomes ------------------------------------------------------

TEST_F(LinkDownload, AMediaLinkBecomesAFileNamedByItsAddressOnce) {
  const std::string body = mp4_body(10 * 1024 * 1024);
  FakeWeb web([&](const FakeRequest&, FakeConnection& c) { c.answer(200, body); });
  TestHosts hosts({web.host()});
  const std::string url = web.url("/clips/holiday");
  // The blanks and the line break around the link are dropped before it is used: the file name
  // checked below is the digest of the bare address. That address has no extension, so ".mp4"
  // comes from the content.
  const Json first = download("  " + url + "\n");
  ASSERT_TRUE(first.is_string()) << first;
  const fs::path path = first.get<std::string>();
  EXPECT_EQ(path.filename().string(), link_digest(url) + ".mp4");
  EXPECT_EQ(fs::file_size(path), body.size());
  EXPECT_TRUE(h.state->scope.check_read_path(path.string()).ok());
  // About one event per 256 KiB, the last one complete.
  const auto events = h.shell.taken("transfer-progress");
  // 10 MiB / 256 KiB = 40 events; the bounds leave room for how the pieces happen to arrive.
  EXPECT_GE(events.size(), 38u);
  EXPECT_LE(events.size(), 41u);
  EXPECT_EQ(events.back(), (Json{{"id", "t1"}, {"done", body.size()}, {"total", body.size()}}));

  // The same link under another transfer id answers the existing file, with no second request and
  // no further progress event.
  EXPECT_EQ(download(url, "t2"), first);
  EXPECT_EQ(web.requests().size(), 1u);
  EXPECT_EQ(h.shell.taken("transfer-progress").size(), events.size());
}

TEST_F(LinkDownload, NameHintsAndPagesThatAreNotMedia) {
  FakeWeb web([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target.starts_with("/page")) {
      c.answer(200, "<!doctype html><title>Clip</title>", "Content-Type: text/html\r\n");
    } else {
      // The length 12 counts the leading zero byte, 1 and the ten characters of "odd header".
      // These bytes don't show a media type, so the address's ".MP4" has to decide, and the file
      // gets it in lower case.
      c.answer(200, std::string("\x00\x01odd header", 12) + std::string(500, 'z'));
    }
  });
  TestHosts hosts({web.host()});
  const Json page = download(web.url("/page.mp4x"));
  EXPECT_EQ(page.value("message", ""), kNotMediaLink);
  const Json odd = download(web.url("/odd/Clip.MP4"), "t2");
  ASSERT_TRUE(odd.is_string()) << odd;
  EXPECT_TRUE(odd.get<std::string>().ends_with(".mp4"));
  EXPECT_EQ(files_under(links_folder()).size(), 1u);  // the page left nothing behind
}

TEST_F(LinkDownload, RefusesPageServicesWithTheirOwnSentence) {
  const Json answer = download("https://m.youtube.com/watch?v=1");
  EXPECT_EQ(answer.value("code", ""), "invalid");
  EXPECT_EQ(answer.value("message", ""), kRefusedPageService);
  // size() counts bytes, so any edit to the sentence that changes its length fails here.
  EXPECT_EQ(std::string(kRefusedPageService).size(), 250u);
  EXPECT_EQ(download("http://example.com/clip.mp4").value("message", ""), "That link isn't allowed.");
}

// --- stock files and previews ------------------------------------------------------

TEST_F(LinkDownload, StockFilesLandUnderTheirProviderOnce) {
  FakeWeb web([](const FakeRequest&, FakeConnection& c) { c.answer(200, mp4_body(5000)); });
  TestHosts hosts({web.host()});
  const Json file{{"url", web.url("/v/77.mp4")},
                  {"provider", "pexels"},
                  {"itemId", "77"},
                  {"quality", "hd"},
                  {"ext", "MP4"},
                  {"width", 1920}};
  const Json first = h.call("stock_download", Json{{"transferId", "s1"}, {"file", file}}).wire_json();
  ASSERT_TRUE(first.is_string()) << first;
  // The name is built as itemId-quality.ext with the extension in lower case: 77, hd and MP4 give
  // 77-hd.mp4. canonical() is needed because the answered path has its symbolic links resolved.
  EXPECT_EQ(fs::path(first.get<std::string>()),
            fs::canonical(h.state->data_dir) / "media" / "stock" / "pexels" / "77-hd.mp4");
  EXPECT_EQ(h.call("stock_download", Json{{"transferId", "s2"}, {"file", file}}).wire_json(), first);
  EXPECT_EQ(web.requests().size(), 1u);

  Json page = file;
  page["ext"] = "html";
  EXPECT_EQ(h.call("stock_download", Json{{"transferId", "s3"}, {"file", page}}).wire_json().value("code", ""),
            "not_media");
  Json missing = file;
  missing.erase("quality");
  EXPECT_TRUE(h.call("stock_download", Json{{"transferId", "s4"}, {"file", missing}}).is_error());
  // Still the one request from the first download: the "html" extension and the missing field were
  // both turned down before anything was sent.
  EXPECT_EQ(web.requests().size(), 1u);
}

TEST_F(LinkDownload, OnlyLargeStockDownloadsRaiseTheFinishNotification) {
  const std::string big = mp4_body(50 * 1024 * 1024);
  FakeWeb web([&](const FakeRequest& r, FakeConnection& c) {
    // The small file is one byte short of 50 MiB and the big one exactly 50 MiB, which pins the
    // threshold as inclusive.
    c.answer(200, r.target.starts_with("/small") ? mp4_body(50 * 1024 * 1024 - 1) : big);
  });
  TestHosts hosts({web.host()});
  // The window stays unfocused for all three downloads, so the different outcomes come from size
  // and command alone.
  h.shell.main_window()->set_focused(false);
  auto stock = [&](const std::string& path, const std::string& id) {
    const Json file{
        {"url", web.url(path)}, {"provider", "pixabay"}, {"itemId", id}, {"quality", "large"}, {"ext", "mp4"}};
    return h.call("stock_download", Json{{"transferId", id}, {"file", file}}).wire_json();
  };
  ASSERT_TRUE(stock("/small.mp4", "1").is_string());
  EXPECT_TRUE(h.shell.notifications().empty());
  ASSERT_TRUE(stock("/big.mp4", "2").is_string());
  ASSERT_TRUE(download(web.url("/big.mp4")).is_string());  // link downloads never notify
  // Exactly one notification, for the second download. U+2068 and U+2069 isolate the file name's
  // text direction from the sentence around it.
  EXPECT_EQ(h.shell.notifications(),
            Json::parse(R"([{"title":"Download finished","body":"\u20682-large.mp4\u2069 is ready to use."}])"));
}

TEST_F(LinkDownload, StockPreviewsAreCachedByAddress) {
  // 25 MiB is still accepted; /over.jpg adds a single byte to it and is refused.
  const std::string limit_body(25 * 1024 * 1024, 'p');
  FakeWeb web([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target == "/missing.jpg") return c.answer(404, "no");
    if (r.target == "/exact.jpg") return c.answer(200, limit_body);
    if (r.target == "/over.jpg") return c.answer(200, limit_body + "p");
    c.answer(200, "picture");
  });
  TestHosts hosts({web.host()});
  auto preview = [&](const std::string& path) {
    return h.call("stock_preview", Json{{"url", web.url(path)}}).wire_json();
  };
  const Json first = preview("/a/Thumb.JPG");
  ASSERT_TRUE(first.is_string()) << first;
  // The digest covers the whole address with its case kept, while the extension is put in lower
  // case.
  EXPECT_EQ(fs::path(first.get<std::string>()).filename().string(), sha256_hex(web.url("/a/Thumb.JPG")) + ".jpg");
  EXPECT_EQ(fs::path(first.get<std::string>()).parent_path().filename(), "stock-previews");
  EXPECT_EQ(preview("/a/Thumb.JPG"), first);
  EXPECT_EQ(web.requests().size(), 1u);
  // An extension that isn't a picture's is not carried over to the cached file; it becomes ".bin".
  EXPECT_TRUE(preview("/page.html").get<std::string>().ends_with(".bin"));
  EXPECT_EQ(preview("/missing.jpg").value("message", ""), "The download didn't start (404).");
  EXPECT_TRUE(preview("/exact.jpg").is_string());
  EXPECT_EQ(preview("/over.jpg").value("code", ""), "too_big");
  EXPECT_EQ(h.call("stock_preview", Json{{"url", "http://cdn.example.com/a.jpg"}}).wire_json().value("message", ""),
            "That link isn't allowed.");
  // Nothing but finished previews is left.
  for (const auto& f : files_under(h.state->cache_dir / "stock-previews")) {
    EXPECT_NE(f.extension(), ".fennlow-part") << f;
  }
  // The three are Thumb.JPG, page.html and exact.jpg. The 404 and the oversized answer left
  // nothing.
  EXPECT_EQ(files_under(h.state->cache_dir / "stock-previews").size(), 3u);
}

// --- the JSON fetch, through the real program -------------------------------------

TEST(HttpGetJson, AnswersStatusAndBodyUnderTheAllowedPrefixes) {
  if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
  // The two quotes count towards the size: 16 MiB − 2 letters plus 2 quotes make exactly 16 MiB of
  // valid JSON.
  const std::string exact = "\"" + std::string(16 * 1024 * 1024 - 2, 'a') + "\"";
  FakeWeb web([&](const FakeRequest& r, FakeConnection& c) {
    if (r.target.starts_with("/api/stock/busy")) {
      return c.answer(429, R"({"error":"slow down"})", "Content-Type: application/json\r\n");
    }
    if (r.target.starts_with("/api/stock/html")) return c.answer(200, "<html></html>");
    if (r.target.starts_with("/api/stock/exact")) return c.answer(200, exact);
    if (r.target.starts_with("/api/stock/deep"))
      return c.answer(200, std::string(200000, '[') + std::string(200000, ']'));
    // A trailing space is still valid JSON, so this answer can fail only for being one byte longer
    // than the limit.
    if (r.target.starts_with("/api/stock/over")) return c.answer(200, exact + " ");
    if (r.target.starts_with("/api/stock/hop")) return c.redirect("/api/stock?moved=1");
    // The provider list is served only if the request asked for JSON, so the checks on /api/stock
    // and /api/stock/hop also prove that the header is sent, even after a redirect. Both spellings
    // are accepted because header names ignore case.
    const bool asks_json = r.head.find("accept: application/json") != std::string::npos ||
                           r.head.find("Accept: application/json") != std::string::npos;
    c.answer(200, asks_json ? R"({"providers":[]})" : "{}");
  });
  test::TempDir home;
  // The program runs as a separate process, so the test server's address reaches it through
  // environment variables, set when it starts.
  test::HostProcess host(home.path(), {{"FENNLOW_SITE_URL", "http://" + web.host()},
                                       {"FENNLOW_FONTSOURCE_API", "http://" + web.host() + "/fonts/v1/"},
                                       {"FENNLOW_TEST_HOSTS", web.host()}});
  ASSERT_TRUE(host.ready());
  auto get = [&](const std::string& url) {
    return *parse_json(host.call("http_get_json", Json{{"url", url}}.dump()).body);
  };

  EXPECT_EQ(get(web.url("/api/stock")), (Json{{"status", 200}, {"body", {{"providers", Json::array()}}}}));
  EXPECT_EQ(get(web.url("/api/stock/busy?q=1")), (Json{{"status", 429}, {"body", {{"error", "slow down"}}}}));
  // A body that can't be parsed is not an error of the command: the status is kept and the body
  // becomes null.
  EXPECT_EQ(get(web.url("/api/stock/html")), (Json{{"status", 200}, {"body", nullptr}}));
  // An answer nested far beyond any real one is no JSON either (and the program lives on).
  EXPECT_EQ(get(web.url("/api/stock/deep")), (Json{{"status", 200}, {"body", nullptr}}));
  EXPECT_EQ(get(web.url("/api/stock/hop")), (Json{{"status", 200}, {"body", {{"providers", Json::array()}}}}));
  EXPECT_EQ(get(web.url("/api/stock/exact"))["body"].get<std::string>().size(), 16u * 1024 * 1024 - 2);
  EXPECT_EQ(get(web.url("/api/stock/over")).value("code", ""), "too_big");
  EXPECT_EQ(get(web.url("/fonts/v1/")).value("status", 0), 200);
  EXPECT_EQ(get(web.url("/fonts/v1/fonts?subsets=latin")).value("status", 0), 200);
  // Counted before the refused addresses, so the comparison at the end shows that none of them
  // caused a request.
  const size_t asked = web.requests().size();
  // The prefixes match by whole path parts, not by text: /api/stockx and /api/stocks/1 begin with
  // "/api/stock" and are still refused. /fonts/v1 lacks the closing slash of its prefix.
  for (const std::string refused : {"/api/stockx", "/api/stocks/1", "/fonts/v1", "/other", "/api/"}) {
    EXPECT_EQ(get(web.url(refused)).value("message", ""), "That link isn't allowed.") << refused;
  }
  // This address belongs to another server, so the request count below can't vouch for it; the
  // message has to.
  EXPECT_EQ(get("https://api.github.com/repos/tolvdevelopers/fennlow/releases/latestx").value("message", ""),
            "That link isn't allowed.");
  EXPECT_EQ(web.requests().size(), asked);
}

}  // namespace
}  // namespace fennlow
