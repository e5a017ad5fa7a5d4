/*
 * Holds two process-wide function pointers, the shell's maker and the password prompt, null until
 * a build registers them and read back atomically by callers; it also checks the environment for a
 * non-empty display name.
 */
#include "shell/gtk_shell.h"

#include <atomic>

#include "platform/system/paths.h"

namespace app_lib::platform::gtk {

namespace {
std::atomic<Maker> registered = nullptr;
std::atomic<PasswordPrompt> registered_prompt = nullptr;
}

void register_maker(Maker m) {
  registered.store(m);
}

Maker maker() {
  return registered.load();
}

void register_password_prompt(PasswordPrompt prompt) {
  registered_prompt.store(prompt);
}

PasswordPrompt password_prompt() {
  return registered_prompt.load();
}

bool display_available() {
  auto x = env("DISPLAY");
  auto wayland = env("WAYLAND_DISPLAY");
  return (x && !x->empty()) || (wayland && !wayland->empty());
}

}  // namespace app_lib::platform::gtk
