/*
 * Prints the doubled type's name and flushes it before the abort, which need not flush streams.
 */
#include "base/managed_state.h"

#include <cstdio>
#include <cstdlib>

namespace app_lib {

void ManagedState::registered_twice(const char* type_name) {
  std::fprintf(stderr, "A shared object of type %s was registered twice\n", type_name);
  std::fflush(stderr);
  std::abort();
}

}  // namespace app_lib
