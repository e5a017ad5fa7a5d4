/*
 * Answers the engine figures and maintenance requests either from the protection service or from
 * the app's own rule engine and cache. The counting commands share one helper that makes this
 * choice; clearing the cache makes it itself because it also needs the database. Once the link is
 * up, a failing service request is the answer, with no fall-back to the local side.
 */
#include "app/commands/engine_status.h"

#include "app/commands/settings.h"
#include "base/args.h"
#include "base/log.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "store/db/database.h"

namespace app_lib::commands::engine_status {

namespace {
using settings::ProtectionLink;

// The count from the service when it is up, else the local figure.
template <class Local>
ipc::Answer counted(ipc::Invoke& call, protection_service::Request request, Local local) {
  // A link missing from the app's state is an error here; it does not count as a link that is
  // down.
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    auto count = settings::ask_count(**link, std::move(request));
    if (!count) return std::unexpected(count.error());
    return *count;
  }
  // Called only while the link is down, and before this returns, so callers may capture their
  // locals by reference.
  return local();
}
}  // namespace

ipc::Answer get_yara_rule_count(ipc::Invoke& call) {
  auto engine = call.state<engine::yara::YaraEngine>("yara");
  if (!engine) return std::unexpected(engine.error());
  return counted(call, protection_service::ops::RuleCount{},
                 [&]() -> ipc::Answer { return std::uint64_t{(*engine)->rule_count()}; });
}

ipc::Answer reload_yara_rules(ipc::Invoke& call) {
  auto engine = call.state<engine::yara::YaraEngine>("yara");
  if (!engine) return std::unexpected(engine.error());
  // The app's own engine takes the rules too, also while the service runs:
  // the app's own scans and checks use it.
  const std::uint64_t own = engine::yara::reload_rules(**engine);
  // The app's engine has already reloaded at this point. With the link up, the number answered is
  // the service's count, and an error from the service does not undo the local reload.
  return counted(call, protection_service::ops::ReloadRules{}, [own]() -> ipc::Answer { return own; });
}

ipc::Answer get_cache_stats(ipc::Invoke& call) {
  auto cache = call.state<engine::cache::FileHashCache>("cache");
  if (!cache) return std::unexpected(cache.error());
  return counted(call, protection_service::ops::CacheSize{},
                 [&]() -> ipc::Answer { return (*cache)->len(); });
}

ipc::Answer clear_file_cache(ipc::Invoke& call) {
  auto cache = call.state<engine::cache::FileHashCache>("cache");
  if (!cache) return std::unexpected(cache.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    // The service clears its own cache; the app's cache and table are left as they are on this
    // way.
    if (auto asked = settings::ask_done(**link, protection_service::ops::ClearCache{}); !asked)
      return std::unexpected(asked.error());
    return nullptr;
  }
  // The database goes along because the clearing covers the stored rows too; its error is answered
  // before the log line claims success.
  if (auto cleared = (*cache)->clear(**database); !cleared)
    return std::unexpected(error_text(cleared.error()));
  log::logger("app_lib::commands::settings")->info("File hash cache cleared");
  return nullptr;
}

void register_commands(CommandTable& table) {
  // Each may wait for the service's answer or read the rule files.
  table.add("get_yara_rule_count", CommandKind::Blocking, get_yara_rule_count);
  table.add("reload_yara_rules", CommandKind::Blocking, reload_yara_rules);
  table.add("get_cache_stats", CommandKind::Blocking, get_cache_stats);
  table.add("clear_file_cache", CommandKind::Blocking, clear_file_cache);
}

}  // namespace app_lib::commands::engine_status
