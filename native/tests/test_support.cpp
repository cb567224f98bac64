/*
 * Gives tests a private folder, a private environment, known input files and a way to speak HTTP
 * to a server on the loopback address. TempHome combines TempDir with ScopedEnv, so code that
 * looks up HOME or the XDG folders lands in a folder that goes away with the object. Generated
 * media goes through make_cached_media, which keeps one copy per distinct ffmpeg command and runs
 * the command directly when caching cannot work. The environment belongs to the whole process, so
 * overlapping overrides must end in the reverse order of their creation.
 */
#include "tests/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/random.h"
#include "tests/media_support.h"

namespace fennlow::test {

std::filesystem::path bin_dir() { return FENNLOW_BIN_DIR; }
std::filesystem::path source_dir() { return FENNLOW_SOURCE_DIR; }

namespace fs = std::filesystem;

TempDir::TempDir() {
  path_ = fs::temp_directory_path() / ("fennlow-test-" + uuid_v4_hex());
  fs::create_directories(path_);
  // Resolves symlinks, which needs the folder to exist, so the path compares equal to one that a
  // program has resolved itself.
  path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Lets a folder whose write permission a test took away still be removed; the error codes keep
  // the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before setenv can invalidate the pointer. An unset variable leaves old_ without a
  // value, which the destructor tells apart from an empty string.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// dir_ is declared first, so it exists before the variables point into it and is removed after
// they are restored. The subfolders are not created.
TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / "cache").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      runtime_("XDG_RUNTIME_DIR", (dir_.path() / "run").string()) {}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers, const std::string& body) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD reply may announce a length but carries no body; without this the read would wait for
  // one.
  if (method == "HEAD") parser.skip(true);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  HttpReply out;
  // A reply cut short comes back with status 0, while a failed connect or write throws.
  if (ec && !parser.is_done()) return out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string().data(), f.name_string().size());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = std::string(f.value().data(), f.value().size());
  }
  out.body = res.body();
  return out;
}

namespace {

// FNV-1a: a name that stays the same across processes and builds.
uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Whether every input of an ffmpeg argument list is a lavfi source that reads no file.
bool only_lavfi_inputs(const std::vector<std::string>& args) {
  std::string format;
  bool any_input = false;
  // A format belongs to the next -i only, hence the clear below: in "-f lavfi -i testsrc -i a.mp4"
  // the second input has no format and the answer is false.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-f") {
      format = args[i + 1];
    } else if (args[i] == "-i") {
      // The movie and amovie sources of lavfi do open files.
      if (format != "lavfi" || args[i + 1].find("movie") != std::string::npos) return false;
      any_input = true;
      format.clear();
    }
  }
  return any_input;
}

}  // namespace

bool make_cached_media(const fs::path& ffmpeg, const std::vector<std::string>& args,
                       const std::function<bool(const std::vector<std::string>&)>& make) {
  if (args.empty() || !only_lavfi_inputs(args)) return make(args);
  const fs::path output = args.back();
  const std::string ext = output.extension().string();
  // A % may be a pattern that stands for many files, and the extension tells ffmpeg which format
  // to write.
  if (output.string().find('%') != std::string::npos || ext.empty()) return make(args);
  // The file depends on the arguments, the output's kind and the ffmpeg that makes it.
  std::error_code ec;
  const fs::path program = fs::canonical(ffmpeg, ec);
  if (ec) return make(args);
  uint64_t key = 14695981039346656037ull;
  key = fnv1a(key, program.string());
  key = fnv1a(key, std::to_string(fs::file_size(program, ec)));
  key = fnv1a(key, std::to_string(fs::last_write_time(program, ec).time_since_epoch().count()));
  // Leaves out the output path, so the same media wanted at another path shares one entry. The
  // zero byte keeps "ab", "c" apart from "a", "bc".
  for (size_t i = 0; i + 1 < args.size(); ++i) key = fnv1a(fnv1a(key, args[i]), std::string_view("\0", 1));
  key = fnv1a(key, ext);
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
  const fs::path cache = fs::path(FENNLOW_TEST_FIXTURES);
  const fs::path cached = cache / (std::string(name) + ext);
  if (!fs::is_regular_file(cached, ec)) {
    // Made under a name of its own and renamed whole: processes making the same
    // file at once each make it, and a reader never sees half of one.
    fs::create_directories(cache, ec);
    const fs::path part = cache / (std::string(name) + ".part-" + uuid_v4_hex() + ext);
    std::vector<std::string> into(args.begin(), args.end() - 1);
    into.push_back(part.string());
    const bool made = make(into);
    if (made) fs::rename(part, cached, ec);
    if (!made || ec) {
      fs::remove(part, ec);
      return make(args);
    }
  }
  // A copy, so a test may change its file without touching the cached one.
  fs::copy_file(cached, output, fs::copy_options::overwrite_existing, ec);
  return !ec || make(args);
}

// A PNG whose header says 16000 × 16000 and whose data is one row: a decoder
// that believed it would fill 768 MB.
void write_huge_png(const std::filesystem::path& file) {
  const auto crc = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  const uint32_t side = 16000;
  std::string ihdr = be32(side) + be32(side) + std::string{8, 2, 0, 0, 0};
  // One filter byte and a black row, as a stored (uncompressed) zlib stream.
  const std::string row(1 + side * 3, '\0');
  // 1 + 3 × 16000 = 48001 bytes, which fits the 16-bit length of one stored block. As 0xBB81 it
  // goes low byte first, 81 BB, followed by its complement, 7E 44.
  const auto len = static_cast<uint16_t>(row.size());
  std::string z{0x78,
                0x01,
                0x01,
                static_cast<char>(len & 0xFF),
                static_cast<char>(len >> 8),
                static_cast<char>(~len & 0xFF),
                static_cast<char>((~len >> 8) & 0xFF)};
  z += row;
  // Adler-32 over the row: zero bytes leave a at 1 and raise b by 1 each, so b ends at 48001.
  uint32_t a = 1, b = 0;
  for (unsigned char ch : row) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  z += be32((b << 16) | a);
  std::ofstream out(file, std::ios::binary);
  out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr) << chunk("IDAT", z) << chunk("IEND", "");
}

}  // namespace fennlow::test
