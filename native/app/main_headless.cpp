// fennlow-headless: the program's own start-up without a window, for tests,
// benchmarks and automation. Prints {"url","token"} once ready and serves the
// page, the commands and the events over HTTP on 127.0.0.1 until SIGTERM.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/commands.h"
#include "app/run_support.h"
#include "app/setup.h"
#include "assistant/resources.h"
#include "base/random.h"
#include "core/sidecar.h"
#include "shell/headless/host.h"

using namespace fennlow;

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::vector<std::string> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else {
      args.push_back(a);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Tests and benchmarks may point the program at other ffmpeg and ffprobe programs.
  if (const char* folder = std::getenv("FENNLOW_SIDECAR_DIR"); folder != nullptr && *folder != '\0') {
    set_sidecar_folder(std::filesystem::path(folder));
  }

  // Tests point the program at another folder of assistant resources.
  if (const char* folder = std::getenv("FENNLOW_RESOURCE_DIR"); folder != nullptr && *folder != '\0') {
    set_resource_folder(std::filesystem::path(folder));
  }

  build_config_on_big_stack();

  boost::asio::io_context main_loop;
  Runtime runtime;
  HeadlessShell shell(main_loop);
  StateRegistry states;
  CommandContext ctx{shell, runtime, states};
  Dispatcher dispatcher(ctx);
  register_commands(dispatcher);

  auto state = app_setup(shell, ctx, args);
  if (!state.ok()) {
    std::fprintf(stderr, "error while building Fennlow: %s\n", user_message(state.error()).c_str());
    return 1;
  }

  HeadlessHost host(runtime.io(), shell, dispatcher, random_token(32));
  if (auto ec = host.listen(port)) {
    std::fprintf(stderr, "fennlow-headless: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
    return 1;
  }
  const Json ready{{"url", "http://127.0.0.1:" + std::to_string(host.port())}, {"token", host.token()}};
  std::cout << dump_json(ready) << std::endl;

  boost::asio::signal_set signals(main_loop, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code&, int) { main_loop.stop(); });
  auto guard = boost::asio::make_work_guard(main_loop);
  main_loop.run();
  app_before_exit(ctx);
  std::fflush(nullptr);
  // Running jobs end with the process; their children die with it (PR_SET_PDEATHSIG).
  std::_Exit(0);
}
