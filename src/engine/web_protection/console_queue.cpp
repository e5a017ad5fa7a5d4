#include "engine/web_protection/console_queue.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "base/log.h"
#include "base/records/record.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::web_protection::console_queue {

namespace console_queue_detail {

std::mutex& queue_lock() {
  static std::mutex lock;
  return lock;
}

bool has_setting(db::Database& database, std::string_view key) {
  auto text = db::sqlite::get_setting(database, key);
  return text && *text && !(*text)->empty();
}

std::vector<fleet::WebBlock> load_locked(db::Database& database) {
  auto text = db::sqlite::get_setting(database, kWebBlocksKey);
  if (!text || !*text || (*text)->empty()) return {};
  auto list = codec::from_text<std::vector<fleet::WebBlock>>(**text);
  return list ? std::move(*list) : std::vector<fleet::WebBlock>{};
}

bool save_locked(db::Database& database, const std::vector<fleet::WebBlock>& list) {
  auto saved = db::sqlite::set_setting(database, kWebBlocksKey, codec::to_text(list));
  if (!saved) log::logger("app_lib::engine::web_protection::dns")->warn("Web Protection: the company's web blocks were not kept: {}", saved.error().display());
  return static_cast<bool>(saved);
}

}  // namespace console_queue_detail

bool enrolled(db::Database& database) {
  return console_queue_detail::has_setting(database, "fleet_device_token") ||
         console_queue_detail::has_setting(database, "fleet_device_token_sealed");
}

bool queue_web_block(db::Database& database, const fleet::WebBlock& block) {
  std::lock_guard held(console_queue_detail::queue_lock());
  if (!enrolled(database)) return false;
  auto list = console_queue_detail::load_locked(database);
  std::erase_if(list, [&](const fleet::WebBlock& b) { return b.ref == block.ref; });
  list.push_back(block);
  if (list.size() > kMostWebBlocks) list.erase(list.begin(), list.end() - kMostWebBlocks);
  return console_queue_detail::save_locked(database, list);
}

std::vector<fleet::WebBlock> web_blocks_load(db::Database& database) {
  std::lock_guard held(console_queue_detail::queue_lock());
  return console_queue_detail::load_locked(database);
}

void web_blocks_forget_sent(db::Database& database, const std::vector<fleet::WebBlock>& sent) {
  if (sent.empty()) return;
  std::set<std::string> refs;
  for (const auto& b : sent) refs.insert(b.ref);
  std::lock_guard held(console_queue_detail::queue_lock());
  auto list = console_queue_detail::load_locked(database);
  const auto before = list.size();
  std::erase_if(list, [&](const fleet::WebBlock& b) { return refs.contains(b.ref); });
  if (list.size() != before) console_queue_detail::save_locked(database, list);
}

}  // namespace app_lib::web_protection::console_queue
