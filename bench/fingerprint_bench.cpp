// Times the content fingerprint of each file named on the command line and
// prints one line per file: its path, its size and the median time in
// microseconds over the runs, taken in turns so that both see the same machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "media/probe.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  constexpr int kRuns = 200;
  std::vector<std::vector<double>> times(static_cast<size_t>(argc - 1));
  for (int run = 0; run < kRuns; ++run) {
    for (int i = 1; i < argc; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto print = fennlow::file_fingerprint(argv[i]);
      const auto t1 = std::chrono::steady_clock::now();
      if (!print.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[i], fennlow::user_message(print.error()).c_str());
        return 1;
      }
      times[static_cast<size_t>(i - 1)].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  for (int i = 1; i < argc; ++i) {
    auto& t = times[static_cast<size_t>(i - 1)];
    std::sort(t.begin(), t.end());
    std::printf("%s %ju %.1f\n", argv[i], static_cast<uintmax_t>(std::filesystem::file_size(argv[i])), t[t.size() / 2]);
  }
  return 0;
}
