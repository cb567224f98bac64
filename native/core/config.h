#pragma once
// The addresses of the maker's services: compiled-in https defaults, each
// replaceable through an environment variable that is read once, at first use.
#include <string>
#include <vector>

namespace fennlow {

struct ServiceConfig {
  // The maker's web site, without a trailing "/" (FENNLOW_SITE_URL); also the
  // base of its account service.
  std::string site_url;
  // The identity service's base address, without a trailing "/"
  // (FENNLOW_IDENTITY_URL); plain http only for a test host.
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

}  // namespace fennlow
