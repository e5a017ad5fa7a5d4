// The install hand-off: the downloaded update, still the one offered, handed
// to the update service over the update pipe; when the service cannot take
// it, installed by the app itself with an administrator's permission after
// the whole installer check. Every way it does not get installed ends in one
// fixed text, which the person sees, the status keeps and the maker is told.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/updates/state.h"

namespace app_lib::updates {

inline constexpr std::string_view kNothingToInstallText = "There is no update to install.";
inline constexpr std::string_view kDownloadFirstText = "Download the update first.";
inline constexpr std::string_view kBusyText =
    "An update is already being installed. Corvantis opens again when it is done.";
inline constexpr std::string_view kServiceSilentText =
    "The update service did not answer. If Corvantis has not restarted within a minute, choose Restart & update "
    "again.";
inline constexpr std::chrono::seconds kRecheckSeconds{5};

enum class InstallFailure {
  ServiceNotRunning,
  BlockedBySystem,
  PermissionNotGiven,
  ServiceDidNotAnswer,
  FailedChecks,
  InstallerNotStarted,
};

// The person's text of a failure kind for `version` over `installed`; the
// by-itself flag chooses between the two service-not-running texts.
std::string install_failure_text(InstallFailure kind, std::string_view version, std::string_view installed,
                                 bool by_itself);

// The kind of a service's refusal, from its words (ASCII letters of any case):
// blocked by the system, failed the installer check, or not started.
InstallFailure classify_refusal(std::string_view reason);

// Records a failure: the kind's text with a reference (the detail logged),
// the not-installed record and transition, and the "update_not_installed"
// report; gives the text.
std::string record_install_failure(App& app, UpdatesState& state, std::string_view version, InstallFailure kind,
                                   std::string_view detail, bool by_itself);

// "Updating Corvantis" / "Installing version {version}. Corvantis opens again
// in a moment." (page "/").
void notify_installing(App& app, std::string_view version);

// Ends the app with exit code 0 half a second from now, so that the installer
// can replace it.
void quit_soon(App& app);

// Hands the stored offer and installer over; success when the service took
// it (the app then quits) or when an install is already under way.
std::expected<void, std::string> install(App& app, const std::shared_ptr<UpdatesState>& state);

// The body of `update_install`: while ready, a re-check of the offer (5
// seconds) that refuses a version no longer offered; then `install`.
std::expected<void, std::string> update_install(App& app, const std::shared_ptr<UpdatesState>& state);

}  // namespace app_lib::updates
