/*
 * Registers the handlers that remove watchers and leftovers, undo and list removals, and keep a
 * person's watching reading. Four of them work on one shared WatchingHost, which says where the
 * journal and the kept files lie and how a person is found from a security identifier. The fifth
 * needs only the database. Each handler takes its payload from the request, passes the pipe
 * caller's identity along and turns the engine's answer into a reply.
 */
#include "service/protection/requests_watching.h"

#include <memory>

#include "base/log.h"
#include "engine/watching/company.h"
#include "engine/watching/service.h"
#include "service/protection/act_as_user.h"
#include "service/protection/host_dispatch.h"

namespace app_lib::protection_service::host {
namespace {

namespace ews = engine::watching::service;

auto watching_requests_log() {
  return log::logger("app_lib::protection_service::watching");
}

// The frame let the request through: an administrator, or an approval taken
// for this very request.
ews::Caller watching_caller(const Caller& caller) {
  // The identity comes from the pipe's caller and not from the request, so a request cannot name
  // another person to act for.
  return ews::Caller{caller.user_sid, caller.is_admin, true};
}

template <class T>
Handled watching_answer(const ews::Answer<T>& answer) {
  // Only the reason text of a refusal goes into the reply; anything else in the error stays here.
  if (!answer) return std::unexpected(answer.error().reason);
  return Reply::data(codec::to_value(*answer));
}

}  // namespace

void add_watching_handlers(DispatchParts& parts, ProtectionHost& host) {
  // The handlers capture this by shared pointer, so it outlives this function and is freed with
  // the last of them.
  auto watching = std::make_shared<ews::WatchingHost>();
  watching->journal_path = host.data_folder / "watching_removed.json";
  watching->kept_folder = host.data_folder / "Removed from Startup";
  watching->person_of = person_from_sid;

  parts.more_handlers["watchers_remove"] = [watching](const Request& request, const Caller& caller,
                                                      const PathScope&) -> Handled {
    // The handler is found by name but the payload by type. When the two do not fit, this is null
    // and the request is answered as not served, with nothing removed.
    const auto* op = std::get_if<ops::WatchersRemove>(&request.value);
    if (!op) return std::unexpected(not_served_text(request));
    return watching_answer(ews::watchers_remove(*watching, watching_caller(caller), {op->ids}));
  };
  parts.more_handlers["leftovers_remove"] = [watching](const Request& request, const Caller& caller,
                                                       const PathScope&) -> Handled {
    const auto* op = std::get_if<ops::LeftoversRemove>(&request.value);
    if (!op) return std::unexpected(not_served_text(request));
    return watching_answer(ews::leftovers_remove(*watching, watching_caller(caller), {op->ids}));
  };
  parts.more_handlers["leftovers_undo"] = [watching](const Request& request, const Caller& caller,
                                                     const PathScope&) -> Handled {
    const auto* op = std::get_if<ops::LeftoversUndo>(&request.value);
    if (!op) return std::unexpected(not_served_text(request));
    return watching_answer(ews::leftovers_undo(*watching, watching_caller(caller), {op->id}));
  };
  // Listing takes no payload, so there is no type to check here.
  parts.more_handlers["leftovers_removed"] = [watching](const Request&, const Caller& caller,
                                                        const PathScope&) -> Handled {
    return watching_answer(ews::leftovers_removed(*watching, watching_caller(caller)));
  };

  // The pointer is copied so that the handler holds the database and not the host. It may be null,
  // which each request finds out for itself.
  const std::shared_ptr<db::Database> database = host.database;
  parts.more_handlers["fleet_watching"] = [database](const Request& request, const Caller& caller,
                                                     const PathScope&) -> Handled {
    const auto* op = std::get_if<ops::FleetWatching>(&request.value);
    if (!op) return std::unexpected(not_served_text(request));
    if (!database) return std::unexpected(std::string("the service's database is not open"));
    // The company report picks the kept reading up on its next round.
    if (engine::watching::company::keep_watching_reading(*database, caller.user_sid, op->reading))
      watching_requests_log()->info("A changed watching reading is kept for the company report");
    // An unchanged reading is answered as done too; the result of keeping it decides only whether
    // a line is logged.
    return Reply::done();
  };
}

}  // namespace app_lib::protection_service::host
