/*
 * Sets glibc's malloc to hand unused memory back to the system.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace app_lib::platform {

void give_back_free_memory() { ::malloc_trim(0); }

void return_large_blocks_at_once() { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace app_lib::platform
