// The app-update bookkeeping of each start (whether the app was just updated
// and from which version, whether an install that was begun did not take, and
// the first status), the notes kept for the what's-new card, the update
// choice handed to the update service, and the bodies of the release-notes,
// dismiss and automatic-updating commands.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updates/state.h"

namespace app_lib::updates {

inline constexpr std::string_view kLastRunKey = "updates_last_run_version";
inline constexpr std::string_view kWhatsNewFromKey = "updates_whats_new_from";
inline constexpr std::string_view kInstalledNotesKey = "updates_installed_notes";
inline constexpr std::string_view kNotInstalledKey = "updates_not_installed";
inline constexpr std::string_view kAutoCheckKey = "updates_auto_check";
inline constexpr std::string_view kInstallWhat = "update install";
inline constexpr std::string_view kSupportAddress = "support@corvantis.com";

// What the start-up bookkeeping is given besides the settings.
struct StartFacts {
  std::string current_version;
  bool store_install = false;
  // Whether the product's update service runs.
  bool service_running = false;
};

// The first status of this run, with the settings brought up to date (the
// last-run version, the what's-new hint, a not-installed record that no
// longer stands or an install that did not take).
UpdateStatus startup_status(const Settings& settings, const StartFacts& facts);

// Builds the app's update state at start-up from the settings and the
// service's state.
std::shared_ptr<UpdatesState> startup_check(App& app);

// Keeps the offer's notes and version for the what's-new card of the next
// start ("updates_installed_notes").
void keep_installed_notes(const Settings& settings, const KeptOffer& offer);

// The choice the update service is told: the status's `auto_check` and the
// install id when it is a UUID; none before the update state is managed.
struct Choice {
  bool by_itself = false;
  std::optional<std::string> install_id;
};
std::optional<Choice> update_choice(App& app);

// The release list for this computer, or one of the sentences of the release
// call.
std::expected<std::vector<ReleaseNote>, std::string> get_release_notes(App& app);

// Forgets the what's-new hint and its notes; the status after it.
UpdateStatus dismiss_whats_new(App& app);

// Switches automatic updating; the status after it. `told` hands the new
// choice to the service (on a thread of its own).
UpdateStatus set_auto_check(App& app, bool enabled, const std::function<void()>& told);

}  // namespace app_lib::updates
