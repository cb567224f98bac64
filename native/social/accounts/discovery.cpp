/*
 * Asks a network who the fresh tokens belong to and turns the answer into accounts paired with
 * credentials. discover_account has one branch per platform: each fetches the profile through
 * discovery_get, picks a stable id, builds the account with base_account and adds the picture. A
 * missing id is an error, because the id becomes part of the key under which the account and its
 * tokens are stored. Nothing is saved here; the connect flow does that with the returned list.
 */
#include "social/accounts/discovery.h"

#include "base/text.h"
#include "social/errors.h"
#include "social/readers.h"
#include "social/thumbnails.h"

namespace fennlow::social {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives nothing for anything but a string; an empty string is still passed on, so callers that
// mind must check.
std::optional<std::string> text_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// GET origin + path with the query; bearer unless the token rides in the query.
Result<Json> discovery_get(const SocialNet& net, Platform p, const std::string& path, const Pairs& pairs,
                           const std::string& token) {
  SocialRequest r;
  r.url = net.api_origin(p) + path + (pairs.empty() ? "" : query(pairs));
  // Instagram and Facebook callers put access_token among the query pairs, so a bearer header
  // would send the token twice.
  if (p != Platform::instagram && p != Platform::facebook) r.headers.push_back(bearer(token));
  FEN_TRY(answer, send_social_with_retry(net, r, nullptr));
  Json body = parse_json_body(answer.body);
  // TikTok's answers are judged from the body and status together, so this comes before the plain
  // status check.
  if (p == Platform::tiktok) return tiktok_error_message(body, answer.status);
  if (answer.status < 200 || answer.status > 299) return platform_http_error(p, answer.status, body);
  return body;
}

// Fills in what the platforms have in common. The key is the stored platform name, a colon and the
// remote id, so connecting the same account again gives the same key and replaces the old entry
// instead of adding a second. The name is cut to 100 code points, and the kind stays "profile"
// unless the caller changes it.
Account base_account(Platform p, const std::string& remote_id, const std::string& name, int64_t now) {
  Account a;
  a.platform = stored_name(p);
  a.remote_id = remote_id;
  a.key = a.platform + ":" + remote_id;
  a.name = first_code_points(name, 100);
  a.kind = "profile";
  a.connected_at = now;
  return a;
}

// Leaves the avatar unset when the network sent no address as text; a missing picture doesn't stop
// the connection.
void picture(const SocialNet& net, Account& a, const Json& address) {
  if (auto url = text_of(address)) a.avatar = fetch_post_thumbnails(net, *url);
}

std::string text_or(const Json& v, const char* fallback) { return text_of(v).value_or(fallback); }

}  // namespace

Result<std::vector<Discovered>> discover_account(const SocialNet& net, const SocialTokenResponse& tokens, Platform p) {
  const int64_t now = now_seconds();
  // Shared by the branches whose accounts use the login's own tokens. There is no earlier refresh
  // token to fall back on, as this is a first exchange. Facebook builds one credential per Page
  // instead.
  const Credential credential = credential_from_token_response(tokens, now, std::nullopt);
  const std::string& token = tokens.access_token;
  std::vector<Discovered> out;
  switch (p) {
    case Platform::youtube: {
      FEN_TRY(body, discovery_get(net, p, "/youtube/v3/channels", {{"part", "snippet"}, {"mine", "true"}}, token));
      const Json& items = member(body, "items");
      if (items.is_array()) {
        for (const auto& item : items) {
          auto id = text_of(member(item, "id"));
          // A channel without an id can't be given a key, so it is skipped; the rest still count.
          if (!id) continue;
          const Json& snippet = member(item, "snippet");
          Account a = base_account(p, *id, text_or(member(snippet, "title"), "YouTube channel"), now);
          a.handle = text_of(member(snippet, "customUrl"));
          a.kind = "channel";
          picture(net, a, member(member(member(snippet, "thumbnails"), "default"), "url"));
          out.push_back({std::move(a), credential});
        }
      }
      // Covers both an empty list and an answer without a usable one, so the user hears the reason
      // here rather than from the connect flow's general message.
      if (out.empty()) {
        return platform_error("This Google account has no YouTube channel yet. Make one on YouTube first.");
      }
      return out;
    }
    case Platform::tiktok: {
      FEN_TRY(body,
              discovery_get(net, p, "/v2/user/info/", {{"fields", "open_id,avatar_url,display_name,username"}}, token));
      const Json& user = member(member(body, "data"), "user");
      auto open_id = text_of(member(user, "open_id"));
      // The token response carries the open_id as well, and serves when the profile leaves it out.
      if (!open_id) open_id = text_of(member(tokens.raw, "open_id"));
      if (!open_id) return platform_error("TikTok didn't say which account this is.");
      Account a = base_account(p, *open_id, text_or(member(user, "display_name"), "TikTok"), now);
      if (auto u = text_of(member(user, "username"))) a.handle = "@" + *u;
      picture(net, a, member(user, "avatar_url"));
      out.push_back({std::move(a), credential});
      return out;
    }
    case Platform::instagram: {
      FEN_TRY(me, discovery_get(
                      net, p, "/me",
                      {{"fields", "user_id,username,name,profile_picture_url,account_type"}, {"access_token", token}},
                      token));
      // The id is looked for in a fixed order: user_id in the profile as text, then as a whole
      // number, then user_id in the token response as a number or as text, and last the profile's
      // plain id. Changing the order could give an account already stored another key, and it
      // would then be listed twice.
      std::optional<std::string> id = text_of(member(me, "user_id"));
      if (!id) {
        if (auto n = count_of(member(me, "user_id")); n && member(me, "user_id").is_number_integer()) {
          id = std::to_string(*n);
        }
      }
      if (!id) {
        if (auto n = count_of(member(tokens.raw, "user_id"))) id = std::to_string(*n);
      }
      if (!id) id = text_of(member(tokens.raw, "user_id"));
      if (!id) id = text_of(member(me, "id"));
      if (!id) return platform_error("Instagram didn't say which account this is.");
      // The account type is tested only after an id was found, and only "PERSONAL" is refused; a
      // missing type is let through.
      if (member(me, "account_type") == "PERSONAL") {
        return platform_error(
            "Fennlow can post to Instagram business and creator accounts. Switch to one in Instagram's settings, then "
            "connect again.");
      }
      const std::string user = text_or(member(me, "username"), "instagram");
      auto name = text_of(member(me, "name"));
      // An empty name counts as none, and the user name stands in for it.
      Account a = base_account(p, *id, name && !name->empty() ? *name : user, now);
      a.handle = "@" + user;
      picture(net, a, member(me, "profile_picture_url"));
      out.push_back({std::move(a), credential});
      return out;
    }
    case Platform::facebook: {
      FEN_TRY(me, discovery_get(net, p, "/me", {{"fields", "id,name"}, {"access_token", token}}, token));
      // The person's id becomes the login of each Page below, which is how disconnecting one Page
      // finds the others.
      auto person = text_of(member(me, "id"));
      if (!person) return platform_error("Facebook didn't say who you are.");
      FEN_TRY(pages,
              discovery_get(
                  net, p, "/me/accounts",
                  {{"fields", "id,name,access_token,picture{url},tasks"}, {"limit", "100"}, {"access_token", token}},
                  token));
      const Json& data = member(pages, "data");
      // Returns an empty list rather than an error; the connect flow then tells the user that no
      // Pages came back.
      if (!data.is_array()) return out;
      for (const auto& page : data) {
        auto id = text_of(member(page, "id"));
        auto page_token = text_of(member(page, "access_token"));
        // Posting needs the Page's own token, so a Page listed without one is left out.
        if (!id || !page_token) continue;
        const Json& tasks = member(page, "tasks");
        // A Page that lists its tasks needs CREATE_CONTENT or MANAGE among them; one with only
        // "ANALYZE" is skipped. A Page without a task list is kept, as nothing says the person may
        // not post.
        if (tasks.is_array()) {
          bool may_post = false;
          for (const auto& t : tasks) may_post = may_post || t == "CREATE_CONTENT" || t == "MANAGE";
          if (!may_post) continue;
        }
        Account a = base_account(p, *id, text_or(member(page, "name"), "Facebook Page"), now);
        a.kind = "page";
        a.login = *person;
        picture(net, a, member(member(member(page, "picture"), "data"), "url"));
        Credential c;
        // The Page's token does the posting, while the person's token is kept beside it for
        // revoking the login later. No expiry is set here.
        c.access_token = *page_token;
        c.user_token = token;
        out.push_back({std::move(a), std::move(c)});
      }
      return out;
    }
    case Platform::x: {
      FEN_TRY(body, discovery_get(net, p, "/2/users/me", {{"user.fields", "profile_image_url,username,name"}}, token));
      const Json& d = member(body, "data");
      auto id = text_of(member(d, "id"));
      if (!id) return platform_error("X didn't say which account this is.");
      Account a = base_account(p, *id, text_or(member(d, "name"), "X"), now);
      if (auto u = text_of(member(d, "username"))) a.handle = "@" + *u;
      picture(net, a, member(d, "profile_image_url"));
      out.push_back({std::move(a), credential});
      return out;
    }
    case Platform::linkedin: {
      FEN_TRY(info, discovery_get(net, p, "/v2/userinfo", {}, token));
      auto sub = text_of(member(info, "sub"));
      if (!sub) return platform_error("LinkedIn didn't say who you are.");
      // The remote id is stored as a full person URN, so a sub of "abc" becomes
      // "urn:li:person:abc", and the key contains that whole text.
      Account a = base_account(p, "urn:li:person:" + *sub, text_or(member(info, "name"), "LinkedIn"), now);
      picture(net, a, member(info, "picture"));
      out.push_back({std::move(a), credential});
      return out;
    }
  }
  return out;
}

}  // namespace fennlow::social
