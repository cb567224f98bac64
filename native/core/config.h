#pragma once
// The addresses of the maker's services: compiled-in https defaults, each
// replaceable through an environment variable that is read once, at first use.
#include <string>
#include <vector>

namespace fennlow {

struct ServiceConfig {
  // The maker's web site, without a trailing "/" (FENNLOW_SITE_URL); also the
  // base of its account service and relay. Plain http only on this computer.
  std::string site_url;
  // The identity service's base address, without a trailing "/"
  // (FENNLOW_IDENTITY_URL), also the Drive's; plain http only on this computer.
  std::string identity_url;
  // The font catalogue's API, version 1, ending with "/" (FENNLOW_FONTSOURCE_API).
  std::string fontsource_api;
  // The latest-release record of the product's own repository (FENNLOW_RELEASE_API).
  std::string release_api;
  // The origin that serves the public font catalogue's files, without a
  // trailing "/" (FENNLOW_FONT_FILES_URL); their addresses start with it and
  // "/fontsource/".
  std::string font_files_url;
};

const ServiceConfig& service_config();

// The outside services that link downloads know by name.
struct LinkServices {
  // Page services whose media we do not take (their terms forbid it).
  std::vector<std::string> refused_page_domains;
  std::string dropbox_domain;
  // Google Drive's web host, and the origin of its direct-download address.
  std::string drive_host;
  std::string drive_origin;
};

const LinkServices& link_services();

// The social networks' hosts, each an origin without a trailing "/" (the two
// Graph origins end with their version, "/v23.0"). FENNLOW_SOCIAL_<NAME>
// replaces one, for instance FENNLOW_SOCIAL_GOOGLE_API.
struct SocialServices {
  std::string google_api;  // YouTube Data API; uploads under "/upload"
  std::string youtube_analytics;
  std::string google_revoke;    // the token revocation address itself
  std::string google_accounts;  // Google's sign-in pages; also its issuer
  std::string tiktok_api;
  std::string tiktok_web;
  std::string instagram_graph;
  std::string instagram_web;
  std::string facebook_graph;
  std::string facebook_video;
  std::string facebook_web;
  std::string x_api;
  std::string x_web;
  std::string linkedin_api;
  std::string linkedin_web;
  // Facebook's resumable-upload origin (Instagram and Facebook Reels).
  std::string facebook_upload;
  // The domains whose upload addresses each network may hand out.
  std::vector<std::string> tiktok_upload_suffixes{"tiktokapis.com"};
  std::vector<std::string> facebook_upload_suffixes{"rupload.facebook.com"};
  std::vector<std::string> linkedin_upload_suffixes{"linkedin.com", "licdn.com"};
};

const SocialServices& social_services();

}  // namespace fennlow
