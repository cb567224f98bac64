/*
 * Follows a catalogue font from its address through download, font check and cache, then looks at
 * the installed families and at the commands that expose both. The transfer tests run the real
 * download code against a FakeFontServer, whose request count shows whether the network was used.
 * There the server comes first, because the address prefix and the LoopbackAllowance are both
 * built from its origin. The allowance changes settings of the net code that outlive a single
 * call, so its lifetime decides what a test may reach. The last two tests go through the command
 * layer, one in a separate host process and one in an in-process Harness whose state can be
 * inspected.
 */
#include <gtest/gtest.h>

#include <future>

#include "fonts/catalogue.h"
#include "fonts/registry.h"
#include "fonts/system_fonts.h"
#include "net/download.h"
#include "net/download_client.h"
#include "net/external_link.h"
#include "tests/font_support.h"
#include "tests/harness.h"
#include "tests/host_process.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// The closing slash is part of the rule: without it, an address under "fontsourcex/" would also
// begin with the prefix.
constexpr const char* kPrefix = "https://cdn.example/fontsource/";

FontDownloads real_downloads() {
  return FontDownloads{[](const std::string& url, const fs::path& dest, uint64_t limit) {
    return net::download_with_progress({url, dest, limit, nullptr, nullptr});
  }};
}

// The real download client, allowed to reach our own server on loopback for
// as long as the test runs.
struct LoopbackAllowance {
  explicit LoopbackAllowance(const std::string& origin, long stall_seconds = 30) {
    net::set_test_hosts({origin.substr(origin.find("//") + 2)});
    net::set_stall_time(std::chrono::seconds(stall_seconds));
  }
  // Puts back fixed values, not the ones found at construction, so two allowances must not
  // overlap. Loopback has to be refused again afterwards, since DownloadRefusesNonPublicAddresses
  // depends on it.
  ~LoopbackAllowance() {
    net::set_test_hosts({});
    net::set_stall_time(std::chrono::seconds(30));
  }
};

}  // namespace

TEST(FontCatalogue, AddressRule) {
  const std::string p = kPrefix;
  struct Case {
    std::string url;
    bool accepted;
  };
  // Most refused entries differ from an accepted address in one respect, so a failure points at
  // one rule. The run of 121 letters is one over the longest segment allowed; the 120 letters
  // checked further down are accepted.
  const std::vector<Case> cases = {
      {p + "fonts/roboto@latest/latin-400-normal.woff2", true},
      {p + "fonts/roboto@5.0.8/latin-ext-700-italic.woff", true},
      {p + "fonts/roboto@latest/latin-400-normal.ttf", true},
      {p + "fonts/roboto:vf@latest/latin-wght-normal.woff2", false},  // ":" in the package
      {p + "fonts/roboto@latest/latin/400-normal.woff2", false},      // a fourth segment
      {p + "fonts/latin-400-normal.woff2", false},                    // two segments
      {p + "files/roboto@latest/latin-400-normal.woff2", false},      // not "fonts"
      {p + "fonts/../latin-400-normal.woff2", false},
      {p + "fonts/roboto@latest/..woff2", false},
      {p + "fonts/roboto@latest/latin-400-normal.otf", false},
      {p + "fonts/roboto@latest/latin-400-normal.WOFF2", false},
      {p + "fonts/roboto@latest/latin%2F400.woff2", false},
      {p + "fonts/roboto@latest/latin-400-normal.woff2?x=1", false},
      {p + "fonts/robötö@latest/latin-400-normal.woff2", false},
      {p + "fonts/" + std::string(121, 'a') + "/latin-400-normal.woff2", false},
      {"https://cdn.example/fontsourcex/fonts/a@1/b.woff2", false},
      {"https://evil.example/fontsource/fonts/a@1/b.woff2", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_catalogue_address(c.url, p).has_value(), c.accepted) << c.url;
  }
  // The version stays part of the package and the extension part of the file, because the two
  // become directory and file name in the cache.
  auto a = parse_catalogue_address(p + "fonts/roboto@latest/latin-400-normal.woff2", p);
  EXPECT_EQ(a->package, "roboto@latest");
  EXPECT_EQ(a->file, "latin-400-normal.woff2");
  EXPECT_TRUE(is_safe_name_segment(std::string(120, 'a')));
  EXPECT_FALSE(is_safe_name_segment("a\\b"));
  EXPECT_FALSE(is_safe_name_segment(".x"));
}

// A file is downloaded once, checked to be a font and answered from the
// cache afterwards; what is not a font is removed.
TEST(FontCatalogue, FetchesCachesAndRefuses) {
  TempDir data;
  FakeFontServer server;
  const std::string prefix = server.origin() + "/fontsource/";
  // Four signature bytes and 1000 of filler pass as a font, so the check doesn't need a file that
  // can be decoded.
  const std::string woff2 = "wOF2" + std::string(1000, 'x');
  server.answer("/fontsource/fonts/inter@latest/latin-400-normal.woff2", {200, woff2, {}, false});
  // Status 200 with a web page as the body: the status alone can't reveal it, so the refusal has
  // to come from looking at what arrived.
  server.answer("/fontsource/fonts/inter@latest/latin-700-normal.woff2",
                {200, "<!doctype html><html>not found</html>", {{"Content-Type", "text/html"}}, false});
  // The server adds its own Content-Length only when the answer has none, so this one announces a
  // byte more than the limit and sends no body. The TooBig error therefore comes from the
  // announced size.
  server.answer("/fontsource/fonts/big@latest/latin-400-normal.woff2",
                {200, "", {{"Content-Length", std::to_string(kMaxFontBytes + 1)}}, false});
  LoopbackAllowance allowance(server.origin());
  const auto downloads = real_downloads();

  const std::string url = prefix + "fonts/inter@latest/latin-400-normal.woff2";
  auto got = fontsource_fetch_file(data.path(), prefix, url, downloads);
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got.value(), catalogue_cache_dir(data.path()) / "inter@latest" / "latin-400-normal.woff2");
  EXPECT_EQ(read_text(got.value()), woff2);
  EXPECT_EQ(server.requests(), 1);
  // Cached: answered without the network.
  auto again = fontsource_fetch_file(data.path(), prefix, url, FontDownloads{});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(server.requests(), 1);

  auto html =
      fontsource_fetch_file(data.path(), prefix, prefix + "fonts/inter@latest/latin-700-normal.woff2", downloads);
  EXPECT_EQ(html.error(), AppError::invalid(kNotAFont));
  // A refused body must not stay under the final name, which is where a later fetch finds its
  // cached copy.
  EXPECT_FALSE(fs::exists(catalogue_cache_dir(data.path()) / "inter@latest" / "latin-700-normal.woff2"));

  auto big = fontsource_fetch_file(data.path(), prefix, prefix + "fonts/big@latest/latin-400-normal.woff2", downloads);
  EXPECT_EQ(big.error().kind, ErrorKind::TooBig);
  // No answer is registered for this path, so the server falls back to its 404, and the status
  // shows up in the message.
  auto missing =
      fontsource_fetch_file(data.path(), prefix, prefix + "fonts/none@latest/latin-400-normal.woff2", downloads);
  EXPECT_EQ(missing.error(), AppError::invalid("The download didn't start (404)."));
  auto refused =
      fontsource_fetch_file(data.path(), prefix, prefix + "fonts/x:vf@latest/latin-400-normal.woff2", downloads);
  EXPECT_EQ(refused.error(), AppError::invalid(kNotACatalogueFont));
  // Nothing but the one good file is left behind, no working file either.
  std::vector<std::string> left;
  // Directories are skipped: a failed fetch may leave an empty package directory, but no file.
  for (const auto& e : fs::recursive_directory_iterator(catalogue_cache_dir(data.path()))) {
    if (e.is_regular_file()) left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"latin-400-normal.woff2"});
}

// Two fetches of one file at once share one download.
TEST(FontCatalogue, SameFileAtOnceDownloadsOnce) {
  TempDir data;
  FakeFontServer server;
  const std::string prefix = server.origin() + "/fontsource/";
  server.answer("/fontsource/fonts/a@1/latin-400-normal.woff", {200, "wOFF" + std::string(200000, 'y'), {}, false});
  LoopbackAllowance allowance(server.origin());
  const auto downloads = real_downloads();
  const std::string url = prefix + "fonts/a@1/latin-400-normal.woff";
  std::vector<std::future<Result<fs::path>>> fetches;
  for (int i = 0; i < 4; ++i) {
    // The lambda borrows the locals by reference, which holds because every future is waited for
    // before they go away.
    fetches.push_back(
        std::async(std::launch::async, [&] { return fontsource_fetch_file(data.path(), prefix, url, downloads); }));
  }
  for (auto& f : fetches) EXPECT_TRUE(f.get().ok());
  // Holds for each interleaving: a fetch that overlaps the download shares it, and one that starts
  // later finds the cached file.
  EXPECT_EQ(server.requests(), 1);
}

// A server that stops sending ends the transfer after the stall limit and
// leaves no working file.
TEST(FontCatalogue, StalledServerEnds) {
  TempDir data;
  FakeFontServer server;
  const std::string prefix = server.origin() + "/fontsource/";
  // Promises 5000 bytes and sends none, so the client has a valid head and keeps waiting for the
  // body.
  server.answer("/fontsource/fonts/s@1/latin-400-normal.woff2", {200, "", {{"Content-Length", "5000"}}, true});
  LoopbackAllowance allowance(server.origin(), 2);
  const auto started = std::chrono::steady_clock::now();
  auto r = fontsource_fetch_file(data.path(), prefix, prefix + "fonts/s@1/latin-400-normal.woff2", real_downloads());
  EXPECT_FALSE(r.ok());
  // 20 seconds lies between the 2 set here and the usual 30, so the test fails if the shorter
  // limit isn't the one in force.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // is_empty throws for a missing path, so this also requires that the package directory was
  // created.
  EXPECT_TRUE(fs::is_empty(catalogue_cache_dir(data.path()) / "s@1"));
}

// Without the test allowance, only https to public addresses is a link.
TEST(FontCatalogue, DownloadRefusesNonPublicAddresses) {
  TempDir data;
  FakeFontServer server;
  server.answer("/f.woff2", {200, "wOF2xxxx", {}, false});
  const fs::path dest = data / "f.woff2";
  const auto downloads = real_downloads();
  for (const std::string& url :
       {server.origin() + "/f.woff2", "https://127.0.0.1:" + server.origin().substr(17) + "/f.woff2",
        std::string("https://localhost:1/f.woff2"), std::string("ftp://example.com/f.woff2")}) {
    // Calls the download directly, without the catalogue's address check in front. The limit of
    // 100 is well above the 8-byte body, so size can't be the cause of a refusal.
    const Status r = downloads.download(url, dest, 100);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), AppError::invalid("That link isn't allowed.")) << url;
  }
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(dest));
}

// The installed families: sorted, each once, none hidden.
TEST(SystemFonts, ListsInstalledFamiliesOnce) {
  const auto names = scan_system_fonts();
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // adjacent_find sees only neighbouring duplicates, so this proves uniqueness only together with
  // the sort check above.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // fonts-dejavu-core installs regular and bold files of one family.
  EXPECT_EQ(std::count(names.begin(), names.end(), "DejaVu Sans"), 1);
  for (const auto& n : names) EXPECT_FALSE(n.empty() || n.starts_with(".")) << n;
}

// The commands answer through the headless host as the page calls them.
TEST(FontsHost, CommandsAnswerOverHttp) {
  TempDir home;
  HostProcess host(home.path());
  ASSERT_TRUE(host.ready());
  HttpReply r = host.call("fonts_imported", "{}");
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(r.body, "[]");
  r = host.call("fonts_system", "{}");
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "ok");
  EXPECT_NE(r.body.find("\"DejaVu Sans\""), std::string::npos);
  // The ":" in the package fails the address rule, so the answer needs no network. The header
  // carries the outcome and the body the message as JSON.
  r = host.call("fontsource_fetch",
                R"({"url":"https://cdn.jsdelivr.net/fontsource/fonts/x:vf@latest/latin-400-normal.woff2"})");
  EXPECT_EQ(r.headers["x-fennlow-ipc"], "error");
  EXPECT_EQ(Json::parse(r.body)["message"], kNotACatalogueFont);
  // Removing an id that isn't registered is no error: the reply is the remaining list, still empty
  // here.
  r = host.call("fonts_remove", R"({"id":"font-0000000000000000"})");
  EXPECT_EQ(r.body, "[]");
  r = host.call("fonts_remove", "{}");
  // With the id missing, the test asks for some HTTP reply that isn't "ok", without fixing which
  // status or error it is.
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.headers["x-fennlow-ipc"], "ok");
}

// What the fonts commands answer, the page may read through the shell's file
// URLs; a registry entry naming a file elsewhere grants nothing.
TEST(FontsHost, AnsweredFilesAreReadableByThePage) {
  Harness h;
  const fs::path data = h.state->data_dir;
  const fs::path cached = catalogue_cache_dir(data) / "pkg@1" / "latin-400-normal.woff2";
  // With the file already in its cache place, the fetch below is answered from disk although its
  // address is a public one.
  fs::create_directories(cached.parent_path());
  write_text(cached, "wOF2cached");
  Reply r = h.call("fontsource_fetch",
                   Json{{"url", "https://cdn.jsdelivr.net/fontsource/fonts/pkg@1/latin-400-normal.woff2"}});
  ASSERT_FALSE(r.is_error()) << r.error.text;
  EXPECT_TRUE(h.state->scope.check_asset_path(r.value.get<std::string>()).ok());

  TempDir elsewhere;
  write_text(elsewhere / "secret.ttf", "x");
  const fs::path copy = imported_fonts_dir(data) / "font-0000000000000001.ttf";
  write_text(copy, "x");
  Json entries = Json::array();
  for (const fs::path& file : {copy, elsewhere / "secret.ttf"}) {
    // The size is read before the entry is added, so the ids are "font-0" and "font-1".
    entries.push_back({{"id", "font-" + std::to_string(entries.size())},
                       {"family", "F"},
                       {"file", file.string()},
                       {"format", "ttf"},
                       {"weight", 400},
                       {"italic", false},
                       {"originalName", "x"}});
  }
  write_text(imported_fonts_dir(data) / "fonts.json", entries.dump());
  // Both entries are listed, the outside one included. Listing and read access are decided
  // separately, and the call has to come before the two scope checks because it is what opens the
  // copy to the page.
  ASSERT_EQ(h.call("fonts_imported").value.size(), 2u);
  EXPECT_TRUE(h.state->scope.check_asset_path(copy.string()).ok());
  EXPECT_FALSE(h.state->scope.check_asset_path((elsewhere / "secret.ttf").string()).ok());
}
