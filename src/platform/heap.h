// The process's own heap.
#pragma once

namespace app_lib::platform {

// Hands the heap's free pages back to the system. After a large, short-lived
// build (a list read whole, then turned into compact tables) the freed memory
// would otherwise stay counted against the process.
void give_back_free_memory();

}  // namespace app_lib::platform
