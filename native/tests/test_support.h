#pragma once
// Shared helpers of the native tests: temporary folders, environment and a
// small blocking HTTP client for the loopback servers.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fennlow::test {

// Where this build puts its programs, and the native sources. Only test_support.cpp
// carries these absolute paths, so every other test object is the same in every
// checkout and compiles once for all of them.
std::filesystem::path bin_dir();
std::filesystem::path source_dir();

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// HOME and the XDG folders pointed at a temporary folder.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, cache_, config_, runtime_;
};

void write_text(const std::filesystem::path& p, const std::string& text);
std::string read_text(const std::filesystem::path& p);

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};
HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

// A PNG whose header says 16000 × 16000 and whose data is one row: a decoder
// that believed it would fill 768 MB.
void write_huge_png(const std::filesystem::path& file);

}  // namespace fennlow::test
