#pragma once
// Helpers of the media library's tests: a harness that keeps events, a custom
// folder as a source, and waiting for a source's first scan.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "library/index.h"
#include "library/sources.h"
#include "tests/harness.h"

namespace fennlow::test {

using LibraryHarness = BasicHarness<EventRecorder>;

inline void write_bytes(const std::filesystem::path& p, size_t n = 1) { write_text(p, std::string(n, 'x')); }

// Makes `folder` a custom library folder under this id.
inline void add_source(LibraryHarness& h, const std::string& id, const std::filesystem::path& folder) {
  auto list = read_custom_folders(h.state->data_dir);
  list.push_back(CustomFolder{id, folder.filename().string(), folder.string()});
  ASSERT_TRUE(write_custom_folders(h.state->data_dir, list).ok());
}

inline Json query(LibraryHarness& h, const std::string& source, Json q = Json::object(), Json extra = {}) {
  Json body{{"sourceId", source}, {"query", std::move(q)}};
  if (extra.is_object()) body.update(extra);
  Reply r = h.call("library_query", body);
  EXPECT_FALSE(r.is_error()) << dump_json(r.wire_json());
  return r.wire_json();
}

// Queries until the source's first scan has finished (or 60 s have passed).
inline Json wait_complete(LibraryHarness& h, const std::string& source, Json q = Json::object()) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    Json page = query(h, source, q);
    if (page.value("complete", false) || std::chrono::steady_clock::now() > end) return page;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::vector<std::string> names_of(const Json& page) {
  std::vector<std::string> names;
  for (const auto& item : page["items"]) names.push_back(item["name"]);
  return names;
}

inline std::string error_code_of(const Reply& r) { return r.wire_json().value("code", ""); }

// Without the power to pass over file permissions, for this thread and the
// threads it starts from now on (a root test still meets an unreadable folder).
class NoPermissionOverride {
 public:
  NoPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct data[2] = {saved_[0], saved_[1]};
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, data) == 0;
  }
  ~NoPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace fennlow::test
