// The Security checks page's back end: the engine behind the commands
// `check_vulnerabilities` and `fix_vulnerability` (registered with the system
// commands), which the desktop app's set-up manages, and the start of the
// background task that keeps the server's software advisories.
#pragma once

#include <memory>

#include "app/commands/system.h"
#include "engine/advisories/advisories.h"

namespace app_lib {
class App;
}

namespace app_lib::commands::security {

// The report of the twelve checks and the fix of one, on this computer; the
// firewall row reads the firewall as the app's firewall page does (from the
// protection service in a person's app).
std::shared_ptr<system::SecurityCheckEngine> make_engine(std::weak_ptr<App> app = {});

// Manages the engine and starts the advisories task on its own thread
// "software-advisories". `hooks` carries the software check, the installed
// programs' fingerprint and the update worker's wake-up; without them the
// task still asks for and keeps the list.
void start(const std::shared_ptr<App>& app, software_checks::AdvisoryHooks hooks = {});

}  // namespace app_lib::commands::security
