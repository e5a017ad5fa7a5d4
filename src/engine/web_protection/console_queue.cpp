#include "engine/web_protection/console_queue.h"

#include "engine/fleet/enrollment.h"
#include "engine/fleet/sections.h"

// The queue is the fleet client's web-block store; these are its names for
// the filter's side.

namespace app_lib::web_protection::console_queue {

bool enrolled(db::Database& database) {
  return fleet::device_token(database).has_value();
}

bool queue_web_block(db::Database& database, const fleet::WebBlock& block) {
  return fleet::add_web_block(database, block);
}

std::vector<fleet::WebBlock> web_blocks_load(db::Database& database) {
  return fleet::web_blocks(database);
}

void web_blocks_forget_sent(db::Database& database, const std::vector<fleet::WebBlock>& sent) {
  fleet::forget_sent_web_blocks(database, sent);
}

}  // namespace app_lib::web_protection::console_queue
