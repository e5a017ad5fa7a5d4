// The app handle that every command and background task receives: the task
// runtime, the shell, and the shared objects registered by type ("managed
// state", which the layers below the app reach through `ManagedState`). A command that asks for an object that was never registered fails
// with the shell's missing-state text.
#pragma once

#include <atomic>
#include <memory>

#include "app/setup_gate.h"
#include "app/shell.h"
#include "base/managed_state.h"
#include "base/runtime.h"

namespace app_lib {

class App : public ManagedState, public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<Runtime> runtime, std::shared_ptr<Shell> shell)
      : runtime_(std::move(runtime)), shell_(std::move(shell)) {}

  Runtime& runtime() { return *runtime_; }
  std::shared_ptr<Runtime> runtime_handle() { return runtime_; }
  Shell& shell() { return *shell_; }
  void emit(std::string_view event, const json::Value& payload) { shell_->emit(event, payload); }
  // The window's commands while the set-up runs (see SetupGate).
  SetupGate& setup_gate() { return *setup_gate_; }
  // Whether the window "main" has been shown once in this app's run, which
  // only the first show_main_window_once does (see app/startup/setup.h).
  std::atomic<bool>& main_window_shown_once() { return main_window_shown_once_; }

 private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<SetupGate> setup_gate_ = std::make_shared<SetupGate>();
  std::atomic<bool> main_window_shown_once_ = false;
};

}  // namespace app_lib
