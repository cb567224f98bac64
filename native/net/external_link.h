#pragma once
// Which web addresses the page may make us fetch: plain public https links,
// re-checked at every redirect, and — on the socket itself — only public
// addresses. Nothing the page hands over reaches this computer, the local
// network or a cloud's metadata service.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace fennlow::net {

// A link that passed `check_external_link`, in normalised form.
struct AdmittedLink {
  std::string text;              // scheme://host[:port]/path[?query][#fragment], as the parser writes it
  std::string scheme;            // lower case
  std::string host;              // lower case, IDNA ASCII form
  std::optional<uint16_t> port;  // none for the scheme's default
  std::string path;              // starts with "/"
  std::optional<std::string> query;
  // A base address of the maker's services that the user configured on this
  // computer (see `check_service_link`): plain http and this one loopback port.
  bool local_service = false;
};

inline constexpr const char* kLinkNotAllowed = "That link isn't allowed.";

// The refusal of every check here: invalid "That link isn't allowed.".
AppError link_not_allowed();
Result<AdmittedLink> check_external_link(std::string_view text);

// --- the maker's services on this computer ---------------------------------------
// The user may point the program at the maker's services running on this
// computer (FENNLOW_SITE_URL, FENNLOW_IDENTITY_URL): those base addresses that
// are plain http on a loopback address are admitted, in every build, for the
// program's own requests to them, and only there: a link from the page still
// passes `check_external_link` alone. The list starts from the configured
// addresses; `set_service_bases` replaces it.
void set_service_bases(const std::vector<std::string>& bases);
// `check_external_link`, or a link to one of those services' origins
// (`local_service` set). Only the program's requests to its services use it.
Result<AdmittedLink> check_service_link(std::string_view text);
// Whether a socket of a request for `link` may connect to `address`: what
// `is_allowed_connection` allows, or for a local service its loopback port.
bool is_allowed_connection_for(const AdmittedLink& link, const sockaddr* address, socklen_t length);

// Whether a redirect to `next` is followed, given the addresses requested so
// far (the first one included): at most 4 redirects, each to an admitted link.
bool redirect_guard(std::string_view next, const std::vector<std::string>& requested);

// Whether `host`, lower-cased, is `domain` or a name below it.
bool host_matches(std::string_view host, std::string_view domain);

// Whether an address may be connected to: not loopback, private, shared,
// link-local, multicast, reserved, documentation or unspecified, in any of the
// IPv6 forms that carry an IPv4 address.
bool is_public_address(const sockaddr* address, socklen_t length);
// What a socket of ours may connect to: a public address, or in a test build
// the exact address and port of a test host.
bool is_allowed_connection(const sockaddr* address, socklen_t length);

// --- hosts of the tests ----------------------------------------------------------
// Only a build made with FENNLOW_ALLOW_TEST_HOSTS honours these: the exact
// "host:port" entries (our fake servers on 127.0.0.1) pass the link check over
// plain http and may be connected to; every other address is checked as usual.
// The list starts from the environment variable FENNLOW_TEST_HOSTS (entries
// separated by ","), read once.
bool test_hosts_supported();
// A setting that only a test build takes from the environment (an address of
// the fakes, a test's signing key); other builds answer none, whatever is set.
// An empty value counts as unset.
std::optional<std::string> test_build_setting(const char* name, bool test_build = test_hosts_supported());
void set_test_hosts(std::vector<std::string> host_ports);
bool is_test_host(std::string_view host, uint16_t port);
// Name overrides of curl's resolve form "name:port:address", honoured in the
// same builds only: lets a test make a public-looking name resolve anywhere.
void set_test_resolves(std::vector<std::string> entries);
std::vector<std::string> test_resolves();

}  // namespace fennlow::net
