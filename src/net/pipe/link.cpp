/*
 * Carries requests to the protection service and holds what it last said about itself.
 * `request_value` sends a request, asks for an approval and sends again when the service wants an
 * administrator, refreshes the held status if the op may have changed it, and turns the reply into
 * data or a sentence. `refresh_status` replaces the held status and refusal; `is_up`,
 * `cached_status`, `cached_folders` and `module_run` answer from the held copy without an
 * exchange. `make_link` does the first refresh.
 */
#include "net/pipe/link.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/modules.h"
#include "net/error_report/store.h"
#include "net/pipe/client.h"
#include "net/pipe/pipe_settings.h"

namespace app_lib::protection_service::link {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return log::logger(kTarget);
}

// The ops after which the service's status is asked again.
bool op_changes_status(std::string_view op) {
  // A new op that alters what a status reports has to be named here, spelled as `request_op_name`
  // gives it; left out, the readers on `Link` go on giving the old state until some other refresh.
  static constexpr std::string_view kOps[] = {"module",
                                              "approve",
                                              "quarantine_restore",
                                              "quarantine_delete",
                                              "scan_start",
                                              "scan_custom",
                                              "scan_recheck",
                                              "scan_pause",
                                              "scan_resume",
                                              "scan_cancel",
                                              "reported_quarantine",
                                              "reported_trust",
                                              "reported_exclude",
                                              "exclude_folder",
                                              "remove_exclusion",
                                              "reload_rules",
                                              "clear_cache",
                                              "usb_trust",
                                              "usb_distrust",
                                              "gaming_mode",
                                              "schedule_set",
                                              "fleet_enroll",
                                              "fleet_leave",
                                              "fleet_report_now",
                                              "fleet_share_programs",
                                              "fleet_programs",
                                              "fleet_watching",
                                              "fleet_watching_told",
                                              "fleet_usage_told",
                                              "uninstall_lock_set",
                                              "uninstall_lock_remove",
                                              "uninstall_lock_reset",
                                              "mark_reviewed",
                                              "record_alert",
                                              "import_done",
                                              "import_exclusions"};
  return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

}  // namespace

Link::Link(std::shared_ptr<const PipeTransport> transport, bool service_mode)
    : transport_(std::move(transport)), service_mode_(service_mode) {}

bool Link::is_up() const {
  if (!service_mode_) return false;
  auto held = status_.with([](const std::optional<Status>& status) { return status.has_value(); });
  // `with` wraps the lambda's result, so two things are tested: that there is a result, and that
  // it says a status is held. The first alone would call a link up that has no status.
  return held && *held;
}

std::optional<db::FindingSummary> Link::cached_status() const {
  if (!service_mode_) return std::nullopt;
  auto copy = status_.with([](const std::optional<Status>& status) -> std::optional<db::FindingSummary> {
    if (!status) return std::nullopt;
    return status->findings;
  });
  return copy ? *copy : std::nullopt;
}

std::optional<std::vector<std::string>> Link::cached_folders() const {
  if (!service_mode_) return std::nullopt;
  auto copy =
      status_.with([](const std::optional<Status>& status) -> std::optional<std::vector<std::string>> {
        if (!status) return std::nullopt;
        return status->folders;
      });
  return copy ? *copy : std::nullopt;
}

// Empty without a held status as well as for an id the status does not list; the caller cannot
// tell these apart.
std::optional<ModuleRun> Link::module_run(std::string_view id) const {
  if (!service_mode_) return std::nullopt;
  auto copy = status_.with([&](const std::optional<Status>& status) -> std::optional<ModuleRun> {
    if (!status) return std::nullopt;
    for (const auto& module : status->modules) {
      if (module.id == id) return module;
    }
    return std::nullopt;
  });
  return copy ? *copy : std::nullopt;
}

std::expected<json::Value, std::string> Link::request(const Request& request) {
  return client::request_value(*this, request);
}

void Link::keep_status(std::optional<Status> status) {
  (void)status_.with([&](std::optional<Status>& held) { held = std::move(status); });
}

void Link::keep_refusal(std::optional<std::string> refusal) {
  std::lock_guard lock(refusal_mutex_);
  refusal_ = std::move(refusal);
}

std::optional<std::string> Link::refusal() const {
  std::lock_guard lock(refusal_mutex_);
  return refusal_;
}

// The first refresh runs on the calling thread, so in service mode the caller waits for one
// exchange; a refusal or a failed exchange still gives a link, one that is not up.
std::shared_ptr<Link> make_link(std::shared_ptr<const PipeTransport> transport, bool service_mode) {
  auto link = std::make_shared<Link>(std::move(transport), service_mode);
  refresh_status(*link);
  return link;
}

void refresh_status(Link& link) {
  if (!link.service_mode()) return;
  // Sent straight through the transport, not through `request_value`, so a failed refresh leaves a
  // debug line and no "service_no_answer" problem.
  auto reply = link.transport().send(ops::Status{});
  // Both start empty and are stored at the end whatever the reply, apart from the early return
  // below. A failed exchange thus clears the last status and refusal, and `is_up` turns false.
  std::optional<Status> status;
  std::optional<std::string> refusal;
  if (!reply) {
    log()->debug("Protection service: {}", reply.error());
  } else if (auto* held = std::get_if<Status>(&reply->value)) {
    status = std::move(*held);
  } else if (auto* refused = std::get_if<reply::Refused>(&reply->value)) {
    if (refused->reason == pipe::kTooManyFromAccount) {
      // Refused only for the account's share of the pipe's connections,
      // taken by this app's other requests (a folder's files going up
      // several at once): the service runs and serves this app, so what it
      // last said stands until the next refresh.
      log()->debug("Protection service: the status waits for this account's other requests");
      return;
    }
    // Said once per reason, not at every refresh.
    refusal = refusal_for_person(refused->reason);
    // Compared before `keep_refusal` replaces the held text; after it the two would be equal and
    // the warning would not appear. A status or a failed exchange in between clears the text, so
    // the same refusal is then logged again.
    if (link.refusal() != refusal) log()->warn("Protection service refused this app: {}", refused->reason);
  } else {
    log()->warn("Protection service: unexpected answer to a status: {}", reply_debug(*reply));
  }
  link.keep_refusal(std::move(refusal));
  link.keep_status(std::move(status));
}

std::string refusal_for_person(std::string_view reason) {
  // "process {pid} is {client}, not {own}"
  constexpr std::string_view kProcess = "process ";
  if (reason.starts_with(kProcess)) {
    // In "process 4242 is /home/u/app, not /opt/app" `is` is 12 and the pid is the 4 characters
    // from 8. Without " is " the pid is empty and `digits` false, which keeps `reason.substr(is)`
    // from running with `npos`, where it would throw.
    const auto is = reason.find(" is ", kProcess.size());
    const auto pid = reason.substr(kProcess.size(), is == std::string_view::npos ? 0 : is - kProcess.size());
    const bool digits =
        !pid.empty() && std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && reason.substr(is) == " is not in a signed-in user's session") {
      return "The protection service only serves Corvantis started in a signed-in session; this copy runs "
             "outside one. Start Corvantis from your desktop session.";
    }
    // The last ", not " is taken, so a client path that contains those words is not cut short. In
    // the example above it is at 27, which gives the client 11 characters from 16 and `own` the
    // rest from 33. An empty client fails `not_at > is + 4` and gets the general sentence.
    const auto not_at = reason.rfind(", not ");
    if (digits && not_at != std::string_view::npos && not_at > is + 4) {
      const auto client = reason.substr(is + 4, not_at - is - 4);
      const auto own = reason.substr(not_at + 6);
      // The system marks a program file replaced since the service started
      // from it: the service must start again to serve the new one.
      constexpr std::string_view kReplaced = " (deleted)";
      if (own.ends_with(kReplaced)) {
        return fmt::format(
            "The protection service still runs the Corvantis that was installed at {} before it was "
            "replaced; this copy runs from {}. Restart the protection service to have it serve the "
            "installed Corvantis.",
            own.substr(0, own.size() - kReplaced.size()), client);
      }
      return fmt::format(
          "The protection service only serves the installed Corvantis ({}); this copy runs from "
          "{}. Start {} to have the service protect this computer.",
          own, client, own);
    }
  }
  return fmt::format("The protection service refused this app: {}", reason);
}

bool changes_status(const Request& request) {
  return op_changes_status(request_op_name(request));
}

std::expected<uninstall_lock::LockStatus, std::string> ask_lock_status(commands::settings::ProtectionLink& link) {
  return commands::settings::ask_data_as<uninstall_lock::LockStatus>(link, ops::UninstallLockStatus{});
}

}  // namespace app_lib::protection_service::link

namespace app_lib::protection_service::client {

std::expected<json::Value, std::string> request_value(Link& link, const Request& request) {
  const PipeTransport& transport = link.transport();
  auto outcome = transport.send(request);
  if (outcome && std::holds_alternative<reply::NeedsAdmin>(outcome->value)) {
    if (auto approved = transport.approve(request); !approved) return std::unexpected(approved.error());
    // A second needs-administrator answer does not ask for another approval; it comes back below
    // like a refusal, with its reason.
    outcome = transport.send(request);
  }
  // Ahead of the outcome test, because a request whose answer was lost may still have been carried
  // out; the refresh then shows what the service did.
  if (link::changes_status(request)) link::refresh_status(link);
  if (!outcome) {
    const std::string op(request_op_name(request));
    // The op is part of the message, so `merge_key` keeps failures of different ops apart.
    // `is_left_from_update` looks for this kind by its text, so the two places must change
    // together.
    error_report::record_problem(
        error_report::Problem::create(error_report::ProblemLevel::Error, "service_no_answer",
                                      "The protection service did not answer " + op + ": " + outcome.error())
            .with_text("request", op));
    return std::unexpected("The protection service did not answer: " + outcome.error());
  }
  // The lambda takes the reply by reference and moves data or reason out of it. The last branch
  // moves nothing, so `reply_debug` still sees the whole reply; a new reply kind without its own
  // branch would land there too.
  return std::visit(
      [&](auto& kind) -> std::expected<json::Value, std::string> {
        using Kind = std::remove_cvref_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, reply::Done>) {
          return json::Value();
        } else if constexpr (std::is_same_v<Kind, reply::Data>) {
          return std::move(kind.data);
        } else if constexpr (std::is_same_v<Kind, reply::Refused> ||
                             std::is_same_v<Kind, reply::NeedsAdmin>) {
          return std::unexpected(std::move(kind.reason));
        } else {
          return std::unexpected("The protection service gave an unexpected answer: " +
                                 reply_debug(*outcome));
        }
      },
      outcome->value);
}

}  // namespace app_lib::protection_service::client
