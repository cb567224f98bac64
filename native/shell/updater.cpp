/*
 * Finds, downloads and verifies a newer release. check() fetches manifests until one parses and
 * stores the update it names, if newer, in found_; download() writes that package under a
 * temporary name, verifies it with minisign and sets downloaded_, which install() looks at. The
 * calls therefore have to come in this order, and a new successful check drops the earlier
 * download. Both kinds of transfer share fetch and on_data, with a Sink saying where the bytes go.
 */
#include "shell/updater.h"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>

#include "core/atomic_write.h"
#include "platform/folders.h"
#include "shell/minisign.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr size_t kManifestLimit = 1024 * 1024;
constexpr curl_off_t kPackageLimit = 2ll * 1024 * 1024 * 1024;

AppError not_set_up() { return AppError::of(ErrorKind::NotSetUp, "Updating"); }

// Either `text` or `file` is set, and on_data looks at `text` first. A limit of 0 means on_data
// sets none.
struct Sink {
  std::string* text = nullptr;  // manifest
  std::FILE* file = nullptr;    // package
  size_t limit = 0;
  size_t written = 0;
};

// libcurl takes a return other than the number of bytes offered as a failed write and ends with
// CURLE_WRITE_ERROR. The count is raised before the append, so the text never grows past the
// limit.
size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  sink->written += len;
  if (sink->limit != 0 && sink->written > sink->limit) return 0;  // stops the transfer
  if (sink->text) {
    sink->text->append(data, len);
    return len;
  }
  return std::fwrite(data, 1, len, sink->file);
}

// One GET; redirects are followed only to addresses the updater allows.
Status fetch(const std::string& url, Sink& sink) {
  if (!update_url_allowed(url)) return AppError::invalid("The update address is not allowed: " + url);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return AppError::of(ErrorKind::Network);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Only the first address goes through update_url_allowed; libcurl itself checks each redirect,
  // and there plain http is refused even to this computer.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 4L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Fennlow/1.4.0");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // A transfer that stalls for 30 s is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  // Transfers run on pool threads, where libcurl's signal-based timeouts must stay off.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Makes an HTTP status of 400 or above an error; otherwise the error page would be stored as if
  // it were the manifest or package.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (sink.file) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kPackageLimit);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) return ok_status();
  if (rc == CURLE_HTTP_RETURNED_ERROR)
    return AppError::of(ErrorKind::Server, "the update server answered " + std::to_string(status));
  if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) return AppError::invalid("The update is too big.");
  return AppError::of(ErrorKind::Network);
}

struct Version {
  std::vector<uint64_t> numbers;
  std::string pre;  // after "-"; a release sorts after its pre-releases
};

// Reads "v1.4.0-rc1+b7" as the numbers 1, 4, 0 and pre "rc1". Exactly three numbers are needed, so
// "1.4" gives nothing. The part after "+" is cut first because it may hold a "-" of its own.
std::optional<Version> parse_version(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  const auto plus = v.find('+');
  if (plus != std::string_view::npos) v = v.substr(0, plus);
  Version out;
  const auto dash = v.find('-');
  if (dash != std::string_view::npos) {
    out.pre = std::string(v.substr(dash + 1));
    v = v.substr(0, dash);
  }
  while (true) {
    const auto dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    // With one to nine decimal digits, std::stoull can neither throw nor overflow.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    out.numbers.push_back(std::stoull(std::string(part)));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  if (out.numbers.size() != 3) return std::nullopt;
  return out;
}

}  // namespace

Json UpdateInfo::to_json() const {
  return Json{{"version", version}, {"currentVersion", current_version}, {"date", date}, {"body", body}};
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  // Vectors compare number by number, so 1.10.0 beats 1.9.3, which a text comparison would get
  // wrong.
  if (a->numbers != b->numbers) return a->numbers > b->numbers;
  // With equal numbers and just one pre-release part, the version without it wins: 2.0.0 is newer
  // than 2.0.0-rc1.
  if (a->pre.empty() != b->pre.empty()) return a->pre.empty();
  return a->pre > b->pre;
}

bool update_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  for (std::string_view local : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"}) {
    if (url.starts_with(local)) return true;
  }
  return false;
}

Result<std::optional<UpdateInfo>> update_from_manifest(const Json& m, const std::string& current) {
  const auto bad = [] { return AppError::invalid("The update manifest could not be read."); };
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string()) return bad();
  UpdateInfo u;
  u.version = m["version"].get<std::string>();
  if (u.version.starts_with('v')) u.version.erase(0, 1);
  if (!parse_version(u.version)) return bad();
  // Decided before the platforms are looked at, so a manifest for the running version is no error
  // even if it has no package for this system.
  if (!is_newer_version(u.version, current)) return std::optional<UpdateInfo>{};
  u.current_version = current;
  if (m.contains("notes") && m["notes"].is_string()) u.body = m["notes"].get<std::string>();
  if (m.contains("pub_date") && m["pub_date"].is_string()) u.date = m["pub_date"].get<std::string>();
  const Json* platforms = m.contains("platforms") ? &m["platforms"] : nullptr;
  if (!platforms || !platforms->is_object() || !platforms->contains(kUpdatePlatform)) {
    return AppError::invalid("The new version has no package for this system.");
  }
  const Json& p = (*platforms)[kUpdatePlatform];
  if (!p.is_object() || !p.contains("url") || !p["url"].is_string() || !p.contains("signature") ||
      !p["signature"].is_string()) {
    return bad();
  }
  u.url = p["url"].get<std::string>();
  u.signature = p["signature"].get<std::string>();
  return std::optional<UpdateInfo>(std::move(u));
}

Updater::Updater(std::vector<std::string> endpoints, std::string public_key, std::string current_version,
                 fs::path download_dir)
    : endpoints_(std::move(endpoints)),
      public_key_(std::move(public_key)),
      current_version_(std::move(current_version)),
      download_dir_(std::move(download_dir)) {}

Result<std::optional<UpdateInfo>> Updater::check() {
  // Without a key nothing downloaded could ever be trusted.
  if (endpoints_.empty() || public_key_.empty()) return not_set_up();
  std::optional<AppError> last;
  for (const auto& endpoint : endpoints_) {
    std::string text;
    Sink sink{&text, nullptr, kManifestLimit, 0};
    auto got = fetch(endpoint, sink);
    if (!got.ok()) {
      last = got.error();
      continue;
    }
    auto manifest = parse_json(text);
    if (!manifest) {
      last = AppError::invalid("The update manifest could not be read.");
      continue;
    }
    auto update = update_from_manifest(*manifest, current_version_);
    // A manifest that parses but can't be used ends the check without asking the next endpoint,
    // and found_ keeps its earlier value.
    if (!update.ok()) return update.error();
    std::lock_guard lock(m_);
    found_ = update.value();
    downloaded_.reset();
    return update;
  }
  // Reached only when each endpoint failed, and as there is at least one, `last` is set.
  return *last;
}

Result<fs::path> Updater::download() {
  std::optional<UpdateInfo> update;
  {
    std::lock_guard lock(m_);
    update = found_;
  }
  if (!update) return AppError::invalid("There is no update to download. Check for updates first.");
  // The key is parsed before the transfer, so a bad one costs no download.
  FEN_TRY(key, parse_minisign_key(public_key_));
  FEN_CHECK(create_private_dirs(download_dir_));
  const fs::path target = download_dir_ / ("fennlow-" + update->version + ".update");
  const fs::path part = download_dir_ / ("fennlow-" + update->version + ".update.part");
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr) return io_error_from_errno(errno);
  Sink sink{nullptr, out, 0, 0};
  auto got = fetch(update->url, sink);
  // Must come before the verification, which opens the file by path and would miss bytes still in
  // the buffer. A failed close counts as a failed write.
  const bool closed = std::fclose(out) == 0;
  std::error_code ec;
  if (got.ok() && !closed) got = AppError::io("other error");
  if (got.ok()) got = minisign_verify_file(key, update->signature, part);
  if (!got.ok()) {
    fs::remove(part, ec);
    return got.error();
  }
  // Both names are in one directory, so the rename replaces an older file in one step, and the
  // ".update" name is given only after the signature has verified.
  fs::rename(part, target, ec);
  if (ec) return io_error_value(ec);
  std::lock_guard lock(m_);
  downloaded_ = target;
  return target;
}

// Answers an error on both paths; which one tells whether a verified download is on record.
Status Updater::install() {
  {
    std::lock_guard lock(m_);
    if (!downloaded_) return AppError::invalid("There is no downloaded update to install.");
  }
  return AppError::of(ErrorKind::Platform,
                      "Fennlow can't install updates by itself on Linux yet. Install the new version from "
                      "your usual source.");
}

}  // namespace fennlow
