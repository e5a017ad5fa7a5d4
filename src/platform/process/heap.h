// The process's own heap.
#pragma once

namespace app_lib::platform {

// Hands the heap's free pages back to the system. After a large, short-lived
// build (a list read whole, then turned into compact tables) the freed memory
// would otherwise stay counted against the process.
void give_back_free_memory();

// Large blocks (1 MiB and over) come from the system and go
// back to it the moment they are freed, at a fixed bound rather than one the
// heap raises as it sees big blocks freed: the arrays of a replaced block
// list leave the process's memory at once instead of staying in its heap.
// Up to twice that stays free in the heap between requests, so smaller
// blocks freed and taken again are not given back and faulted in each time.
void return_large_blocks_at_once();

}  // namespace app_lib::platform
