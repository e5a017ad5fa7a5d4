// The web blocks waiting for the company console: the setting
// "fleet_web_blocks", a JSON list of `WebBlock` holding the newest 200, one
// entry per `ref`. The filter's stop path adds to it (at most one block a day
// per host, decided by the caller) while the computer is enrolled with a
// company; the company report carries the list and, once the console took the
// report, the blocks it carried are forgotten. Every change runs under one
// process-wide lock, so a report that reads the list never loses a block
// added meanwhile.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/records/console.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::web_protection::console_queue {

inline constexpr std::string_view kWebBlocksKey = "fleet_web_blocks";
inline constexpr std::size_t kMostWebBlocks = 200;

// Whether the computer is enrolled with a company (a device token is kept).
bool enrolled(db::Database& database);

// Adds the block (replacing one with the same ref) and keeps the newest 200;
// drops it when the computer is not enrolled. True when it was kept.
bool queue_web_block(db::Database& database, const fleet::WebBlock& block);

// The waiting blocks, oldest first; a missing, empty or unreadable setting
// gives none.
std::vector<fleet::WebBlock> web_blocks_load(db::Database& database);

// Removes every block whose ref is that of a block the report carried.
void web_blocks_forget_sent(db::Database& database, const std::vector<fleet::WebBlock>& sent);

}  // namespace app_lib::web_protection::console_queue
