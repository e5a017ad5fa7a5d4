// How many processors this program may run on: the ones its processor
// affinity allows, not every processor the machine has, so that a program
// started on a share of a machine sizes its work to that share.
#pragma once

#include <cstddef>

namespace app_lib::platform::processors {

// The processors the calling thread may run on (a thread starts with the
// affinity of the one that created it, so this is the process's unless the
// thread was given its own). At least 1; the machine's count when the system
// does not say.
std::size_t usable();

}  // namespace app_lib::platform::processors
