// The protection service's answer to every request of the protection pipe.
// The frame decides whether the request may run for its caller (the
// administrator rule and the approvals), builds the caller's path scope,
// hands the request to its handler, turns what the handler produced into one
// reply, and after a request that changes something counts the change and
// tells the host so that cached status findings are read again.
//
// The handlers of the status, scan, findings, quarantine and exclusion
// requests and of the rules, cache, USB, gaming mode, DNS and schedule
// requests are here; the host adds the handlers of its other request
// families by op word.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/protection_pipe.h"
#include "base/records/shell_results.h"
#include "engine/guards/guard_state.h"
#include "engine/quarantine/quarantine.h"
#include "engine/scheduler/scheduler.h"
#include "engine/state.h"
#include "platform/process/session_processes.h"
#include "platform/fs/user_access.h"
#include "service/protection/path_scope.h"
#include "service/protection/pipe_server.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::engine::vault {
class Vault;
}
namespace app_lib::engine::yara {
class YaraEngine;
}
namespace app_lib::engine::cache {
class FileHashCache;
}
namespace app_lib::engine::ai {
struct AiEngine;
}
namespace app_lib::api {
class ApiClient;
}

namespace app_lib::protection_service {

// What a handler gives: the reply, or the sentence of its refusal.
using Handled = std::expected<Reply, std::string>;

// A handler of one request kind.
using RequestHandler =
    std::function<Handled(const Request& request, const Caller& caller, const host::PathScope& scope)>;

inline constexpr std::string_view kOtherUsersFile = "This file belongs to another user on this computer.";
inline constexpr std::string_view kOtherUsersFolder = "This folder belongs to another user on this computer.";
inline constexpr std::string_view kEveryonesExclusion =
    "Only an administrator can remove an exclusion that counts for everyone.";
inline constexpr std::string_view kOtherUsersExclusion =
    "This exclusion belongs to another user on this computer.";
inline constexpr std::string_view kOtherUsersScan = "This scan was started by another user on this computer.";
// What a person is shown in place of the file another person's scan reads.
inline constexpr std::string_view kOtherUsersFileShown = "Another user's file";
inline constexpr std::string_view kNeedsItemApproval =
    "This file was another account's; restoring or deleting it needs an administrator's approval.";
inline constexpr std::string_view kNoLongerQuarantined = "That file is no longer in quarantine.";
inline constexpr std::string_view kNoScanFolders = "Could not find your folders to scan.";
inline constexpr std::string_view kAlreadyMoved = "What this user's app held has already been moved across.";
// The service's settings key of the users whose app data was moved across: a
// JSON array of SIDs.
inline constexpr std::string_view kMovedAcrossKey = "service.moved_across";
// The most records a list request answers, whatever limit it gives.
inline constexpr std::uint32_t kMostListed = 500;

// One hook of a request family as the host wired it in: set, or left empty.
// A hook whose empty form is the system's own action (a reading or a step
// with the service's rights) is empty on purpose.
struct WiredHook {
  std::string name;
  bool set = false;
  bool system_when_empty = false;
};

// Everything the handlers work on. The host fills what it has; a part left
// empty makes the requests that need it refused with a sentence that says so.
struct DispatchParts {
  std::shared_ptr<db::Database> database;
  // The scan state, the service's findings, the app statistics and the
  // gaming-mode flag.
  std::shared_ptr<state::AppState> state = state::AppState::make();
  std::shared_ptr<engine::vault::Vault> vault;
  std::shared_ptr<engine::yara::YaraEngine> rules;
  std::shared_ptr<engine::cache::FileHashCache> cache;
  std::shared_ptr<const engine::ai::AiEngine> model;
  std::shared_ptr<const api::ApiClient> api;
  // The USB Guard's trusted drives (its set has its own lock).
  commands::guards::UsbGuard usb;

  // The approvals administrators left for one request each.
  pipe::Approvals approvals;
  // Who started the running scan: the SID of the last successful start.
  // Shared with the host, whose scheduled scans have no owner.
  std::shared_ptr<Guarded<std::optional<std::string>>> scan_owner =
      std::make_shared<Guarded<std::optional<std::string>>>();

  // The computer's user profiles (SID and profile folder), for the scopes.
  std::function<std::vector<host::UserProfile>()> profiles;
  // The quick-scan folders of a signed-in session, for an administrator
  // (profiles only) or for the person signed in there (with their own
  // temporary places).
  std::function<std::vector<std::string>(std::uint32_t session, bool administrator)> session_scan_folders;
  // The status of the service for the caller; without it the status carries
  // the module switches and the caller's finding counts.
  std::function<Status(const Caller&, const host::PathScope&)> status;
  // Switches a service-side module after its setting was stored.
  std::function<void(const std::string& id, bool enabled)> switch_module;
  // Writes a restored file with the asking person's rights.
  commands::quarantine::Writer restore_writer;
  // The rights a caller's own scan reads with: the account the caller's SID
  // names, with its groups; none when it names no account, and none for root's
  // own SID, which is never a person's (the service's rights are not handed
  // to a caller that is not an administrator). Administrators' scans read
  // machine-wide and never ask.
  std::function<std::optional<platform::user_access::Identity>(const Caller&)> person_of =
      [](const Caller& caller) -> std::optional<platform::user_access::Identity> {
    auto uid = platform::processes::account_of_sid(caller.user_sid);
    if (!uid || *uid == 0) return std::nullopt;
    return platform::user_access::identity_of(*uid);
  };
  // The DNS-cache flush with the service's rights; the system's when empty.
  std::function<quick_fixes::QuickFixOutcome()> flush_dns;
  // The clock and time zone of the schedule; the system's when empty.
  std::function<engine::scheduler::Instant()> clock;
  std::function<const date::time_zone*()> zone;

  // Handlers of the host's other request families, by op word.
  std::map<std::string, RequestHandler, std::less<>> more_handlers;

  // The after-change step: the count of changes, and what the host does on
  // one (marks its status findings stale and raises its change signal).
  std::shared_ptr<std::atomic<std::uint64_t>> change_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::function<void()> after_change;

  // The hooks of the host's request families that their handlers read, as
  // the host wired them in ("device.memory_test" ...).
  std::vector<WiredHook> family_hooks;
};

// What a dispatcher leaves unanswered: the op words of the requests it has no
// handler for, and the hooks its handlers read that are empty where the empty
// form is not the system's own action, each by name.
struct Unserved {
  std::vector<std::string> ops;
  std::vector<std::string> hooks;
};
Unserved unserved_of(const DispatchParts& parts);
// The hooks the dispatcher's handlers read: the frame's own, then the
// families'.
std::vector<WiredHook> hooks_of(const DispatchParts& parts);

// The dispatcher that the pipe server calls for each request.
Dispatcher make_request_dispatcher(std::shared_ptr<DispatchParts> parts);

// One request through the whole frame: gates, scope, handler, conversion and
// the after-change step.
Reply dispatch_request(DispatchParts& parts, const Request& request, const Caller& caller,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Whether the request kind changes something, so that the after-change step
// follows it whatever its handler answered.
bool is_change_request(const Request& request);

namespace host {

// The handler of the request's kind, after the gates.
Handled handle_request(DispatchParts& parts, const Request& request, const Caller& caller,
                       const PathScope& scope, std::chrono::steady_clock::time_point now);

// The checks that guard the scan and finding requests: a scan is stepped by
// whoever started it or an administrator; a finding is acted on by the person
// whose request found it, or, for one of the machine's own checks, by anyone
// whose scope holds its file (an administrator: any).
std::expected<void, std::string> check_scan_owner(DispatchParts& parts, const Caller& caller);
std::expected<void, std::string> check_finding_owner(DispatchParts& parts, std::string_view threat_id,
                                                     const Caller& caller, const PathScope& scope);

// Starts a scan through the shared scan state and records the caller as its
// owner. Each starting folder is opened with no link on its way and walked
// only when the scope allows the real path of what was opened.
std::expected<void, std::string> start_scan(DispatchParts& parts, std::string kind,
                                            std::optional<std::vector<std::string>> folders,
                                            const Caller& caller, const PathScope& scope);

}  // namespace host
}  // namespace app_lib::protection_service
