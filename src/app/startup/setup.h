// The desktop app's heavy start-up, on a thread of its own beside the window
// loop: it opens the store, reads the person's switches, creates the engines and
// guards, registers each as a shared object of the app, and starts the
// background tasks. Its outcome is kept for the front end's `startup_status`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/alerts/start.h"
#include "app/app.h"
#include "base/guarded.h"
#include "base/records/record.h"
#include "engine/state.h"

namespace app_lib::startup {

struct StartupStatus {
  bool ready = false;
  std::optional<std::string> failed;
  bool operator==(const StartupStatus&) const = default;
};

// The outcome of the set-up, registered by the builder before the set-up
// thread starts and written once by it.
struct StartupOutcome {
  Guarded<StartupStatus> status;
};

// A copy of the outcome; a poisoned lock reads as not ready and no error.
StartupStatus startup_outcome(const App& app);

// Reads one setting: none when it is not stored or cannot be read.
using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;

// Switches the modules from "module.{id}.enabled" (on unless exactly "false";
// kept when nothing is stored) and mirrors the real-time switch into the flag,
// all under the one lock of the module list.
void apply_module_switches(Guarded<state::Protection>& protection, const SettingReader& read);
// Gaming mode is on only for exactly "true".
bool gaming_mode_from(const std::optional<std::string>& value);
// The service link is used unless the setting is exactly "false".
bool service_link_on(const std::optional<std::string>& value);

// What the set-up hands the alert tasks: the cloud's breach-status call for
// the breach alerts, and the app's watching check (with its hand-over to the
// service) for the watching alerts.
alerts::AlertSetup desktop_alert_setup(const std::shared_ptr<App>& app);

// What the password and backup commands answer when their store did not open
// at start; {} is the store's own reason.
inline constexpr const char* kVaultUnavailable = "The password vault could not be opened: {}";
inline constexpr const char* kBackupsUnavailable = "The backup store could not be opened: {}";

// Registers what the app asks the protection service through the link
// registered before: the counters of `get_app_stats` (ServiceCounters) and the
// facts of the quit question (QuitFacts), whose company status comes from the
// service while it answers, else from the app's own settings. Nothing without
// a link.
void register_service_facts(App& app);

// One step of the sequence. A fatal step's error ends the sequence.
struct SetupStep {
  std::string name;
  bool fatal = false;
  std::function<std::expected<void, std::string>()> run;
};

// Everything the sequence's steps share while they run.
struct SetupContext {
  std::shared_ptr<App> app;
  std::filesystem::path data_folder;
  SettingReader read_setting;
};

// The steps in their order, over the given app. Steps of subsystems that this
// build does not have yet are named steps that do nothing.
std::vector<SetupStep> setup_steps(SetupContext& context);

// Runs the steps in order; the first fatal error is the result.
std::expected<void, std::string> background_setup(const std::shared_ptr<App>& app);
// The body of the set-up thread: runs the sequence, records the outcome, and on
// failure logs it and shows the main window so the person sees it.
void run_background_setup(const std::shared_ptr<App>& app);
// Restarts the whole app through the shell.
void restart_app(const std::shared_ptr<App>& app);

// Shows the window "main" once in the app's run: whichever of the page-load
// rule, the first-show thread and a failed set-up comes first.
void show_main_window_once(App& app);
bool main_window_shown_once(App& app);

}  // namespace app_lib::startup

template <>
struct app_lib::codec::RecordInfo<app_lib::startup::StartupStatus> {
  using T = app_lib::startup::StartupStatus;
  static constexpr std::string_view name = "StartupStatus";
  static constexpr auto fields = std::tuple{field("ready", &T::ready), field("failed", &T::failed)};
};
