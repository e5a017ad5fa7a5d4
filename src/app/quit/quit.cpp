/*
 * Asks the person to confirm a quit from the tray and ends the app only on a confirming answer.
 * `ask_before_quitting` claims the process-wide flag and moves to the blocking pool, where
 * `confirm_quit` gathers the facts, words the message and shows the dialog. `on_quit_answer` then
 * releases the flag and decides.
 */
#include "app/quit/quit.h"

#include "base/log.h"

namespace app_lib::quit {

Situation read_situation(const QuitFacts* facts) {
  Situation s;
  if (!facts) return s;
  s.service_answers = facts->link_up && facts->link_up();
  std::optional<fleet::FleetStatus> status;
  if (s.service_answers) {
    // While the service answers, only its own status counts: an empty one is not replaced by the
    // one from the settings.
    if (facts->service_fleet_status) status = facts->service_fleet_status();
  } else if (facts->settings_fleet_status) {
    status = facts->settings_fleet_status();
  }
  s.company = status && status->enrolled && !status->own;
  return s;
}

std::string what_stops(const Situation& situation) {
  std::string text;
  if (situation.service_answers) {
    text =
        "Ransomware Alert and Webcam Alert stop until Corvantis is opened again. Real-time protection, USB "
        "Guard "
        "and Process Monitor keep running in the background.";
    if (situation.company) text += " Your company's console will show this computer as Critical until then.";
  } else {
    text = "Corvantis's protection stops until it is opened again, real-time protection included.";
    if (situation.company) text += " Your company's console will not hear from this computer until then.";
  }
  return text;
}

std::atomic<bool>& dialog_open() {
  static std::atomic<bool> open = false;
  return open;
}

void ask_before_quitting(const std::shared_ptr<App>& app) {
  // Tests and sets in one step, so two clicks at the same moment cannot both open a dialog.
  if (dialog_open().exchange(true)) return;
  app->runtime().spawn_blocking([app] { confirm_quit(app); });
}

void confirm_quit(const std::shared_ptr<App>& app) {
  auto facts = app->state<QuitFacts>();
  const auto situation = read_situation(facts.get());
  MessageDialog dialog{kTitle, what_stops(situation), kQuitLabel, kKeepRunningLabel};
  // Held weakly, so an open dialog does not keep the app alive.
  std::weak_ptr<App> weak = app;
  app->shell().message_dialog(dialog, [weak](DialogAnswer answer) {
    if (auto a = weak.lock()) {
      on_quit_answer(*a, answer);
    } else {
      // The app is gone and there is nothing to exit, but the flag must still be released.
      dialog_open().store(false);
    }
  });
}

void on_quit_answer(App& app, const DialogAnswer& answer) {
  dialog_open().store(false);
  using Kind = DialogAnswer::Kind;
  const bool confirms = answer.kind == Kind::Yes || answer.kind == Kind::Ok ||
                        (answer.kind == Kind::Custom && answer.text == kQuitLabel);
  if (!confirms) return;
  log::logger("app_lib::quit")->info("Quit from the tray, after being told what stops");
  app.shell().exit(0);
}

}  // namespace app_lib::quit
