#pragma once
// The addresses of the maker's services: compiled-in https defaults, each
// replaceable through an environment variable that is read once, at first use.
#include <string>

namespace fennlow {

struct ServiceConfig {
  // The maker's web site, without a trailing "/" (FENNLOW_SITE_URL).
  std::string site_url;
  // The origin that serves the public font catalogue's files, without a
  // trailing "/" (FENNLOW_FONT_FILES_URL); their addresses start with it and
  // "/fontsource/".
  std::string font_files_url;
};

const ServiceConfig& service_config();

}  // namespace fennlow
