/*
 * Carries out the page's commands for enrolling this computer with a company, and hands over the
 * list of installed programs on a timer. Apart from declining an invitation, the commands ask the
 * link which side holds the enrolment: with the service up they send it a request and answer with
 * its reply, otherwise they work on the app's own database under the empty person id. Required
 * managed objects are looked up before anything is changed, so a missing one refuses the command
 * with nothing half done. On the app's own side the settings are written first and the report
 * raised after them, so that the report finds the new state.
 */
#include "app/commands/fleet.h"

#include <fmt/format.h>

#include "app/commands/settings.h"
#include "app/commands/watching.h"
#include "base/log.h"
#include "base/records/datetime.h"
#include "base/records/fleet.h"
#include "base/records/record.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/joining.h"
#include "engine/fleet/programs.h"
#include "engine/fleet/report_state.h"
#include "engine/fleet/status.h"
#include "engine/state.h"
#include "engine/optimizer/installed.h"
#include "engine/software/update_list.h"
#include "engine/usage/sharing.h"
#include "engine/watching/company.h"
#include "net/api/client.h"
#include "net/api/fleet.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::commands::fleet {

namespace fleet_command_detail {

namespace ops = protection_service::ops;
using app_lib::fleet::FleetStatus;
using settings::ProtectionLink;

auto fleet_log() {
  return log::logger("app_lib::commands::fleet");
}

// The link when it says the service runs; none otherwise (also when the link
// is not set up, where the app's own side is the only one there is).
std::shared_ptr<ProtectionLink> running_service(App& app) {
  // A missing link and a stopped service both come back as null here, which suits the background
  // hand-over. The commands use parts instead, where a missing link is an error.
  auto link = app.state<ProtectionLink>();
  return link && link->is_up() ? link : nullptr;
}

ipc::Answer status_answer(std::expected<FleetStatus, std::string> status) {
  if (!status) return std::unexpected(status.error());
  return codec::to_value(*status);
}

std::expected<FleetStatus, std::string> ask_status(ProtectionLink& link, protection_service::Request request) {
  return settings::ask_data_as<FleetStatus>(link, std::move(request));
}

// Does nothing when the report state is not set up. Commands that depend on the report therefore
// check for that state themselves before they change anything.
void raise_report_now(App& app) {
  if (auto state = app.state<app_lib::fleet::FleetReportState>()) state->raise_report_now();
}

// The marks an enrolment made by the app itself records for the empty person
// id, and the first report at once; the status after. The installed programs
// are not among them: they are shared only once the person agrees.
FleetStatus after_own_enrolment(App& app, db::Database& database) {
  // Both marks are written before the report is raised, and the status is read last, so the first
  // report and the answer to the page include them.
  engine::watching::company::watching_told(database, "");
  usage_company::mark_told(database, "");
  raise_report_now(app);
  return app_lib::fleet::status_from_settings(database, "");
}

// There is one slot, holding one name. Declining "North" and then "South" leaves only "South"
// declined, and writing an empty name clears the slot.
void write_declined(db::Database& database, std::string_view organization) {
  (void)db::sqlite::set_setting(database, app_lib::fleet::kInvitationDeclinedKey, organization);
}

// The managed objects a command takes, each failing with the shell's text
// for a missing one.
struct Parts {
  std::shared_ptr<db::Database> database;
  // Filled only when parts was called with with_api true; it stays null otherwise, so a command
  // that passes false must not use it.
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<ProtectionLink> link;
};

// Looks the objects up in a fixed order, and the first one missing gives the error. The link must
// exist even if the service is stopped, since callers dereference it to ask is_up.
std::expected<Parts, std::string> parts(ipc::Invoke& call, bool with_api) {
  Parts p;
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  p.database = *database;
  if (with_api) {
    auto client = call.state<api::ApiClient>("api");
    if (!client) return std::unexpected(client.error());
    p.api = *client;
  }
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  p.link = *link;
  return p;
}

ipc::Answer fleet_status(ipc::Invoke& call) {
  auto p = parts(call, false);
  if (!p) return std::unexpected(p.error());
  // With the service up its answer is final: a failed request is reported and not replaced by the
  // app's own settings, which may describe a different enrolment.
  if (p->link->is_up()) return status_answer(ask_status(*p->link, ops::FleetStatus{}));
  return codec::to_value(app_lib::fleet::company_status(*p->database));
}

ipc::Answer fleet_enroll(ipc::Invoke& call) {
  auto key = call.arg<std::string>("enrollmentKey");
  if (!key) return std::unexpected(key.error());
  auto p = parts(call, true);
  if (!p) return std::unexpected(p.error());
  // The state is checked but not kept. after_own_enrolment would skip a missing one silently, so
  // the check has to come before the key is used.
  if (auto state = call.state<app_lib::fleet::FleetReportState>("state"); !state)
    return std::unexpected(state.error());
  // On this path the service does the whole enrolment, and the marks and the report of
  // after_own_enrolment are not made by the app.
  if (p->link->is_up()) return status_answer(ask_status(*p->link, ops::FleetEnroll{*key}));
  if (auto joined = app_lib::fleet::enroll(*p->database, *p->api, *key); !joined)
    return std::unexpected(joined.error());
  return codec::to_value(after_own_enrolment(*call.app, *p->database));
}

// Whether this computer is enrolled, as the process that holds the enrolment
// says: the service's status, or whether the app's own token opens.
std::expected<bool, std::string> enrolled_now(const Parts& p) {
  // A failed status request is an error, not "not enrolled". Read as false it would let
  // fleet_invitation offer a place to a computer that may already have one.
  if (p.link->is_up()) {
    auto status = ask_status(*p.link, ops::FleetStatus{});
    if (!status) return std::unexpected(status.error());
    return status->enrolled;
  }
  return app_lib::fleet::device_token(*p.database).has_value();
}

ipc::Answer fleet_invitation(ipc::Invoke& call) {
  auto p = parts(call, true);
  if (!p) return std::unexpected(p.error());
  auto enrolled = enrolled_now(*p);
  if (!enrolled) return std::unexpected(enrolled.error());
  // An enrolled computer is offered no invitation; a question that finds no
  // console offers none either, and says nothing. An answer that does not
  // read, or a refusal, is said on the page and in the log.
  if (*enrolled) return json::Value();
  auto asked = api::fleet::assignment(*p->api);
  // There are three outcomes to tell apart: an error, an answer without an offer (the empty inner
  // optional tested further down), and an offer.
  if (!asked) {
    using Kind = api::fleet::FleetError::Kind;
    if (asked.error().kind != Kind::Unreadable && asked.error().kind != Kind::Refused) return json::Value();
    const std::string problem = fmt::format(kInvitationUnreadText, asked.error().text);
    fleet_log()->warn("{}", problem);
    return json::Value{{"problem", problem}};
  }
  if (!*asked) return json::Value();
  const auto& offer = **asked;
  auto stored = db::sqlite::get_setting(*p->database, app_lib::fleet::kInvitationDeclinedKey);
  // A failed read and an absent setting both become an empty name, so neither marks a named
  // organisation as declined.
  const std::string declined_name = stored && *stored ? **stored : std::string();
  app_lib::fleet::Invitation invitation;
  invitation.organization = offer.organization.name;
  invitation.own = offer.own;
  invitation.prompt = offer.prompt;
  // With "North" stored, an offer from "North" counts as declined while asked is false. It is open
  // again once asked is true, and an offer from "South" was open all along.
  invitation.declined = declined_name == offer.organization.name && !offer.asked;
  return codec::to_value(invitation);
}

ipc::Answer fleet_join_invitation(ipc::Invoke& call) {
  auto p = parts(call, true);
  if (!p) return std::unexpected(p.error());
  if (auto state = call.state<app_lib::fleet::FleetReportState>("state"); !state)
    return std::unexpected(state.error());
  // The app fetches the code with its own client on either path; only the enrolment that uses it
  // differs.
  auto key = app_lib::fleet::invitation_code(*p->api);
  if (!key) return std::unexpected(key.error());
  if (p->link->is_up()) {
    auto status = ask_status(*p->link, ops::FleetEnroll{*key});
    // The stored decline is cleared only once the enrolment has succeeded, so a failed attempt
    // leaves the person's earlier choice in place. The app's own path below keeps the same order.
    if (status) write_declined(*p->database, "");
    return status_answer(std::move(status));
  }
  if (auto joined = app_lib::fleet::enroll(*p->database, *p->api, *key); !joined)
    return std::unexpected(joined.error());
  app_lib::fleet::forget_declined_invitation(*p->database);
  return codec::to_value(after_own_enrolment(*call.app, *p->database));
}

ipc::Answer fleet_decline_invitation(ipc::Invoke& call) {
  auto organization = call.arg<std::string>("organization");
  if (!organization) return std::unexpected(organization.error());
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  // The name is stored exactly as the page sent it, and fleet_invitation compares it for equality.
  // The page must send back the organisation name it was given, or the decline will not match.
  write_declined(**database, *organization);
  return json::Value();
}

ipc::Answer fleet_leave(ipc::Invoke& call) {
  auto p = parts(call, true);
  if (!p) return std::unexpected(p.error());
  // Read once, so that the leave and the status that follows concern the same side even if the
  // service starts or stops meanwhile.
  const bool up = p->link->is_up();
  std::optional<FleetStatus> before;
  // The empty error is only a starting value. The service path replaces it or returns, and the
  // other path replaces it just before the answer, so it is not what gets dereferenced.
  std::expected<FleetStatus, std::string> after = std::unexpected(std::string());
  if (up) {
    // Taken before leaving, because the decline below needs the enrolment as it stood. If this
    // request fails the leave still goes ahead, and only the decline is omitted.
    if (auto status = ask_status(*p->link, ops::FleetStatus{})) before = std::move(*status);
    after = ask_status(*p->link, ops::FleetLeave{});
    if (!after) return std::unexpected(after.error());
  } else {
    before = app_lib::fleet::status_from_settings(*p->database, "");
    // A console that could not be told is already in the status's last error.
    (void)app_lib::fleet::leave(*p->database, *p->api);
  }
  // Leaving one's own organisation declines its invitation, so that it is
  // offered again only as declined (until the console asks again).
  if (before && before->enrolled && before->own && before->organization)
    write_declined(*p->database, *before->organization);
  if (!up) after = app_lib::fleet::status_from_settings(*p->database, "");
  return codec::to_value(*after);
}

ipc::Answer fleet_share_programs(ipc::Invoke& call) {
  auto share = call.arg<bool>("share");
  if (!share) return std::unexpected(share.error());
  auto p = parts(call, false);
  if (!p) return std::unexpected(p.error());
  if (auto state = call.state<app_lib::fleet::FleetReportState>("state"); !state)
    return std::unexpected(state.error());
  if (p->link->is_up()) {
    auto status = ask_status(*p->link, ops::FleetSharePrograms{*share});
    // The list follows only after the service has accepted the consent; a refused request sends
    // nothing. The status answered is the one from before the hand-over.
    if (status && *share) hand_programs(*call.app);
    return status_answer(std::move(status));
  }
  // Consent, then the list, then the report: raised any earlier, the report could go out without
  // the programs. Withdrawing consent skips the list but still raises a report.
  app_lib::fleet::programs_sharing(*p->database, "", *share);
  if (*share) hand_programs(*call.app);
  raise_report_now(*call.app);
  return codec::to_value(app_lib::fleet::status_from_settings(*p->database, ""));
}

ipc::Answer fleet_watching_told(ipc::Invoke& call) {
  auto p = parts(call, false);
  if (!p) return std::unexpected(p.error());
  if (auto app_state = call.state<state::AppState>("appState"); !app_state)
    return std::unexpected(app_state.error());
  FleetStatus status;
  if (p->link->is_up()) {
    auto asked = ask_status(*p->link, ops::FleetWatchingTold{});
    if (!asked) return std::unexpected(asked.error());
    status = std::move(*asked);
  } else {
    engine::watching::company::watching_told(*p->database, "");
    status = app_lib::fleet::company_status(*p->database);
  }
  // Only an explicit true starts the hand-over; any other value just answers the status.
  if (status.watching_told == true) {
    // The current reading goes over for the company's report, aside.
    auto app = call.app;
    app->runtime().spawn_blocking([app] {
      // The shared pointers returned by state live to the end of this statement, so the raw
      // pointers taken from them stay valid throughout the call.
      watching::tell_service(app->state<ProtectionLink>().get(), app->state<db::Database>().get());
    });
  }
  return codec::to_value(status);
}

ipc::Answer fleet_usage_told(ipc::Invoke& call) {
  auto p = parts(call, false);
  if (!p) return std::unexpected(p.error());
  if (auto app_state = call.state<state::AppState>("appState"); !app_state)
    return std::unexpected(app_state.error());
  if (auto state = call.state<app_lib::fleet::FleetReportState>("state"); !state)
    return std::unexpected(state.error());
  if (p->link->is_up()) return status_answer(ask_status(*p->link, ops::FleetUsageTold{}));
  // The mark comes before the report so that the report can already reflect it. On the service
  // path both are left to the service.
  usage_company::mark_told(*p->database, "");
  raise_report_now(*call.app);
  return codec::to_value(app_lib::fleet::company_status(*p->database));
}

// The answer is null on success, meaning only that a report was asked for. Both objects are
// required up front, although each path uses just one of them to start the report.
ipc::Answer fleet_report_now(ipc::Invoke& call) {
  auto state = call.state<app_lib::fleet::FleetReportState>("state");
  if (!state) return std::unexpected(state.error());
  auto link = call.state<ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  if ((*link)->is_up()) {
    if (auto done = settings::ask_done(**link, ops::FleetReportNow{}); !done) return std::unexpected(done.error());
    return json::Value();
  }
  (*state)->raise_report_now();
  return json::Value();
}

// One round of the hand-over task, then the next one 6 hours on.
void hand_programs_round(const std::weak_ptr<App>& weak) {
  // The timer holds only a weak reference, so a waiting round does not keep the app alive. Once
  // the app is gone the lock fails and the chain ends here.
  auto app = weak.lock();
  if (!app) return;
  app->runtime().spawn_blocking([weak] {
    if (auto held = weak.lock()) {
      hand_programs_if_shared(*held);
      // The next round is scheduled after this one's work, so rounds of one chain do not overlap
      // and the wait counts from the end. A round that takes 10 minutes puts the next start 6
      // hours 10 minutes after its own.
      held->runtime().after(kHandProgramsEvery, [weak] { hand_programs_round(weak); });
    }
  });
}

}  // namespace fleet_command_detail

// Does not check consent itself: a caller must know that sharing is agreed. fleet_share_programs
// calls it after a yes, and hand_programs_if_shared after reading the status.
void hand_programs(App& app) {
  namespace detail = fleet_command_detail;
  auto database = app.state<db::Database>();
  if (!database) return;
  auto check = software_updates::stored_check(*database, software_updates::kCheckKey);
  // A check that could not list the apps says nothing of them.
  if (check && check->unavailable) check.reset();
  std::vector<app_lib::fleet::ProgramReport> rows;
  try {
    // A missing check does not stop the hand-over; the rows are then built without update
    // information. An exception here ends it before anything is sent or stored, so an earlier list
    // is left as it was.
    rows = app_lib::fleet::program_rows(optimizer::installed_programs(), check, DateTime::now());
  } catch (const std::exception& e) {
    detail::fleet_log()->warn("Installed programs not handed to the service: {}", e.what());
    return;
  }
  if (auto link = detail::running_service(app)) {
    if (auto sent = settings::ask_done(*link, protection_service::ops::FleetPrograms{std::move(rows)}); !sent)
      detail::fleet_log()->warn("Installed programs not handed to the service: {}", sent.error());
    // Returns after a failed send too. While the service runs the list belongs to it, and no
    // second copy is kept in the app's own settings.
    return;
  }
  (void)app_lib::fleet::keep_programs(*database, "", rows);
}

void hand_programs_if_shared(App& app) {
  namespace detail = fleet_command_detail;
  auto database = app.state<db::Database>();
  auto link = app.state<settings::ProtectionLink>();
  if (!database || !link) return;
  std::optional<app_lib::fleet::FleetStatus> status;
  if (link->is_up()) {
    // If the service cannot tell its status, the status stays empty and nothing is handed over
    // this round; unknown consent is treated as none.
    if (auto asked = detail::ask_status(*link, protection_service::ops::FleetStatus{})) status = std::move(*asked);
  } else {
    status = app_lib::fleet::status_from_settings(*database, "");
  }
  if (status && status->programs_shared == true) hand_programs(app);
}

// Meant to be called once per app, since each call starts a separate chain of rounds.
void hand_programs_loop(const std::shared_ptr<App>& app) {
  const std::weak_ptr<App> weak = app;
  app->runtime().after(kHandProgramsFirst, [weak] { fleet_command_detail::hand_programs_round(weak); });
}

void register_commands(CommandTable& table) {
  namespace detail = fleet_command_detail;
  // Each may wait for the service or the company's console.
  table.add("fleet_status", CommandKind::Blocking, detail::fleet_status);
  table.add("fleet_enroll", CommandKind::Blocking, detail::fleet_enroll);
  table.add("fleet_invitation", CommandKind::Blocking, detail::fleet_invitation);
  table.add("fleet_join_invitation", CommandKind::Blocking, detail::fleet_join_invitation);
  table.add("fleet_decline_invitation", CommandKind::Blocking, detail::fleet_decline_invitation);
  table.add("fleet_leave", CommandKind::Blocking, detail::fleet_leave);
  table.add("fleet_share_programs", CommandKind::Blocking, detail::fleet_share_programs);
  table.add("fleet_watching_told", CommandKind::Blocking, detail::fleet_watching_told);
  table.add("fleet_usage_told", CommandKind::Blocking, detail::fleet_usage_told);
  table.add("fleet_report_now", CommandKind::Blocking, detail::fleet_report_now);
}

}  // namespace app_lib::commands::fleet
