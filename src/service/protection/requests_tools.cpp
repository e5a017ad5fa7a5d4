// The handlers of the module switches, the rule engine, the file-hash cache,
// the USB Guard's trusted drives, gaming mode, the DNS-cache flush and the
// scan schedule.
#include <fmt/format.h>

#include "base/args.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/guards/guard_state.h"
#include "engine/quick_fix_steps.h"
#include "engine/rules/engine.h"
#include "engine/scheduler/scheduler.h"
#include "net/api/client.h"
#include "service/protection/requests_util.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::host {
namespace tool_requests {

// The setting is stored first under "module.<id>.enabled". When that fails, the running module is
// left as it was, so the stored and the live state do not part.
Handled switch_module(DispatchParts& parts, const ops::Module& op) {
  auto stored = db::sqlite::set_setting(*parts.database, fmt::format("module.{}.enabled", op.id),
                                        op.enabled ? "true" : "false");
  if (!stored) return std::unexpected(error_text(stored.error()));
  if (parts.switch_module) parts.switch_module(op.id, op.enabled);
  return Reply::done();
}

// Every count goes out as a 64-bit unsigned number, whatever the width of std::size_t.
Handled count_reply(std::size_t count) {
  return Reply::data(static_cast<std::uint64_t>(count));
}

Handled trusted_drives(DispatchParts& parts) {
  auto labels = commands::guards::usb_trusted_drives(parts.usb);
  if (!labels) return std::unexpected(labels.error());
  return data_reply(*labels);
}

// Serves both directions. The drive-letter check applies to trusting alone, so a label of that
// kind that is already on the list can still be taken off it.
Handled trust_drive(DispatchParts& parts, const std::string& label, bool trust) {
  // A letter says nothing about which device is plugged in; the app refuses
  // such labels too, but the service does not rely on its caller for that.
  if (trust && commands::guards::is_drive_letter_label(label))
    return std::unexpected(std::string(commands::guards::kTrustByLetterRefused));
  auto changed = trust ? commands::guards::usb_trust(parts.usb, label, *parts.database)
                       : commands::guards::usb_distrust(parts.usb, label, *parts.database);
  // A store that failed is told: the change would not outlast the service.
  if (!changed) return std::unexpected(changed.error());
  return Reply::done();
}

// A flush_dns callback in the parts replaces the system's own steps completely. Without one, the
// outcome is probed with a name taken from the service's API address.
Handled flush_dns(DispatchParts& parts) {
  if (parts.flush_dns) return data_reply(parts.flush_dns());
  return data_reply(commands::quick_fixes::flush_dns_outcome(
      true, commands::quick_fixes::probe_name(api::base_url()), commands::quick_fixes::system_dns_steps()));
}

// A clock in the parts takes the place of the system's time, which lets a schedule be worked out
// for a chosen instant. Reading and setting the schedule both come through here, so they agree on
// what "now" is.
engine::scheduler::Instant schedule_now(const DispatchParts& parts) {
  return parts.clock ? parts.clock() : engine::scheduler::now();
}

const date::time_zone* schedule_zone(const DispatchParts& parts) {
  return parts.zone ? parts.zone() : engine::scheduler::local_zone();
}

}  // namespace tool_requests

// The result has two layers. An empty optional means that the request belongs to another family,
// while an error inside the Handled means that it was recognised and refused. A new branch must
// keep the two apart, or a refusal would look like an unknown request.
std::optional<Handled> handle_tool_request(DispatchParts& parts, const Request& request, const Caller&,
                                           const PathScope&) {
  using namespace tool_requests;
  const auto& v = request.value;
  if (auto* op = std::get_if<ops::Module>(&v)) return switch_module(parts, *op);
  if (request.is<ops::RuleCount>()) {
    // The rule engine may be absent in a running service, so each branch that uses it checks first
    // and names the lacking part in its answer.
    if (!parts.rules) return std::unexpected(missing_part("rule engine"));
    return count_reply(parts.rules->rule_count());
  }
  if (request.is<ops::ReloadRules>()) {
    if (!parts.rules) return std::unexpected(missing_part("rule engine"));
    return count_reply(engine::yara::reload_rules(*parts.rules));
  }
  if (request.is<ops::CacheSize>()) {
    if (!parts.cache) return std::unexpected(missing_part("file-hash cache"));
    return count_reply(parts.cache->len());
  }
  if (request.is<ops::ClearCache>()) {
    if (!parts.cache) return std::unexpected(missing_part("file-hash cache"));
    // The database is handed to the cache as well, and its failure is passed on instead of being
    // answered as done.
    if (auto cleared = parts.cache->clear(*parts.database); !cleared)
      return std::unexpected(error_text(cleared.error()));
    return Reply::done();
  }
  if (request.is<ops::UsbTrustedDrives>()) return trusted_drives(parts);
  if (auto* op = std::get_if<ops::UsbTrust>(&v)) return trust_drive(parts, op->label, true);
  if (auto* op = std::get_if<ops::UsbDistrust>(&v)) return trust_drive(parts, op->label, false);
  if (auto* op = std::get_if<ops::GamingMode>(&v)) {
    // This changes the shared guard state alone. Unlike a module switch, nothing is written to the
    // settings here.
    parts.state->gaming_mode->exchange(op->enabled);
    return Reply::done();
  }
  if (request.is<ops::FlushDns>()) return flush_dns(parts);
  if (request.is<ops::ScheduleGet>()) {
    // The instant and the zone are passed in, not read inside the scheduler call, so both follow
    // the overrides in the parts.
    auto view = engine::scheduler::schedule_view(*parts.database, schedule_now(parts), schedule_zone(parts));
    if (!view) return std::unexpected(view.error());
    return data_reply(*view);
  }
  if (auto* op = std::get_if<ops::ScheduleSet>(&v)) {
    auto set = engine::scheduler::set_schedule(*parts.database, op->config, schedule_now(parts));
    if (!set) return std::unexpected(set.error());
    return Reply::done();
  }
  // Reached when no branch knew the request; every branch above returns.
  return std::nullopt;
}

}  // namespace app_lib::protection_service::host
