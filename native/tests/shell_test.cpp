/*
 * Checks what the desktop shell lets the page load and do: the built-in assets and their content
 * security policy, the plugin commands a window may call, the links it may open, and the fixed
 * configuration. serve_asset turns a path into a key, a type and bytes, and adds the policy for
 * the document, which has to list the hashes from script_hashes. check_capability decides on a
 * command and, for opening links, also hands back the scope that url_allowed_by_scope then applies
 * to the address. The first two asset tests need the page to be built into the program.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/capabilities.h"
#include "tests/test_support.h"

using namespace fennlow;

TEST(Assets, EveryUnknownPathAnswersTheDocumentWithThePolicy) {
  ASSERT_GT(asset_count(), 0u) << "the page was not built before the program";
  // Paths such as "/editor" are no asset keys, so they get the document, as does a missing file
  // with an extension; a query changes nothing.
  for (const char* path : {"/", "/editor", "/index.html", "/editor/deep?x=1", "/nope.txt"}) {
    auto a = serve_asset(path);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->key, "/index.html") << path;
    EXPECT_EQ(a->content_type, "text/html");
    ASSERT_TRUE(a->csp);
    EXPECT_NE(a->bytes.find("id=\"root\""), std::string::npos);
  }
}

TEST(Assets, ScriptsAreHashedIntoScriptSrc) {
  const auto hashes = script_hashes();
  const auto keys = asset_keys();
  const size_t scripts =
      std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.ends_with(".js"); });
  ASSERT_GT(scripts, 0u);
  EXPECT_EQ(hashes.size(), scripts);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  const std::string csp = *serve_asset("/")->csp;
  for (const auto& h : hashes) {
    // A SHA-256 digest is 32 bytes, which is 44 characters in base64; with "sha256-" (7) and the
    // two quotes that makes 53.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_NE(csp.find(h), std::string::npos);
  }
  // The text stops inside the first hash on purpose: it fixes 'self' and then a hash as the start
  // of the directive, whatever the scripts contain.
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  // The document has no inline scripts, so the hashes of the script files are all it needs.
  EXPECT_TRUE(inline_script_hashes("/index.html").empty());
  for (const auto& k : keys) {
    if (!k.ends_with(".js")) continue;
    auto js = serve_asset(k);
    ASSERT_TRUE(js);
    EXPECT_EQ(js->key, k);
    EXPECT_EQ(js->content_type, "text/javascript");
    // The policy goes with the document only, not with the scripts it loads.
    EXPECT_FALSE(js->csp);
  }
}

TEST(Assets, ContentTypes) {
  struct Case {
    const char* key;
    std::string bytes;
    const char* type;
  };
  // The extension decides even when there are no bytes. The content is looked at when the name
  // says nothing: "/unknown" is a PNG by its first bytes, while "/unknown.dat" matches neither way
  // and gets the general type.
  const Case cases[] = {
      {"/a.css", "", "text/css"},
      {"/stickers/index.json", "", "application/json"},
      {"/s/1f600.svg", "", "image/svg+xml"},
      {"/assets/OFL-LICENCES.txt", "", "text/plain"},
      {"/assets/inter.woff2", "wOF2....", "font/woff2"},
      {"/x.mjs", "", "text/javascript"},
      {"/unknown", "\x89PNG\r\n", "image/png"},
      {"/unknown.dat", "plain", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key, c.bytes), c.type) << c.key;
}

TEST(Capabilities, OnlyTheGrantedShellCommandsFromMain) {
  for (const char* ok : {"plugin:app|version", "plugin:event|listen", "plugin:window|set_theme", "plugin:updater|check",
                         "plugin:process|restart", "plugin:opener|open_url", "plugin:window|destroy"}) {
    // Three things must hold at once: a granted command, a local origin and the window "main". The
    // next two checks each break one of them.
    EXPECT_TRUE(check_capability(ok, true, "main").allowed) << ok;
    EXPECT_FALSE(check_capability(ok, false, "main").allowed) << ok;  // remote origin
    EXPECT_FALSE(check_capability(ok, true, "other").allowed) << ok;
  }
  // Near misses: "close" is refused although "destroy" is granted to the same plugin, and a
  // trailing space makes a different command, since nothing is trimmed.
  for (const char* no : {"plugin:window|minimize", "plugin:window|close", "plugin:fs|read_file", "plugin:shell|execute",
                         "plugin:window|set_theme "}) {
    EXPECT_FALSE(check_capability(no, true, "main").allowed) << no;
  }
  EXPECT_EQ(not_allowed_by_acl_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(Capabilities, OnlyHttpsLinksOpen) {
  const auto decision = check_capability("plugin:opener|open_url", true, "main");
  // The scope is optional, so it is checked before it is dereferenced below.
  ASSERT_TRUE(decision.scope);
  EXPECT_TRUE(url_allowed_by_scope(*decision.scope, "https://example.com/help"));
  // The address is compared as plain text: capital letters in the scheme or a leading space are
  // refused, though a browser would read both as https.
  for (const char* url : {"http://example.com", "mailto:a@b.c", "tel:123", "file:///etc/passwd", "HTTPS://x",
                          " https://x", "javascript:alert(1)"}) {
    EXPECT_FALSE(url_allowed_by_scope(*decision.scope, url)) << url;
  }
  EXPECT_EQ(url_not_allowed_text("http://x"), "Not allowed to open url http://x");
}

TEST(Capabilities, GlobMatchesTheWholeText) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  // A star also matches nothing at all.
  EXPECT_TRUE(glob_match("https://*", "https://"));
  // The stars take "XX" and "YY". Without the final "c", as in the next line, the pattern has
  // nothing to end on and fails.
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
}

// The updater's manifest and key come from the environment only in a test
// build; a packaged build keeps its own, whatever variables the program sees.
TEST(AppConfig, OnlyTestBuildsTakeTheUpdaterFromTheEnvironment) {
  // Both variables stay set for the whole test, so the two configurations differ only by the
  // argument of make_app_config.
  const fennlow::test::ScopedEnv endpoint("FENNLOW_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json");
  const fennlow::test::ScopedEnv key("FENNLOW_UPDATE_PUBKEY", "a key of someone else");
  const AppConfig packaged = make_app_config(false);
  ASSERT_EQ(packaged.updater_endpoints.size(), 1u);
  EXPECT_TRUE(packaged.updater_endpoints[0].starts_with("https://")) << packaged.updater_endpoints[0];
  EXPECT_NE(packaged.updater_pubkey, "a key of someone else");
  const AppConfig tested = make_app_config(true);
  // The endpoint from the environment replaces the built-in list instead of joining it.
  EXPECT_EQ(tested.updater_endpoints, std::vector<std::string>{"http://127.0.0.1:9/latest.json"});
  EXPECT_EQ(tested.updater_pubkey, "a key of someone else");
}

TEST(AppConfig, WindowAndPolicy) {
  const auto& c = app_config();
  EXPECT_EQ(c.identifier, "com.tolvdevelopers.fennlow");
  EXPECT_EQ(c.version, "1.4.0");
  EXPECT_EQ(c.window.width, 1440);
  EXPECT_EQ(c.window.height, 900);
  EXPECT_EQ(c.window.min_width, 1024);
  EXPECT_EQ(c.window.min_height, 680);
  EXPECT_FALSE(c.window.visible);
  // Counts the entries of the policy, so adding or dropping one has to be repeated here.
  EXPECT_EQ(c.csp.size(), 12u);
}
