// Automatic updating in the app, while the person leaves it on: a check task
// that looks for a newer release now and then, downloads it and leaves it
// ready, and an install task that looks at a ready download once a minute and
// hands it to the update service when nobody is using the app, no scan runs
// and gaming mode is off. One version is tried by itself at most three times,
// six hours apart; every minute it waits is counted for the three-hour report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/updates/reports.h"
#include "app/updates/state.h"
#include "base/records/datetime.h"

namespace app_lib {
class App;
class Shell;
}

namespace app_lib::updates {

// The pacing of the check task: after unfinished or failed work, and after
// everything else.
inline constexpr std::chrono::seconds kSoonDelay{1800};
inline constexpr std::chrono::seconds kLaterDelay{21600};
inline constexpr std::chrono::seconds kRecheckLimit{90};
inline constexpr std::chrono::seconds kInstallTick{60};
// Quiet minutes in a row before an install goes ahead: with the window hidden
// or minimised, and with it open behind other windows.
inline constexpr std::uint32_t kQuietMinutesHidden = 2;
inline constexpr std::uint32_t kQuietMinutesOpen = 120;

// The first look comes 120 to 599 whole seconds after start.
std::chrono::seconds first_check_delay(std::mt19937& random);

// The check task's next delay after a pass that ended in `phase`.
std::chrono::seconds delay_after(UpdatePhase phase);

// One pass of the check task, after its wait: a recheck of a ready download,
// or a check; then the download of what is offered while automatic updating
// is on. The next delay, or none when the task ends (kept up to date by a
// store, or no update state).
std::optional<std::chrono::seconds> check_pass(App& app, const std::shared_ptr<UpdatesState>& state);

// The main window as the install task sees it: hidden (none, not visible or
// minimised), open (shown, another window has the focus) or in front. A
// question that fails counts towards the person using it.
enum class WindowState { Hidden, Open, InFront };
WindowState window_state(Shell& shell);

// What the install task looks at besides the update state; the app's own by
// default, a test's in tests.
struct Surroundings {
  std::function<WindowState()> window;
  std::function<bool()> gaming_mode;
  // Whether a scan runs, or cannot be ruled out.
  std::function<bool()> scan_running;
  std::function<DateTime()> now;
};
Surroundings app_surroundings(App& app);

// What lives across the install task's ticks.
struct InstallTicks {
  std::uint32_t quiet = 0;
  std::uint32_t minutes_needed = kQuietMinutesHidden;
  WaitingRecord waiting;
};

// How one tick of the install task ended.
enum class Tick {
  Ended,           // kept up to date by a store, or no update state: the task ends
  NotWaiting,      // nothing ready, or automatic updating off
  InFront,         // the person works in the window
  Busy,            // gaming mode, or a scan that runs or may run
  Counting,        // a quiet minute, not yet enough of them
  GoAhead,         // enough quiet minutes: the install goes ahead
  TriedLately,     // the last try of this version was less than six hours ago
  GivenUp,         // this version was tried three times
  OfferChanged,    // the recheck found another version or none: the check task is woken
  NoAnswer,        // the recheck did not get through
  UnderWay,        // another hand-off runs, or the download is gone
  Accepted,        // the update service installs it; the app quits
  ServiceBusy,     // the update service installs another update
  NotInstalled,    // the hand-off failed, and that was recorded
};

// Steps 4 to 6 of a tick in one: whether the quiet minutes are enough to go
// ahead. Counts the reason of a wait in the waiting record.
Tick quiet_gate(InstallTicks& ticks, WindowState window, bool gaming_mode, bool scan_running);

// One tick of the install task.
Tick install_tick(App& app, const std::shared_ptr<UpdatesState>& state, InstallTicks& ticks,
                  const Surroundings& around);

inline constexpr std::string_view kSelfUpdateTitle = "Updating Corvantis";

// Unless the setting `notify_updates` reads "false", shows the notification
// "Updating Corvantis" with "Installing version {version} by itself.
// Protection pauses for a few seconds." that opens the page "/". A database
// that is not there yet, or a setting that cannot be read, does not hold the
// notice back.
void notify_self_update(App& app, std::string_view version);

// Starts the check task and then the install task, each on a thread of its
// own; returns at once. Both end when the app goes, when the update state is
// not there, or when a store keeps the copy up to date.
void start_background_task(const std::shared_ptr<App>& app);

}  // namespace app_lib::updates
