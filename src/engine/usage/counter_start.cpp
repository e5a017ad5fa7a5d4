#include "engine/usage/counter_start.h"

#include <utility>

#include "platform/process/thread.h"

namespace app_lib::usage_counter {

void start(Loops loops) {
  if (loops.counting) (void)platform::thread::spawn_detached("usage", std::move(loops.counting));
  if (loops.internet) (void)platform::thread::spawn_detached("usage-internet", std::move(loops.internet));
}

}  // namespace app_lib::usage_counter
