/*
 * Decides whether a web link may be fetched and whether a socket may connect to a given address.
 * Link text is split by curl's URL parser, its host is brought to lower-case ASCII, and the
 * scheme, port and host rules run on that form before a normalised link is rebuilt from the parts.
 * Socket addresses are tested separately by their bytes, because a harmless-looking name can
 * resolve to a private address. Two lists held for the process, each behind its own mutex, make
 * narrow exceptions: test hosts, and service origins on this computer. Each fills itself on first
 * use unless a setter has replaced it earlier.
 */
#include "net/external_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <idn2.h>

#include "base/lower.h"
#include "core/config.h"

namespace fennlow::net {

namespace {

constexpr size_t kMaxLinkBytes = 4096;
constexpr size_t kMaxRequests = 4;  // a fifth redirect is not followed
// The leading dot makes each ending match whole labels only: "printer.lan" is refused, while
// "example.mylan" does not end in ".lan" and passes this test.
constexpr std::array<std::string_view, 6> kBlockedEndings = {".local", ".localhost", ".internal",
                                                             ".lan",   ".home",      ".arpa"};

// One part of a parsed URL; none when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  // curl allocates the returned string, so it is copied and then released with curl_free; callers
  // get an ordinary string to keep.
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The URL rules' test for a host that is an IPv4 address in any of its
// written forms ("127.1", "0x7f.0.0.1", "2130706433"): its last label is a number.
bool ends_in_number(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Trailing dots are gone by now, so "10.0.0.1." is judged by its label "1" and not by an empty
  // one.
  const auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  // A bare "0x" also counts as a number, since all_of over no characters is true.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  return false;
}

// Hosts are kept as lower-case "host:port" strings. `loaded` records that the environment has been
// read or that a caller has set the list, and `m` guards all three members.
struct TestLists {
  std::mutex m;
  std::vector<std::string> hosts;
  std::vector<std::string> resolves;
  bool loaded = false;
};

// Built on the first call, so code that runs during static initialisation can use the list too.
TestLists& test_lists() {
  static TestLists lists;
  return lists;
}

// A configured service origin on this computer: lower-case host and port.
struct ServiceOrigin {
  std::string host;
  uint16_t port = 0;
};

// `loaded` is set by the first lookup or by `set_service_bases`, whichever comes first; after that
// the configuration is not read again. `m` guards both other members.
struct ServiceBases {
  std::mutex m;
  std::vector<ServiceOrigin> origins;
  bool loaded = false;
};

ServiceBases& service_bases() {
  static ServiceBases bases;
  return bases;
}

uint16_t effective_port(const AdmittedLink& link) {
  return link.port ? *link.port : static_cast<uint16_t>(link.scheme == "http" ? 80 : 443);
}

// "127.x.x.x" written as four decimal numbers, "[::1]" in any of its forms, or "localhost".
bool is_loopback_name(std::string_view host) {
  // The name is accepted without resolving it; where it really leads is checked on the socket by
  // `is_allowed_connection_for`.
  if (host == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner(host.substr(1, host.size() - 2));
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// Turns a base address into an origin, or none when it is not plain http on loopback. The path is
// dropped, so a match later covers every path on that host and port. A base without a scheme fails
// to parse and is ignored.
std::optional<ServiceOrigin> loopback_http_origin(const std::string& base) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or("")) != "http") return std::nullopt;
  const auto user = url_part(url.get(), CURLUPART_USER);
  if (user && !user->empty()) return std::nullopt;
  const std::string host = ascii_lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
  if (!is_loopback_name(host)) return std::nullopt;
  long port = 80;
  if (auto written = url_part(url.get(), CURLUPART_PORT)) port = std::strtol(written->c_str(), nullptr, 10);
  if (port <= 0 || port > 65535) return std::nullopt;
  return ServiceOrigin{host, static_cast<uint16_t>(port)};
}

// Needs the link's scheme, host and port filled in already, with the host in lower case, because
// origins are compared exactly.
bool is_local_service(const AdmittedLink& link) {
  if (link.scheme != "http") return false;
  auto& bases = service_bases();
  std::lock_guard lock(bases.m);
  if (!bases.loaded) {
    // Set while the lock is held, so the configured addresses are added once even when several
    // threads ask at the same time.
    bases.loaded = true;
    const auto& config = service_config();
    for (const std::string* base : {&config.site_url, &config.identity_url}) {
      if (auto origin = loopback_http_origin(*base)) bases.origins.push_back(*origin);
    }
  }
  const uint16_t port = effective_port(link);
  return std::any_of(bases.origins.begin(), bases.origins.end(),
                     [&](const ServiceOrigin& o) { return o.host == link.host && o.port == port; });
}

// Both the address and the port must fit. The length is checked before each cast, so a truncated
// structure is refused and not read past its end.
bool is_loopback_address(const sockaddr* address, socklen_t length, uint16_t port) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127 && ntohs(in->sin_port) == port;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) && ntohs(in6->sin6_port) == port;
  }
  return false;
}

#ifdef FENNLOW_ALLOW_TEST_HOSTS
void load_from_environment(TestLists& lists) {
  if (lists.loaded) return;
  lists.loaded = true;
  const char* env = std::getenv("FENNLOW_TEST_HOSTS");
  if (env == nullptr) return;
  std::string_view rest(env);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // For the last entry `comma` is npos, and substr then takes everything that remains.
    std::string entry(rest.substr(0, comma));
    if (!entry.empty()) lists.hosts.push_back(ascii_lower(entry));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}
#endif

// An address is public unless a range below contains it. Callers convert from network order first,
// as the table is written with the first byte highest.
bool v4_is_public(uint32_t a) {  // host byte order
  struct Range {
    uint32_t base;
    int bits;
  };
  static constexpr Range kNotPublic[] = {
      {0x00000000, 8},   // "this network"
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier NAT)
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local, cloud metadata services
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0586300, 24},  // 6to4 relay anycast
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved and broadcast
  };
  for (const auto& r : kNotPublic) {
    const uint32_t mask = r.bits == 0 ? 0 : ~uint32_t{0} << (32 - r.bits);
    if ((a & mask) == r.base) return false;
  }
  return true;
}

uint32_t v4_at(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The forms that carry an IPv4 address come first and are judged by that address. Several of them
// lie outside 2000::/3, so the closing test would refuse them even when the IPv4 address inside is
// public.
bool v6_is_public(const uint8_t* b) {
  auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  // ::/96 holds the unspecified and loopback addresses and the old
  // IPv4-compatible form; ::ffff:0:0/96 the IPv4-mapped one.
  if (zero(0, 12)) return v4_is_public(v4_at(b + 12)) && !zero(12, 16);
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return v4_is_public(v4_at(b + 12));
  // ::ffff:0:a.b.c.d, the translated form.
  if (zero(0, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) return v4_is_public(v4_at(b + 12));
  // 64:ff9b::/96, the well-known NAT64 prefix; 64:ff9b:1::/48 is local use.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (zero(4, 12)) return v4_is_public(v4_at(b + 12));
    return false;
  }
  // 2002::/16, 6to4: the IPv4 address follows the prefix.
  if (b[0] == 0x20 && b[1] == 0x02) return v4_is_public(v4_at(b + 2));
  if (b[0] == 0x20 && b[1] == 0x01) {
    if (b[2] == 0x00 && b[3] == 0x00) return false;                            // Teredo tunnels
    if (b[2] == 0x0d && b[3] == 0xb8) return false;                            // documentation
    if (b[2] == 0x00 && b[3] == 0x02 && b[4] == 0 && b[5] == 0) return false;  // benchmarking
    if (b[2] == 0x00 && (b[3] & 0xe0) == 0x00 && b[3] >= 0x10) return false;   // ORCHID
  }
  if (b[0] == 0x01 && b[1] == 0x00 && zero(2, 8)) return false;  // discard-only
  // Masking off the lowest bit covers both fc and fd as the first byte.
  if ((b[0] & 0xfe) == 0xfc) return false;                       // unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;       // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;       // old site-local
  if (b[0] == 0xff) return false;                                // multicast
  // Only global unicast (2000::/3) is reached on the internet.
  return (b[0] & 0xe0) == 0x20;
}

}  // namespace

AppError link_not_allowed() { return AppError::invalid(kLinkNotAllowed); }

namespace {

// The link check; `service` also admits the configured services on this computer.
Result<AdmittedLink> admit_link(std::string_view text, bool service) {
  if (text.size() > kMaxLinkBytes) return link_not_allowed();
  // The parser takes a C string and would stop at a NUL, so the text checked would be shorter than
  // the text handed in.
  if (text.find('\0') != std::string_view::npos) return link_not_allowed();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return link_not_allowed();
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return link_not_allowed();

  AdmittedLink link;
  link.scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return link_not_allowed();
  // The conversion comes before every host rule, so a Unicode spelling is judged by the ASCII name
  // it maps to.
  if (std::any_of(host->begin(), host->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // The parser keeps a Unicode name as written; its IDNA form is what is asked for.
    char* ascii = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host->c_str()), reinterpret_cast<uint8_t**>(&ascii),
                       IDN2_NONTRANSITIONAL) != IDN2_OK ||
        ascii == nullptr) {
      return link_not_allowed();
    }
    *host = ascii;
    idn2_free(ascii);
  }
  link.host = ascii_lower(*host);
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    const long n = std::strtol(port->c_str(), nullptr, 10);
    if (n <= 0 || n > 65535) return link_not_allowed();
    link.port = static_cast<uint16_t>(n);
  }
  // Has to follow the scheme, host and port above, which the lookup compares, and precede
  // `exact_host`, which relaxes the rules below.
  link.local_service = service && is_local_service(link);
  // An exact host and port let through on purpose: a test host, or a configured local service.
  const bool exact_host = (link.port && is_test_host(link.host, *link.port)) || link.local_service;

  // Plain http passes only for an exact host; a test host must also have its port written in the
  // link, since its entries name one.
  if (link.scheme != "https" && !(exact_host && link.scheme == "http")) return link_not_allowed();
  const auto user = url_part(url.get(), CURLUPART_USER);
  const auto password = url_part(url.get(), CURLUPART_PASSWORD);
  if ((user && !user->empty()) || (password && !password->empty())) return link_not_allowed();
  if (link.port == 443 && link.scheme == "https") link.port.reset();  // a written ":443" is no port
  if (link.port && !exact_host) return link_not_allowed();
  if (!exact_host) {
    // Literal addresses are refused here whether public or not: IPv6 by its bracket, IPv4 by its
    // numeric last label.
    if (link.host.front() == '[' || ends_in_number(link.host)) return link_not_allowed();
    std::string_view h(link.host);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    if (h == "localhost") return link_not_allowed();
    // A name of a single label, such as "router", would be looked up on the local network.
    if (h.find('.') == std::string_view::npos) return link_not_allowed();
    for (auto ending : kBlockedEndings) {
      if (h.ends_with(ending)) return link_not_allowed();
    }
  }

  link.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  if (link.path.empty() || link.path.front() != '/') link.path.insert(link.path.begin(), '/');
  link.query = url_part(url.get(), CURLUPART_QUERY);
  const auto fragment = url_part(url.get(), CURLUPART_FRAGMENT);
  link.text = link.scheme + "://" + link.host;
  if (link.port) link.text += ":" + std::to_string(*link.port);
  link.text += link.path;
  if (link.query) link.text += "?" + *link.query;
  if (fragment) link.text += "#" + *fragment;
  return link;
}

}  // namespace

Result<AdmittedLink> check_external_link(std::string_view text) { return admit_link(text, false); }

Result<AdmittedLink> check_service_link(std::string_view text) { return admit_link(text, true); }

void set_service_bases(const std::vector<std::string>& bases) {
  auto& list = service_bases();
  std::lock_guard lock(list.m);
  // Marks the list as loaded even when `bases` is empty, so a later lookup does not bring the
  // configured addresses back.
  list.loaded = true;
  list.origins.clear();
  for (const auto& base : bases) {
    if (auto origin = loopback_http_origin(base)) list.origins.push_back(*origin);
  }
}

bool is_allowed_connection_for(const AdmittedLink& link, const sockaddr* address, socklen_t length) {
  if (is_allowed_connection(address, length)) return true;
  // A local service may be reached on 127.x.x.x or ::1, whichever its name resolves to, but only
  // on the link's own port.
  return link.local_service && is_loopback_address(address, length, effective_port(link));
}

bool redirect_guard(std::string_view next, const std::vector<std::string>& requested) {
  // `requested` includes the first address, so it holds four entries when the fourth redirect is
  // judged, which passes, and five at the next, which is refused.
  if (requested.size() > kMaxRequests) return false;
  // Uses the external check even when the request began at a local service, so a redirect cannot
  // lead to a service on this computer.
  return check_external_link(next).ok();
}

bool host_matches(std::string_view host, std::string_view domain) {
  const std::string h = ascii_lower(host);
  const std::string d = ascii_lower(domain);
  if (h == d) return true;
  // The character before the suffix must be a dot: for "cdn.example.com" and "example.com" it is
  // at index 15 - 11 - 1 = 3 and matches, while "notexample.com" has a "t" there. The size test
  // keeps that index from wrapping below zero.
  return h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

// Families other than IPv4 and IPv6, a null address and a length too short for its family all
// count as not public.
bool is_public_address(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return v4_is_public(ntohl(in->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return v6_is_public(in6->sin6_addr.s6_addr);
  }
  return false;
}

bool is_allowed_connection(const sockaddr* address, socklen_t length) {
  if (is_public_address(address, length)) return true;
  if (!test_hosts_supported() || address == nullptr) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return false;
    // The entry is matched against the numeric address, so a test host listed by name passes the
    // link check but does not open its address here.
    return is_test_host(text, ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return false;
    // The brackets give the address the form it has as a URL host, so one entry such as
    // "[::1]:9000" serves both the link check and the socket check.
    return is_test_host("[" + std::string(text) + "]", ntohs(in6->sin6_port));
  }
  return false;
}

bool test_hosts_supported() {
#ifdef FENNLOW_ALLOW_TEST_HOSTS
  return true;
#else
  return false;
#endif
}

std::optional<std::string> test_build_setting(const char* name, bool test_build) {
  if (!test_build) return std::nullopt;
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

void set_test_hosts(std::vector<std::string> host_ports) {
  auto& lists = test_lists();
  std::lock_guard lock(lists.m);
  // Keeps a later lookup from adding the environment's entries to the list set here.
  lists.loaded = true;
  for (auto& h : host_ports) h = ascii_lower(h);
  lists.hosts = std::move(host_ports);
}

bool is_test_host(std::string_view host, uint16_t port) {
#ifdef FENNLOW_ALLOW_TEST_HOSTS
  auto& lists = test_lists();
  std::lock_guard lock(lists.m);
  load_from_environment(lists);
  // Hosts are stored in lower case, so the wanted one is lowered too; the port is part of the
  // match, and another port on the same host is refused.
  const std::string wanted = ascii_lower(host) + ":" + std::to_string(port);
  return std::find(lists.hosts.begin(), lists.hosts.end(), wanted) != lists.hosts.end();
#else
  (void)host;
  (void)port;
  return false;
#endif
}

void set_test_resolves(std::vector<std::string> entries) {
  auto& lists = test_lists();
  std::lock_guard lock(lists.m);
  lists.resolves = std::move(entries);
}

std::vector<std::string> test_resolves() {
#ifdef FENNLOW_ALLOW_TEST_HOSTS
  auto& lists = test_lists();
  std::lock_guard lock(lists.m);
  // The copy is made while the lock is held, so the caller's list is unaffected by a later
  // `set_test_resolves`.
  return lists.resolves;
#else
  return {};
#endif
}

}  // namespace fennlow::net
