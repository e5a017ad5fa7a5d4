/*
 * Keeps the app up to date by itself with two detached threads: one checks and downloads, the
 * other installs a ready download once the computer has been quiet long enough. They meet in the
 * shared UpdatesState: check_pass acts on its phase, and install_tick goes on only in the Ready
 * phase and wakes the checker when the offer has changed. Before the hand-off, a tick must pass
 * quiet_gate, the saved record of tries and a recheck of the offer, in that order. InstallTicks
 * belongs to the install thread alone and needs no lock.
 */
#include "app/updates/automatic.h"

#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/notify/notify.h"
#include "app/updates/check.h"
#include "app/updates/download.h"
#include "app/updates/install.h"
#include "app/updates/startup.h"
#include "base/log.h"
#include "engine/scanner/driver.h"
#include "engine/state.h"
#include "engine/updates/auto_tries.h"
#include "net/pipe/protection_link.h"
#include "net/pipe/update_client.h"
#include "platform/process/thread.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::updates {

namespace {

constexpr std::string_view kAutoTriesKey = "updates_auto_tries";

// The status's offered version, when it names one.
std::optional<std::string> shown_version(const UpdateStatus& status) {
  if (!status.available) return std::nullopt;
  return status.available->version;
}

// A paused scan counts as running, so it holds back an install too.
bool scan_status_runs(std::string_view status) {
  return status == "scanning" || status == "paused";
}

// Clears the install-under-way flag on every way out, unless told to keep it.
struct UnderWay {
  std::atomic<bool>& flag;
  bool keep = false;
  ~UnderWay() {
    if (!keep) flag.store(false);
  }
};

// Steps 10 to 13 of a tick: the hand-off of the ready download to the update
// service, as an install the app makes by itself.
Tick hand_over_by_itself(App& app, UpdatesState& state) {
  // The exchange tests and sets the flag in one step, so only one of two simultaneous installs
  // goes on. The loser returns before UnderWay exists and so cannot clear the winner's flag.
  if (state.installing.exchange(true)) return Tick::UnderWay;
  UnderWay under_way{state.installing};
  std::optional<KeptOffer> offer;
  // Offer and bytes are copied, each under its own short lock, so neither lock is held during the
  // long ask. A lock that fails leaves its copy empty, and the hand-off ends below.
  if (auto kept = state.offer.lock()) offer = **kept;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (auto kept = state.installer.lock()) bytes = **kept;
  if (!offer || !bytes) return Tick::UnderWay;

  auto log = log::logger(kLogTarget);
  const std::string current = app_version(app);
  const std::string& version = offer->version;
  log->info("updates: installing {} by itself, over {}", version, current);
  keep_installed_notes(app_settings(app), *offer);

  // The ask blocks for up to the service's answer wait; it runs on this
  // task's own thread. A failure inside it is a failure of its own.
  cli::Answer answer;
  std::optional<std::string> broke;
  try {
    answer = cli::ask_service(product_name(app), version, offer->signature, *bytes, true);
  } catch (const std::exception& e) {
    broke = std::string(e.what());
  } catch (...) {
    broke = std::string("the hand-off ended unexpectedly");
  }

  // After an exception the answer still holds its default alternative, which is not a reply, so
  // broke is tested before the answer is read.
  if (!broke && std::holds_alternative<cli::Accepted>(answer)) {
    const Settings settings = app_settings(app);
    settings.put(kNotInstalledKey, "");
    notify_self_update(app, version);
    quit_soon(app);
    // The flag stays set because the app is about to quit; no other install can start in the time
    // that is left.
    under_way.keep = true;
    return Tick::Accepted;
  }
  if (!broke && std::holds_alternative<cli::Busy>(answer)) {
    log->info("updates: {} waits: another update is being installed", version);
    // No failure is recorded and no notice is shown, but install_tick has already counted this as
    // a try.
    return Tick::ServiceBusy;
  }

  InstallFailure kind = InstallFailure::InstallerNotStarted;
  std::string detail;
  if (broke) {
    detail = *broke;
  } else if (const auto* refused = std::get_if<cli::Refused>(&answer)) {
    kind = classify_refusal(refused->reason);
    detail = refused->reason;
  } else if (const auto* away = std::get_if<cli::Unavailable>(&answer)) {
    kind = InstallFailure::ServiceNotRunning;
    detail = away->text;
  } else if (const auto* silent = std::get_if<cli::NoAnswer>(&answer)) {
    kind = InstallFailure::ServiceDidNotAnswer;
    detail = silent->text;
  }
  log->warn("updates: {} did not install by itself: {}", version, detail);
  record_install_failure(app, state, version, kind, detail, true);
  notify_not_installed(app, state, version);
  return Tick::NotInstalled;
}

}  // namespace

std::chrono::seconds first_check_delay(std::mt19937& random) {
  // Both ends are included: the first check comes 2 minutes to 9 minutes 59 seconds after the
  // thread starts, which keeps apps started together from asking at the same moment.
  std::uniform_int_distribution<int> seconds(120, 599);
  return std::chrono::seconds(seconds(random));
}

std::chrono::seconds delay_after(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Checking:
    case UpdatePhase::Available:
    case UpdatePhase::Downloading:
    case UpdatePhase::Error:
      return kSoonDelay;
    default:
      return kLaterDelay;
  }
}

// Does one round of checking and returns the wait before the next; none ends the check thread for
// good.
std::optional<std::chrono::seconds> check_pass(App& app, const std::shared_ptr<UpdatesState>& shared) {
  if (!shared) return std::nullopt;
  UpdatesState& state = *shared;
  const UpdateStatus first = status_snapshot(state);
  if (first.phase == UpdatePhase::ManagedByStore) return std::nullopt;
  // Turning automatic checks off does not stop the recheck of a download that is already Ready.
  if (first.phase != UpdatePhase::Ready && !first.auto_check) return kLaterDelay;

  if (status_snapshot(state).phase == UpdatePhase::Ready) {
    switch (recheck_ready(app, state, kRecheckLimit).outcome) {
      case Recheck::Offered:
        return kLaterDelay;
      case Recheck::NoAnswer:
        return kSoonDelay;
      // The ready download is no longer the current offer. The code below reads the phase afresh,
      // so a replacement marked Available can be downloaded in this same pass.
      case Recheck::Another:
      case Recheck::Gone:
        break;
    }
  } else {
    update_check(app, state);
  }

  const UpdateStatus checked = status_snapshot(state);
  // The switch is read again because it may have been turned off during the check. The download's
  // result is dropped, since the phase read next decides the delay.
  if (checked.phase == UpdatePhase::Available && checked.auto_check) (void)update_download(app, shared);
  return delay_after(status_snapshot(state).phase);
}

// Only a definite answer counts as Hidden or Open. A question the window cannot answer leads
// towards InFront, which holds the install back.
WindowState window_state(Shell& shell) {
  const auto window = shell.window("main");
  if (!window) return WindowState::Hidden;
  if (const auto visible = window->is_visible(); visible && !*visible) return WindowState::Hidden;
  if (const auto minimized = window->is_minimized(); minimized && *minimized) return WindowState::Hidden;
  const auto focused = window->is_focused();
  if (focused && !*focused) return WindowState::Open;
  return WindowState::InFront;
}

// The functions keep a reference to the app, so the result must not outlive it; the install thread
// uses it only while holding the app.
Surroundings app_surroundings(App& app) {
  Surroundings around;
  around.window = [&app] { return window_state(app.shell()); };
  around.gaming_mode = [&app] {
    auto state = app.state<state::AppState>();
    return state && state->gaming_mode && state->gaming_mode->load();
  };
  around.scan_running = [&app] {
    auto link = app.state<commands::settings::ProtectionLink>();
    // Without a link, a scan cannot be ruled out.
    if (!link) return true;
    if (link->is_up()) {
      auto progress = commands::settings::ask_data_as<engine::scanner::ScanProgress>(
          *link, protection_service::ops::ScanProgress{});
      // No answer about progress counts as a running scan, here and for the app's own scan below,
      // so doubt delays the install.
      return !progress || scan_status_runs(progress->status);
    }
    auto state = app.state<state::AppState>();
    if (!state || !state->scan) return true;
    auto progress = engine::scanner::progress_snapshot(*state->scan);
    return !progress || scan_status_runs(progress->status);
  };
  around.now = [] { return DateTime::now(); };
  return around;
}

// Counts quiet ticks in a row. If 3 are needed, two answer Counting and the third answers GoAhead
// and starts again from 0. A window in front, gaming mode or a scan also resets the count, while a
// change between Open and Hidden keeps it and moves only the goal.
Tick quiet_gate(InstallTicks& ticks, WindowState window, bool gaming_mode, bool scan_running) {
  WaitingRecord& waiting = ticks.waiting;
  if (window == WindowState::InFront) {
    ticks.quiet = 0;
    ++waiting.window_in_front;
    return Tick::InFront;
  }
  ticks.minutes_needed = window == WindowState::Open ? kQuietMinutesOpen : kQuietMinutesHidden;
  if (gaming_mode || scan_running) {
    ticks.quiet = 0;
    ++waiting.scan_or_gaming_mode;
    return Tick::Busy;
  }
  ++ticks.quiet;
  if (ticks.quiet < ticks.minutes_needed) {
    ++waiting.window_open;
    return Tick::Counting;
  }
  ticks.quiet = 0;
  return Tick::GoAhead;
}

Tick install_tick(App& app, const std::shared_ptr<UpdatesState>& shared, InstallTicks& ticks,
                  const Surroundings& around) {
  if (!shared) return Tick::Ended;
  UpdatesState& state = *shared;
  const UpdateStatus status = status_snapshot(state);
  if (status.phase == UpdatePhase::ManagedByStore) return Tick::Ended;
  const auto version = shown_version(status);
  if (status.phase != UpdatePhase::Ready || !version || !status.auto_check) {
    ticks.quiet = 0;
    return Tick::NotWaiting;
  }
  count_waiting_tick(ticks.waiting, *version);

  // The checks sit in a lambda so that each of their outcomes still reaches the report after it.
  const Tick tick = [&] {
    // The scan is asked only when the window and gaming mode let it matter.
    const WindowState window = around.window();
    const bool gaming = window != WindowState::InFront && around.gaming_mode();
    // A question that is not asked passes as false, which is harmless: quiet_gate has already
    // decided on the window or gaming mode.
    const bool scanning = window != WindowState::InFront && !gaming && around.scan_running();
    if (const Tick gate = quiet_gate(ticks, window, gaming, scanning); gate != Tick::GoAhead) return gate;

    const Settings settings = app_settings(app);
    const auto tries = settings.get(kAutoTriesKey);
    const DateTime now = around.now();
    switch (may_try(tries, *version, now)) {
      case MayTry::TriedLately:
        ++ticks.waiting.tried_lately;
        return Tick::TriedLately;
      case MayTry::GivenUp:
        ++ticks.waiting.given_up;
        notify_update_available(app, state, *version);
        return Tick::GivenUp;
      case MayTry::Allowed:
        break;
    }
    switch (recheck_ready(app, state, kRecheckLimit).outcome) {
      case Recheck::Another:
      case Recheck::Gone:
        // Ends the check thread's wait early, so the changed offer is looked at without sitting
        // out the delay.
        state.wake.request();
        return Tick::OfferChanged;
      case Recheck::NoAnswer:
        // Undoes the gate's reset. With 3 needed, the next quiet tick makes 4 and goes ahead at
        // once, instead of waiting out a whole new quiet time.
        ticks.quiet = ticks.minutes_needed;
        ++ticks.waiting.feed_not_reached;
        return Tick::NoAnswer;
      case Recheck::Offered:
        break;
    }
    // The try is counted before it is made.
    settings.put(kAutoTriesKey, save_install_state(tries, *version, now));
    return hand_over_by_itself(app, state);
  }();
  report_waiting_update(ticks.waiting, status.service_updates);
  return tick;
}

void notify_self_update(App& app, std::string_view version) {
  if (auto database = app.state<db::Database>()) {
    auto setting = db::sqlite::get_setting(*database, "notify_updates");
    // Only a stored "false" silences the notice; a missing database, a failed read or no stored
    // value lets it show.
    if (setting && *setting && **setting == "false") return;
  }
  notify::show(app, kSelfUpdateTitle,
               fmt::format("Installing version {} by itself. Protection pauses for a few seconds.", version),
               "/");
}

void start_background_task(const std::shared_ptr<App>& app) {
  const std::weak_ptr<App> weak = app;
  auto log = log::logger(kLogTarget);
  auto check = platform::thread::spawn_detached("update-check", [weak] {
    thread_local std::mt19937 random{std::random_device{}()};
    std::chrono::seconds delay = first_check_delay(random);
    const std::atomic<bool> never{false};
    for (;;) {
      std::shared_ptr<UpdatesState> state;
      // The app is held just long enough to fetch the state, so the long wait does not keep it
      // alive. UpdatesState has to be registered before this thread first looks, or the thread
      // ends for good.
      if (auto held = weak.lock()) state = held->state<UpdatesState>();
      if (!state) return;
      (void)state->wake.wait(delay, never);
      auto held = weak.lock();
      if (!held) return;
      const auto next = check_pass(*held, state);
      if (!next) return;
      delay = *next;
    }
  });
  if (!check) log->warn("updates: the automatic check did not start: {}", check.error().display());
  auto install = platform::thread::spawn_detached("update-install", [weak] {
    InstallTicks ticks;
    for (;;) {
      // Sleeping comes first and without holding the app, so nothing is installed in the first
      // moments of a run.
      std::this_thread::sleep_for(kInstallTick);
      auto held = weak.lock();
      if (!held) return;
      if (install_tick(*held, held->state<UpdatesState>(), ticks, app_surroundings(*held)) == Tick::Ended) return;
    }
  });
  // A thread that fails to start is only logged; the other one runs without it.
  if (!install) log->warn("updates: the automatic install did not start: {}", install.error().display());
}

}  // namespace app_lib::updates
