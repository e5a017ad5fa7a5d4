// The start of the usage counting: two named background threads that run
// until the process ends and that nobody waits for.
#pragma once

#include <functional>

namespace app_lib::usage_counter {

// The bodies of the threads "usage" (the counting loop) and "usage-internet"
// (the per-app network figures). Each holds its own handles to what it uses.
struct Loops {
  std::function<void()> counting;
  std::function<void()> internet;
};

// Starts both threads and returns at once; a body that is missing, or a thread
// that cannot be created, is skipped without a word.
void start(Loops loops);

}  // namespace app_lib::usage_counter
