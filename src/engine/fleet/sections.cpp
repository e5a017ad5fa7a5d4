#include "engine/fleet/sections.h"

#include <algorithm>
#include <functional>

#include "base/records/lenient_list.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "engine/fleet/enrollment.h"
#include "store/db/classify.h"
#include "store/db/quick_fix_runs.h"
#include "store/db/list_settings.h"
#include "store/db/settings.h"

namespace app_lib::fleet {

namespace {

namespace sq = db::sqlite;

constexpr std::size_t kMostWebBlocks = 200;
constexpr std::size_t kMostActionResults = 200;
constexpr std::size_t kMostActionsTaken = 200;
constexpr std::size_t kMostConsoleChanges = 20;
constexpr std::size_t kMostThreatsSent = 2000;
constexpr std::size_t kMostReviewsToSend = 2000;

template <class T>
std::vector<T> stored_list(db::Database& db, std::string_view key) {
  auto text = sq::get_setting(db, key);
  if (!text || !*text) return {};
  return sq::read_stored_list<T>(*text).items;
}

template <class T>
void keep_newest(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(n));
}

// A stored list changed in one write transaction: `change` edits the elements
// that read and says whether to write. When an element did not read, the
// stored text is set aside before the list is written again.
template <class T, class Change>
bool change_list(db::Database& db, std::string_view key, Change&& change) {
  auto done = sq::update_list_setting(db, key, [&](const std::optional<std::string>& stored) {
    auto list = sq::read_stored_list<T>(stored);
    if (!change(list.items)) return sq::ListChange{std::nullopt, false};
    return sq::ListChange{codec::to_text(list.items), list.unreadable};
  });
  return static_cast<bool>(done);
}

// Adds the entry, replacing one with the same identity, and keeps the newest.
template <class T, class Id>
bool add_unique(db::Database& db, std::string_view key, const T& entry, Id id, std::size_t newest) {
  return change_list<T>(db, key, [&](std::vector<T>& list) {
    std::erase_if(list, [&](const T& e) { return std::invoke(id, e) == std::invoke(id, entry); });
    list.push_back(entry);
    keep_newest(list, newest);
    return true;
  });
}

// Removes the entries whose identity is one of the sent ones.
template <class T, class Id>
void forget_sent(db::Database& db, std::string_view key, std::span<const T> sent, Id id) {
  if (sent.empty()) return;
  std::set<std::string> ids;
  for (const T& e : sent) ids.insert(std::invoke(id, e));
  change_list<T>(db, key, [&](std::vector<T>& list) {
    const auto before = list.size();
    std::erase_if(list, [&](const T& e) { return ids.contains(std::invoke(id, e)); });
    return list.size() != before;
  });
}

std::string text_setting(db::Database& db, std::string_view key) {
  auto text = sq::get_setting(db, key);
  return text && *text ? **text : std::string();
}

}  // namespace

std::vector<WebBlock> web_blocks(db::Database& db) {
  return stored_list<WebBlock>(db, kWebBlocksKey);
}

std::vector<QuickFixRun> quick_fix_runs(db::Database& db) {
  return sq::fleet_quick_fixes_load(db);
}

std::vector<ActionResult> action_results(db::Database& db) {
  return stored_list<ActionResult>(db, kActionResultsKey);
}

std::vector<ConsoleChange> console_changes(db::Database& db) {
  return stored_list<ConsoleChange>(db, kConsoleChangesKey);
}

std::vector<std::string> reviews_to_send(db::Database& db) {
  return stored_list<std::string>(db, kReviewsToSendKey);
}

std::set<std::string> threats_sent(db::Database& db) {
  auto list = stored_list<std::string>(db, kThreatsSentKey);
  return {list.begin(), list.end()};
}

bool add_web_block(db::Database& db, const WebBlock& block) {
  if (!device_token(db)) return false;
  return add_unique(db, kWebBlocksKey, block, &WebBlock::ref, kMostWebBlocks);
}

bool add_quick_fix_run(db::Database& db, const QuickFixRun& run) {
  return sq::fleet_quick_fixes_record(db, run, device_token(db).has_value());
}

void note_console_change(db::Database& db, std::string_view text) {
  std::string company = text_setting(db, kOrgNameKey);
  if (text::trim_unicode(company).empty()) company = "Your company";
  const ConsoleChange note{new_uuid(), DateTime::now().to_rfc3339_offset(), company + " " + std::string(text)};
  change_list<ConsoleChange>(db, kConsoleChangesKey, [&](std::vector<ConsoleChange>& list) {
    list.push_back(note);
    keep_newest(list, kMostConsoleChanges);
    return true;
  });
}

void queue_reviewed_finding(db::Database& db, std::string_view id) {
  if (text_setting(db, kDeviceIdKey).empty()) return;
  const std::string shortened(sq::short_id(id));
  change_list<std::string>(db, kReviewsToSendKey, [&](std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), shortened) != list.end()) return false;
    list.push_back(shortened);
    keep_newest(list, kMostReviewsToSend);
    return true;
  });
}

std::vector<ConsoleAction> new_console_actions(db::Database& db, std::span<const ConsoleAction> actions) {
  std::vector<ConsoleAction> fresh;
  const std::string_view keys[] = {kActionsTakenKey, kActionsPendingKey};
  (void)sq::update_list_settings(db, keys, [&](const std::vector<std::optional<std::string>>& stored) {
    fresh.clear();
    auto taken = sq::read_stored_list<std::string>(stored[0]);
    auto pending = sq::read_stored_list<ConsoleAction>(stored[1]);
    // An id taken before, or met earlier in the same answer, is not run again.
    std::set<std::string> seen(taken.items.begin(), taken.items.end());
    for (const auto& action : actions) {
      if (seen.insert(action.id).second) fresh.push_back(action);
    }
    if (fresh.empty()) return std::vector<sq::ListChange>{{}, {}};
    for (const auto& action : fresh) {
      taken.items.push_back(action.id);
      pending.items.push_back(action);
    }
    keep_newest(taken.items, kMostActionsTaken);
    return std::vector<sq::ListChange>{{codec::to_text(taken.items), taken.unreadable},
                                       {codec::to_text(pending.items), pending.unreadable}};
  });
  return fresh;
}

void add_action_result(db::Database& db, const ActionResult& result) {
  const std::string_view keys[] = {kActionResultsKey, kActionsPendingKey};
  (void)sq::update_list_settings(db, keys, [&](const std::vector<std::optional<std::string>>& stored) {
    auto results = sq::read_stored_list<ActionResult>(stored[0]);
    auto pending = sq::read_stored_list<ConsoleAction>(stored[1]);
    std::erase_if(results.items, [&](const ActionResult& r) { return r.id == result.id; });
    results.items.push_back(result);
    keep_newest(results.items, kMostActionResults);
    const auto before = pending.items.size();
    std::erase_if(pending.items, [&](const ConsoleAction& a) { return a.id == result.id; });
    sq::ListChange second{};
    if (pending.items.size() != before) second = {codec::to_text(pending.items), pending.unreadable};
    return std::vector<sq::ListChange>{{codec::to_text(results.items), results.unreadable}, second};
  });
}

std::vector<ConsoleAction> orphaned_actions(db::Database& db) {
  return stored_list<ConsoleAction>(db, kActionsPendingKey);
}

void mark_threats_sent(db::Database& db, std::span<const ReportThreat> rows) {
  if (rows.empty()) return;
  change_list<std::string>(db, kThreatsSentKey, [&](std::vector<std::string>& keys) {
    std::set<std::string> have(keys.begin(), keys.end());
    bool appended = false;
    for (const auto& row : rows) {
      std::string key = threat_key(row);
      if (have.insert(key).second) {
        keys.push_back(std::move(key));
        appended = true;
      }
    }
    keep_newest(keys, kMostThreatsSent);
    return appended;
  });
}

void forget_sent_action_results(db::Database& db, std::span<const ActionResult> sent) {
  forget_sent(db, kActionResultsKey, sent, &ActionResult::id);
}

void forget_sent_quick_fixes(db::Database& db, std::span<const QuickFixRun> sent) {
  sq::fleet_quick_fixes_forget(db, sent);
}

void forget_sent_web_blocks(db::Database& db, std::span<const WebBlock> sent) {
  forget_sent(db, kWebBlocksKey, sent, &WebBlock::ref);
}

void forget_sent_reviews(db::Database& db, std::span<const std::string> sent) {
  if (sent.empty()) return;
  const std::set<std::string> ids(sent.begin(), sent.end());
  change_list<std::string>(db, kReviewsToSendKey, [&](std::vector<std::string>& list) {
    const auto before = list.size();
    std::erase_if(list, [&](const std::string& id) { return ids.contains(id); });
    keep_newest(list, kMostReviewsToSend);
    return list.size() != before;
  });
}

std::string threat_key(const ReportThreat& row) {
  return row.action + ":" + row.ref;
}

}  // namespace app_lib::fleet
