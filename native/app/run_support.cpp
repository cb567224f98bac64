/*
 * Calls app_config and asset_count on a pthread with a larger stack, and drops what they return.
 */
#include "app/run_support.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "shell/app_config.h"
#include "shell/assets.h"

namespace fennlow {

void build_config_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void*) -> void* {
    (void)app_config();
    (void)asset_count();
    return nullptr;
  };
  // Without a thread there is nothing to join, so the process ends here.
  if (pthread_create(&thread, &attr, body, nullptr) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  void* result = nullptr;
  // The join blocks until both calls have returned.
  if (pthread_join(thread, &result) != 0) {
    std::fprintf(stderr, "the generated configuration failed while it was being built\n");
    std::exit(101);
  }
}

}  // namespace fennlow
