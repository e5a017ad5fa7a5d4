// The desktop app's one handle on the protection service. It knows whether
// this installation uses the separate service at all ("protection.service"),
// keeps the service's last status as a cache (the link is up while it holds
// one), refreshes it, and sends every request of the app's commands through
// the reply check. Commands find it as the managed state `link`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/protection_pipe.h"
#include "net/pipe/protection_link.h"
#include "net/pipe/transport.h"

namespace app_lib::protection_service::link {

inline constexpr std::string_view kTarget = "app_lib::protection_service::link";

// The uninstall password lock's status as the service keeps it
// (`uninstall_lock_status`). Blocks for the exchange.
std::expected<uninstall_lock::LockStatus, std::string> ask_lock_status(commands::settings::ProtectionLink& link);

class Link final : public commands::settings::ProtectionLink {
 public:
  using Clock = std::chrono::steady_clock;

  Link(std::shared_ptr<const PipeTransport> transport, bool service_mode);

  // Whether this installation uses the separate protection service.
  bool service_mode() const { return service_mode_; }
  const PipeTransport& transport() const { return *transport_; }
  std::shared_ptr<const PipeTransport> shared_transport() const { return transport_; }

  // Up while service mode is on, the status lock is whole and a status is held.
  bool is_up() const override;
  // Copies out of the cached status; none when the link is not up.
  std::optional<db::FindingSummary> cached_status() const;
  std::optional<std::vector<std::string>> cached_folders() const;
  // The first module of the cached status whose id is this text, byte for byte.
  std::optional<ModuleRun> module_run(std::string_view id) const override;

  // The reply check (client::request_value).
  std::expected<json::Value, std::string> request(const Request& request) override;

  // Why the service last refused this app's status request, in the person's
  // words (see refusal_for_person); none once a status came, or while the
  // service does not answer at all.
  std::optional<std::string> refusal() const;

 private:
  friend void refresh_status(Link& link);
  // Replaces the cache unless its lock is poisoned.
  void keep_status(std::optional<Status> status);
  void keep_refusal(std::optional<std::string> refusal);

  std::shared_ptr<const PipeTransport> transport_;
  bool service_mode_;
  mutable Guarded<std::optional<Status>> status_;
  mutable std::mutex refusal_mutex_;
  std::optional<std::string> refusal_;
};

// Builds the Link and refreshes its status once, before anyone else sees it.
std::shared_ptr<Link> make_link(std::shared_ptr<const PipeTransport> transport, bool service_mode);

// Asks the service for its status and replaces the cache: a failed exchange
// (logged at debug level) or any other answer (logged as a warning with its
// debug form) leaves no status, so the link is down at once. Nothing in
// service mode off. Blocks for the exchange; no lock is held meanwhile.
void refresh_status(Link& link);

// The service's reason for refusing this app, as the person reads it. The
// service's own texts: "process {pid} is {client}, not {service's program}"
// and "process {pid} is not in a signed-in user's session"; anything else is
// said as it stands.
std::string refusal_for_person(std::string_view reason);

// Whether a request may change what the service reports, so that its status
// is refreshed after it.
bool changes_status(const Request& request);

}  // namespace app_lib::protection_service::link

namespace app_lib::protection_service {
using link::Link;
}
