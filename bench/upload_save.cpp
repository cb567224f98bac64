// One progress save of the upload queue with 2,000 jobs: the time of
// `report_upload_progress` (stamp, store, write "uploads.json" atomically and
// durably), next to `jq -c . uploads.json > tmp && sync` on the same file.
//
//   build/native/bench/fennlow-bench-upload-save [rounds=200] [folder=/var/tmp]
//
// Goal: the p95 of ours at most 2x the p95 of the reference.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/random.h"
#include "social/social_net.h"
#include "social/uploads/networks/transport.h"
#include "social/uploads/upload_queue.h"

using namespace fennlow;
using namespace fennlow::social;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's samples in run order. Needs at least one
// sample. The index rounds down: 200 samples give 200 * 95 / 100 = 190, the 191st smallest.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Every third job is done with all its bytes sent; the others are paused part way. Job 1,000
// leaves remainder 1, so it is paused with 1,000,000 of its 300,001,000 bytes sent.
Job job_number(size_t i) {
  Job j;
  j.id = uuid_v4_text();
  j.account = "youtube:UC" + std::to_string(i % 7);
  j.platform = "youtube";
  j.file = "/home/someone/Videos/Fennlow/Holiday clip " + std::to_string(i) + ".mp4";
  j.size = 300'000'000 + i;
  j.modified = 1'760'000'000;
  j.request.title = "A trip to the sea, part " + std::to_string(i);
  j.request.caption = "Sun, sand and a very long description of the day with #tags and @mentions " + std::to_string(i);
  j.request.tags = {"sea", "summer holiday", "vlog"};
  j.request.privacy = "public";
  j.state = i % 3 == 0 ? UploadState::done : UploadState::paused;
  j.sent = j.state == UploadState::done ? j.size : i * 1000;
  j.session = Json{{"uri", "https://www.googleapis.com/upload/youtube/v3/videos?upload_id=" + std::to_string(i)}};
  if (j.state == UploadState::done)
    j.result = PostResult{"vid" + std::to_string(i), "https://www.youtube.com/watch?v=x"};
  j.created = j.updated = 1'760'000'000 + static_cast<int64_t>(i);
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::path("/var/tmp");
  // mkdtemp writes the chosen name over the X's in place, so the string must be writable and the
  // root path is built only afterwards.
  std::string dir = (base / "fennlow-bench-uploads-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  const fs::path root(dir);

  SocialNet net;
  net.social_dir = root / "social";
  net.uploads_path = net.social_dir / "uploads.json";
  // Every progress save written: the goal is the cost of one write.
  net.uploads.progress_gap = {};
  std::vector<Job> jobs;
  for (size_t i = 0; i < 2'000; ++i) jobs.push_back(job_number(i));
  // Fills the queue with a copy, so the local list still serves below. The size read next relies
  // on this call having written the file.
  with_upload_jobs(net, [&](std::vector<Job>& list) { list = jobs; });
  const auto size = fs::file_size(net.uploads_path);

  Job sending = jobs[1'000];
  sending.state = UploadState::uploading;
  const UploadNotifier quiet = upload_context(net);  // no page: the event goes nowhere
  std::vector<double> ours, reference;
  const std::string command =
      "jq -c . '" + net.uploads_path.string() + "' > '" + (root / "tmp.json").string() + "' && sync";
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    // Reports 8 MiB more than the job has sent: 1,000,000 + 8,388,608 = 9,388,608 in the first
    // round, well below its size, so the job is still under way.
    report_upload_progress(net, sending, sending.sent + 8 * 1024 * 1024, quiet);
    ours.push_back(ms_since(start));
    // Spread among our own rounds so both meet the same state of the disk. Round 0 counts, and 200
    // rounds give 20 reference samples; their p95 has index 19, the slowest one.
    if (i % 10 == 0) {
      const auto t = Clock::now();
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the reference failed\n");
      reference.push_back(ms_since(t));
    }
  }
  const double a = p95(ours), b = p95(reference);
  std::printf(
      "{\"bench\":\"upload_progress_save_2000\",\"file_kib\":%llu,\"ours_p95_ms\":%.1f,"
      "\"reference_p95_ms\":%.1f,\"ratio\":%.2f,\"rounds\":%d}\n",
      static_cast<unsigned long long>(size / 1024), a, b, a / b, rounds);
  // The error_code overload keeps a failed clean-up from throwing and hiding the benchmark's
  // verdict.
  std::error_code ec;
  fs::remove_all(root, ec);
  // The exit status carries the goal, so a script can test it without reading the JSON line.
  return a <= 2 * b ? 0 : 1;
}
