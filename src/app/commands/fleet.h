// The front end's fleet commands: this computer's company enrolment as the
// person sees it, joining with an enrolment key or the signed-in account's
// invitation, declining it, leaving, sharing the installed programs, the
// notices the person has read, and a report now.
//
// The enrolment belongs to the protection service whenever it runs: then each
// command sends its pipe request and hands the answer on (a failed request
// fails the command; it never falls back to the app's side). Only while the
// link says the service is not running does the app do the work itself, on its
// own database, for the empty person id.
//
// Also the hand-over of the person's installed programs for the company's
// report: to the service while it runs, kept by the app otherwise.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "app/app.h"
#include "app/router.h"

namespace app_lib::fleet {}

namespace app_lib::commands::fleet {

// Beside the commands' own names, `fleet::` keeps naming the fleet client's
// records and operations for every command file that sees this namespace.
using namespace app_lib::fleet;

// What the Company page says when the console's answer about an invitation
// does not read, or refuses: "{}" is why.
inline constexpr std::string_view kInvitationUnreadText =
    "The company's console answered about an invitation for this computer, but the answer could not be used, "
    "so no invitation is shown: {}";

// How long after the start the programs are first handed over, and how often
// after that while the person shares them.
inline constexpr auto kHandProgramsFirst = std::chrono::seconds(90);
inline constexpr auto kHandProgramsEvery = std::chrono::seconds(21'600);

// Makes the person's program rows from the installed programs and the last
// software check, and hands them to the service (a failure is logged) or,
// when it does not run, keeps them in the app's settings. Blocks: call it on
// the blocking pool.
void hand_programs(App& app);

// hand_programs when the fleet status (the service's, or the app's own) says
// the programs are shared; nothing while the database or the link is not set
// up or no status comes.
void hand_programs_if_shared(App& app);

// Starts the hand-over task on the runtime's timers: first after 90 s, then
// every 6 hours, for as long as the app lives.
void hand_programs_loop(const std::shared_ptr<App>& app);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::fleet
