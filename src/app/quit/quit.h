// Quit from the tray: closing the window only hides it, so the program stops
// only when the person chooses Quit in the tray menu, after being told what
// will stop.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/records/fleet.h"

namespace app_lib::quit {

// What the confirmation says depends on these two facts.
struct Situation {
  // The protection service answers.
  bool service_answers = false;
  // The computer is enrolled in a company's console that is not the person's
  // own workspace.
  bool company = false;
};

// Where the facts come from. The service link and the fleet part register this
// as a shared object; without it the service does not answer and there is no
// company.
struct QuitFacts {
  std::function<bool()> link_up;
  // The fleet status as the service tells it (request `fleet_status`).
  std::function<std::optional<fleet::FleetStatus>()> service_fleet_status;
  // The fleet status from the app's own settings.
  std::function<std::optional<fleet::FleetStatus>()> settings_fleet_status;
};

// The situation now; a fleet status that cannot be read counts as no company.
Situation read_situation(const QuitFacts* facts);

// The confirmation's message.
std::string what_stops(const Situation& situation);

inline constexpr const char* kTitle = "Quit Corvantis?";
inline constexpr const char* kQuitLabel = "Quit";
inline constexpr const char* kKeepRunningLabel = "Keep running";

// Set while a confirmation is open. One per process.
std::atomic<bool>& dialog_open();

// The tray's Quit: opens one confirmation (a second click while it is open
// does nothing) from the blocking pool; returns at once.
void ask_before_quitting(const std::shared_ptr<App>& app);
// The blocking body: reads the situation and shows the confirmation.
void confirm_quit(const std::shared_ptr<App>& app);
// The answer: "Quit" (or Yes, Ok) ends the app with exit code 0; anything
// else keeps it running. Either way the confirmation is closed.
void on_quit_answer(App& app, const DialogAnswer& answer);

}  // namespace app_lib::quit
