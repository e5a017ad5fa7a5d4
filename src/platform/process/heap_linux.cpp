#include "platform/process/heap.h"

#include <malloc.h>

namespace app_lib::platform {

namespace {
constexpr int kLargeBlock = 1 << 20;
}  // namespace

void give_back_free_memory() { ::malloc_trim(0); }

void return_large_blocks_at_once() {
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  // Fixing the bound also fixes the heap's trim threshold at its 128 KiB
  // start, so a request of a few hundred KiB (a backup piece: its line, the
  // decoded bytes) handed back at the top of the heap would be trimmed away
  // and faulted in again on every request. The heap keeps up to twice the
  // bound free, as it would by itself after freeing a block of that size.
  ::mallopt(M_TRIM_THRESHOLD, 2 * kLargeBlock);
}

}  // namespace app_lib::platform
