// The link check, the address check of every socket, and the naming and
// rewriting rules of link and stock downloads.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "library/links.h"
#include "net/download.h"
#include "net/external_link.h"
#include "net/url.h"
#include "tests/test_support.h"

namespace fennlow {
namespace {

// Each row goes through the check once. An admitted link must come back in its normalised form. A
// refused one must give the same error whatever rule it broke, so the message does not tell which.
TEST(ExternalLink, AdmitsAndRefusesAsTheRulesSay) {
  struct Case {
    std::string link;
    bool admitted;
    std::string text;  // the normalised form when admitted
  };
  // The admitted rows fix the normal form: scheme and host are lower-cased, path and query keep
  // their case, the default port 443 is dropped, and /a/../b/./c becomes /b/c. The refused rows
  // cover spellings of one host: 127.1, 0x7f.0.0.1 and 2130706433 (0x7f000001) all mean 127.0.0.1.
  // A public address written as a number is refused as well, and so is a name without a dot.
  const std::vector<Case> cases = {
      {"https://cdn.example.com/a/clip.mp4", true, "https://cdn.example.com/a/clip.mp4"},
      {"https://cdn.example.com:443/clip.mp4", true, "https://cdn.example.com/clip.mp4"},
      {"HTTPS://CDN.Example.COM/Clip.MP4?x=1#t", true, "https://cdn.example.com/Clip.MP4?x=1#t"},
      {"https://cdn.example.com/a/../b/./c", true, "https://cdn.example.com/b/c"},
      {"https://bücher.example/x", true, "https://xn--bcher-kva.example/x"},
      {"https://cdn.example.com:8443/clip.mp4", false, ""},
      {"http://cdn.example.com/clip.mp4", false, ""},
      {"ftp://cdn.example.com/clip.mp4", false, ""},
      {"https://user@cdn.example.com/clip.mp4", false, ""},
      {"https://:secret@cdn.example.com/clip.mp4", false, ""},
      {"https://LOCALHOST./x", false, ""},
      {"https://printer.local/x", false, ""},
      {"https://nas.home./x", false, ""},
      {"https://a.b.internal/x", false, ""},
      {"https://router.lan/x", false, ""},
      {"https://1.0.0.127.in-addr.arpa/x", false, ""},
      {"https://x.localhost/x", false, ""},
      {"https://93.184.216.34/x", false, ""},
      {"https://127.1/x", false, ""},
      {"https://0x7f.0.0.1/x", false, ""},
      {"https://2130706433/x", false, ""},
      {"https://[::1]/x", false, ""},
      {"https://intranet/x", false, ""},
      {"not a link", false, ""},
      {"https://", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto r = net::check_external_link(c.link);
    EXPECT_EQ(r.ok(), c.admitted) << c.link;
    // The text is compared only when both sides say admitted. A link let through by mistake then
    // fails once, on the line above, and not again against the empty text of its row.
    if (r.ok() && c.admitted) {
      EXPECT_EQ(r->text, c.text) << c.link;
    }
    if (!r.ok()) {
      EXPECT_EQ(r.error(), AppError::invalid("That link isn't allowed."));
    }
  }
}

TEST(ExternalLink, RefusesALinkLongerThan4096Bytes) {
  const std::string base = "https://cdn.example.com/";
  // The base is 24 bytes long, so 4072 letters bring the link to exactly 4096, the longest that
  // passes, and 4073 make it one too long.
  EXPECT_TRUE(net::check_external_link(base + std::string(4096 - base.size(), 'a')).ok());
  EXPECT_FALSE(net::check_external_link(base + std::string(4097 - base.size(), 'a')).ok());
}

TEST(ExternalLink, TestHostsPassOnlyAtTheirExactPort) {
  // The first expectation below can hold only where test hosts are supported, so other builds skip
  // the test instead of failing it.
  if (!net::test_hosts_supported()) GTEST_SKIP() << "a build without test hosts";
  net::set_test_hosts({"127.0.0.1:4567"});
  EXPECT_TRUE(net::check_external_link("http://127.0.0.1:4567/x").ok());
  EXPECT_FALSE(net::check_external_link("http://127.0.0.1:4568/x").ok());
  EXPECT_FALSE(net::check_external_link("http://localhost:4567/x").ok());
  EXPECT_FALSE(net::check_external_link("http://user@127.0.0.1:4567/x").ok());
  // The list outlives the test, so it is emptied here. That also proves the permission ends with
  // the entry and is not remembered.
  net::set_test_hosts({});
  EXPECT_FALSE(net::check_external_link("http://127.0.0.1:4567/x").ok());
}

// The fakes' addresses (the site a YouTube upload links to among them) come
// from the environment in a test build only.
TEST(ExternalLink, OnlyATestBuildReadsTestSettings) {
  const char* name = "FENNLOW_SOCIAL_YOUTUBE_WEB";
  {
    // The inner block ends this setting's life before the empty one is made below, so the two
    // never overlap on the same variable.
    const fennlow::test::ScopedEnv set(name, "http://127.0.0.1:5");
    // Passing the flag tries both kinds of build from one binary. Without it the answer must agree
    // with what this build really supports.
    EXPECT_EQ(net::test_build_setting(name, false), std::nullopt);
    EXPECT_EQ(net::test_build_setting(name, true), "http://127.0.0.1:5");
    EXPECT_EQ(net::test_build_setting(name).has_value(), net::test_hosts_supported());
  }
  const fennlow::test::ScopedEnv empty(name, "");
  // A variable that is set but empty counts as not set, even where test settings are read.
  EXPECT_EQ(net::test_build_setting(name, true), std::nullopt);
}

// Services the user runs on this computer are reached over plain http in every
// build, test hosts or none; the page's own links never reach them.
TEST(ServiceLink, ConfiguredLocalServicesOnlyAndNeverForThePage) {
  // With no test hosts left, a loopback link can pass below only because of the configured
  // services.
  net::set_test_hosts({});
  // The first three bases take effect. The rows below show that an https base, one on a private
  // network address and one with a public name admit nothing, although they are configured.
  net::set_service_bases({"http://127.0.0.1:4567/", "http://[::1]:4570", "http://localhost:4571/base",
                          "https://127.0.0.1:4568", "http://10.0.0.1:4569", "http://127.0.0.1:0",
                          "http://cdn.example.com:4572"});
  struct Case {
    std::string link;
    bool service;  // admitted as a local service
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4567/api/account/config", true},
      {"http://127.0.0.1:4567", true},
      {"http://[::1]:4570/token", true},
      {"http://LOCALHOST:4571/jwks", true},
      {"http://127.0.0.1:4566/x", false},
      {"http://127.0.0.2:4567/x", false},
      {"http://localhost:4567/x", false},
      {"https://127.0.0.1:4568/x", false},
      {"http://10.0.0.1:4569/x", false},
      {"http://cdn.example.com:4572/x", false},
      {"http://user@127.0.0.1:4567/x", false},
      {"ftp://127.0.0.1:4567/x", false},
  };
  for (const auto& c : cases) {
    auto service = net::check_service_link(c.link);
    EXPECT_EQ(service.ok(), c.service) << c.link;
    if (service.ok()) {
      EXPECT_TRUE(service->local_service) << c.link;
    }
    // This runs for every row, the admitted services too: configuring a service must not open it
    // to links that come from the page.
    EXPECT_FALSE(net::check_external_link(c.link).ok()) << c.link;
  }
  // Other links pass as any link of the page would, and are no local service.
  auto outside = net::check_service_link("https://cdn.example.com/x");
  // An assertion, not an expectation, because the value is read on the next line and again in the
  // socket checks below.
  ASSERT_TRUE(outside.ok());
  EXPECT_FALSE(outside->local_service);
  // Redirects are judged as the page's links are.
  EXPECT_FALSE(net::redirect_guard("http://127.0.0.1:4567/x", {"https://cdn.example.com/x"}));

  // The socket of a local service's request reaches only its loopback port.
  auto link = net::check_service_link("http://127.0.0.1:4567/x").value();
  // Builds the IPv4 socket address a connection would go to. The port passes through htons because
  // sockaddr_in holds it in network byte order.
  auto v4 = [](const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  };
  const auto here = v4("127.0.0.1", 4567);
  const auto other_port = v4("127.0.0.1", 4566);
  const auto lan = v4("192.168.1.2", 4567);
  // The pointer refers to the caller's own object, so the addresses above are named variables that
  // live until the last check.
  auto as = [](const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); };
  EXPECT_TRUE(net::is_allowed_connection_for(link, as(here), sizeof here));
  EXPECT_FALSE(net::is_allowed_connection_for(link, as(other_port), sizeof other_port));
  EXPECT_FALSE(net::is_allowed_connection_for(link, as(lan), sizeof lan));
  EXPECT_FALSE(net::is_allowed_connection_for(outside.value(), as(here), sizeof here));

  // Clearing the bases withdraws the permission at once and leaves none behind for later tests.
  net::set_service_bases({});
  EXPECT_FALSE(net::check_service_link("http://127.0.0.1:4567/x").ok());
}

TEST(ExternalLink, RedirectGuardFollowsFourRedirectsToAdmittedLinks) {
  // The list holds the links already asked for, the first one included, so its size is also the
  // number of the redirect being judged: one entry means the first redirect.
  std::vector<std::string> requested = {"https://a.example/1"};
  EXPECT_TRUE(net::redirect_guard("https://b.example/2", requested));
  EXPECT_FALSE(net::redirect_guard("http://b.example/2", requested));
  EXPECT_FALSE(net::redirect_guard("https://10.0.0.1/", requested));
  // Three more entries make four, and the fourth redirect still passes. One of them repeats the
  // first link, which makes no difference here. With the fifth entry pushed below, the limit
  // refuses a link that would pass by itself.
  for (int i = 0; i < 3; ++i) requested.push_back("https://a.example/" + std::to_string(i));
  EXPECT_TRUE(net::redirect_guard("https://b.example/5", requested));  // the fourth redirect
  requested.push_back("https://a.example/4");
  EXPECT_FALSE(net::redirect_guard("https://b.example/6", requested));  // a fifth is not followed
}

// Turns address text into a socket address of the right family. A colon marks IPv6, also in mixed
// forms such as ::ffff:127.0.0.1. The storage type has room and alignment for both families, and
// starting from zero leaves port and scope at 0.
sockaddr_storage address_of(const std::string& text) {
  sockaddr_storage s{};
  if (text.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    in6->sin6_family = AF_INET6;
    // A misspelt row fails here under its own text instead of quietly testing the all-zero
    // address. It cannot be an ASSERT, which needs a function returning void.
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr), 1) << text;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    in->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in->sin_addr), 1) << text;
  }
  return s;
}

TEST(ExternalLink, OnlyPublicAddressesAreConnected) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:2800:220:1:248:1893:25c8:1946", true},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"10.0.0.1", false},
      {"10.255.0.9", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"192.0.2.1", false},
      {"198.18.0.1", false},
      {"::", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.2.3", false},
      {"::ffff:93.184.216.34", true},
      {"::127.0.0.1", false},
      {"::ffff:0:127.0.0.1", false},
      {"64:ff9b::a9fe:a9fe", false},  // NAT64 of 169.254.169.254
      {"64:ff9b::5db8:d822", true},   // NAT64 of a public address
      {"64:ff9b:1::1", false},
      {"2002:7f00:1::1", false},  // 6to4 of 127.0.0.1
      {"2002:5db8:d822::1", true},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},  // Teredo
      {"2001:db8::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"100::1", false},
  };
  for (const auto& [text, expected] : cases) {
    const auto s = address_of(text);
    // The length given is that of the family's own structure, as a real connect would pass it, not
    // the larger size of the storage.
    const socklen_t len = s.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    EXPECT_EQ(net::is_public_address(reinterpret_cast<const sockaddr*>(&s), len), expected) << text;
  }
}

TEST(ExternalLink, HostMatchesOnlyAtALabelBoundary) {
  // A host matches when it equals the domain or ends in it right after a dot, in any case. So
  // notyoutube.com fails though its last letters fit, and youtube.com.example fails because the
  // domain is not at its end.
  EXPECT_TRUE(net::host_matches("youtube.com", "youtube.com"));
  EXPECT_TRUE(net::host_matches("M.YouTube.com", "youtube.com"));
  EXPECT_FALSE(net::host_matches("notyoutube.com", "youtube.com"));
  EXPECT_FALSE(net::host_matches("youtube.com.example", "youtube.com"));
  EXPECT_TRUE(is_refused_page_service("m.youtube.com"));
  EXPECT_TRUE(is_refused_page_service("fb.watch"));
  // The list of refused services keeps the same boundary: xx.com ends in x.com, and myvimeo.com in
  // vimeo.com, with no dot before it.
  EXPECT_FALSE(is_refused_page_service("xx.com"));
  EXPECT_FALSE(is_refused_page_service("myvimeo.com"));
}

TEST(JsonPrefix, MatchesAtASlashBoundary) {
  struct Case {
    std::string text, prefix;
    bool under;
  };
  // After a prefix without a final slash the text must end or go on with "/" or "?", so /v10 is
  // not under /v1. A prefix that ends in a slash brings its own boundary, and the same text
  // without that slash is not under it.
  const std::vector<Case> cases = {
      {"https://api.example/v1", "https://api.example/v1", true},
      {"https://api.example/v1/items", "https://api.example/v1", true},
      {"https://api.example/v1?q=1", "https://api.example/v1", true},
      {"https://api.example/v10", "https://api.example/v1", false},
      {"https://api.example/v1x/items", "https://api.example/v1", false},
      {"https://api.fontsource.org/v1/", "https://api.fontsource.org/v1/", true},
      {"https://api.fontsource.org/v1/fonts?x", "https://api.fontsource.org/v1/", true},
      {"https://api.fontsource.org/v1", "https://api.fontsource.org/v1/", false},
      {"https://api.example", "https://api.example/v1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(under_prefix(c.text, c.prefix), c.under) << c.text << " under " << c.prefix;
}

// A path is read as a server reads it before it is matched: escaped dots and
// backslashes cannot climb out of an allowed prefix.
TEST(JsonPrefix, PathsThatClimbOutAreRefused) {
  const std::vector<std::string> prefixes = {"https://site.example/api/stock", "https://api.fontsource.org/v1/"};
  struct Case {
    std::string url;
    bool allowed;
  };
  // Dots matter only when they make up a whole path segment: a.b and ..c are ordinary names, and
  // escaped dots in the query are harmless. An escaped backslash or NUL is refused anywhere in the
  // path, even in a%5Cb where nothing climbs.
  const std::vector<Case> cases = {
      {"https://site.example/api/stock", true},
      {"https://site.example/api/stock/search?q=a%2e%2e", true},
      {"https://site.example/api/stock/a.b/..c", true},
      {"https://api.fontsource.org/v1/fonts/inter", true},
      {"https://site.example/api/stock/%2e%2e/account", false},
      {"https://site.example/api/stock/%2E%2E/%2E%2E/admin", false},
      {"https://site.example/api/stock/.%2e/admin", false},
      {"https://site.example/api/stock/%2e/x", false},
      {"https://site.example/api/stock/..%2Fadmin", false},
      {"https://site.example/api/stock/..%5Cadmin", false},
      {"https://site.example/api/stock/%5C..%5Cadmin", false},
      {"https://site.example/api/stock/a%5Cb", false},
      {"https://site.example/api/stock/a%00b", false},
      {"https://site.example/api/stock/..\\admin", false},
      {"https://api.fontsource.org/v1/%2e%2e/v2/fonts", false},
      {"https://site.example/api/stocks", false},
  };
  for (const auto& c : cases) {
    auto link = net::check_external_link(c.url);
    // Both checks must agree, and the link is read only once the first has passed. The message
    // tells which one refused: it prints "refused" for the first and the normalised link for the
    // second.
    const bool allowed = link.ok() && json_link_allowed(link.value(), prefixes);
    EXPECT_EQ(allowed, c.allowed) << c.url << " as " << (link.ok() ? link.value().text : "refused");
  }
}

// One decoder serves request paths (strict) and link queries (where "+" is a blank).
TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  struct Case {
    std::string in;
    bool plus_is_space;
    std::optional<std::string> out;
  };
  // Only a literal "+" becomes a blank, so "a+b%2B" gives "a b+". One broken escape fails the
  // whole text, while empty input is a valid empty result. A decoded NUL is no error here; its
  // expected string needs an explicit length because a plain literal would end at it.
  const std::vector<Case> cases = {
      {"", false, ""},
      {"a%20b%2Fc%2f", false, "a b/c/"},
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
      {"%00", false, std::string("\0", 1)},
      {"%", false, std::nullopt},
      {"ab%4", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"%4g", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net::percent_decode(c.in, c.plus_is_space), c.out) << c.in;
}

TEST(StockFileName, MapsStemsAndExtensions) {
  struct Case {
    std::string stem, ext, name;
  };
  // Each character that is not allowed becomes one underscore, without merging: ".." gives "__",
  // and the two-byte é gives a single "_". A stem with nothing usable becomes "file", and an empty
  // extension adds no dot. The stem is cut to 100 characters and the extension to 8, so the name
  // stays bounded.
  const std::vector<Case> cases = {
      {"12345-hd", "mp4", "12345-hd.mp4"},
      {"a b/c\\d..e", "MP4", "a_b_c_d__e.mp4"},
      {"été", "jpg", "_t_.jpg"},
      {"", "mp4", "file.mp4"},
      {"///", "mp4", "file.mp4"},
      {"openverse", "", "openverse"},
      {"x", "j.p/g", "x.j_p_g"},
      {"x", "abcdefghijk", "x.abcdefgh"},
      {std::string(150, 'a'), "mp3", std::string(100, 'a') + ".mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(stock_file_name(c.stem, c.ext), c.name) << c.stem;
}

TEST(SniffMediaKind, ReadsTheFirstBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes, at which a plain literal would be cut off. "ftyp" is a
  // separate literal because \x18 would otherwise take the f as another hex digit. An ftyp box
  // without a known brand counts as mp4, but RIFF needs the type at byte 8. Inputs such as "I" are
  // shorter than a signature and must simply find nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\0\0\0\x18"s + "ftypqt  ", "mov"},
      {"\0\0\0\x18"s + "ftypM4A ", "m4a"},
      {"\0\0\0\x18"s + "ftypisom", "mp4"},
      {"\0\0\0\x18"s + "ftyp", "mp4"},
      {"RIFF\0\0\0\0WAVE"s, "wav"},
      {"RIFF\0\0\0\0WEBP"s, "webp"},
      {"ID3\x04", "mp3"},
      {"\xFF\xFB\x90", "mp3"},
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {"\x1A\x45\xDF\xA3", "mkv"},
      {"OggS", "ogg"},
      {"fLaC", "flac"},
      {"FORM\0\0\0\0AIFF"s, "aiff"},
      {"\x89PNG\r\n", "png"},
      {"GIF89a", "gif"},
      {"<!doctype html>", std::nullopt},
      {"RIFF", std::nullopt},
      {"I", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, ext] : cases) EXPECT_EQ(sniff_media_kind(bytes), ext) << bytes;
}

TEST(DirectDownloadLink, RewritesShareLinks) {
  struct Case {
    std::string link, direct;
  };
  // For Dropbox an existing dl is removed wherever it stands and dl=1 goes last. For Drive the id
  // comes from the path or the id parameter, and the rest is dropped. An id that decodes to
  // something unusual (ab%25cd is ab%cd) is not carried over. Links that fit no rule come back
  // unchanged, not as errors; that includes a subdomain of drive.google.com.
  const std::vector<Case> cases = {
      {"https://www.dropbox.com/s/abc/clip.mp4?a=1&dl=0&b=2", "https://www.dropbox.com/s/abc/clip.mp4?a=1&b=2&dl=1"},
      {"https://dropbox.com/s/abc/clip.mp4", "https://dropbox.com/s/abc/clip.mp4?dl=1"},
      {"https://drive.google.com/file/d/1AbC-_x/view?usp=sharing",
       "https://drive.google.com/uc?export=download&id=1AbC-_x"},
      {"https://drive.google.com/open?id=XyZ", "https://drive.google.com/uc?export=download&id=XyZ"},
      {"https://drive.google.com/open?id=ab%25cd", "https://drive.google.com/open?id=ab%25cd"},
      {"https://drive.google.com/drive/folders", "https://drive.google.com/drive/folders"},
      {"https://docs.drive.google.com/file/d/abc/view", "https://docs.drive.google.com/file/d/abc/view"},
      {"https://cdn.example.com/clip.mp4?dl=0", "https://cdn.example.com/clip.mp4?dl=0"},
  };
  for (const auto& c : cases) {
    // The rewriting works on a checked link, so each row passes the link check first. A failed
    // assertion ends the whole test, not just the row.
    auto link = net::check_external_link(c.link);
    ASSERT_TRUE(link.ok()) << c.link;
    auto direct = direct_download_link(*link);
    ASSERT_TRUE(direct.ok()) << c.link;
    EXPECT_EQ(direct->text, c.direct) << c.link;
  }
}

TEST(LinkDigest, IsTheFirstTwelveBytesOfTheSha256) {
  // Twelve bytes are 24 hex digits, the start of the full digest on the next line.
  EXPECT_EQ(link_digest("abc"), "ba7816bf8f01cfea414140de");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DownloadProgress, ReportsAboutOncePerPercentAndAtTheEnd) {
  // The extension is replaced, not extended, so clip.bin and clip in the same folder share one
  // working path.
  EXPECT_EQ(net::working_path_of("/d/clip.bin"), "/d/clip.fennlow-part");
  EXPECT_EQ(net::working_path_of("/d/clip"), "/d/clip.fennlow-part");
  // 10 MiB announced: every 256 KiB.
  const uint64_t ten = 10 * 1024 * 1024;
  // The arguments are the bytes received, the bytes announced and the count at the last report.
  // One percent of 10 MiB is only about 102 KiB, so the 256 KiB minimum sets the step here.
  EXPECT_FALSE(net::progress_due(100 * 1024, ten, 0));
  EXPECT_TRUE(net::progress_due(256 * 1024, ten, 0));
  // The last byte is reported although just one byte has come since the report before.
  EXPECT_TRUE(net::progress_due(ten, ten, ten - 1));
  // 1 GiB announced: every 1 %.
  const uint64_t gib = 1024ull * 1024 * 1024;
  // One percent of 1 GiB is 10737418 bytes, well above the minimum, so the percentage sets the
  // step. One byte less is not yet due.
  EXPECT_FALSE(net::progress_due(gib / 100 - 1, gib, 0));
  EXPECT_TRUE(net::progress_due(gib / 100, gib, 0));
  // Nothing announced: after every piece.
  EXPECT_TRUE(net::progress_due(1, 0, 0));
}

}  // namespace
}  // namespace fennlow
