/*
 * Supplies the window's texts and judges one typed password at a time. The hasher is passed in,
 * and `PromptState` carries the lock and the count of wrong tries from one check to the next.
 */
#include "engine/uninstall_lock/prompt.h"

#include <fmt/format.h>
#include <sodium.h>

#include "base/secret_compare.h"
#include "base/shared.h"

namespace app_lib::protection_service::uninstall_prompt {

std::string intro_text(std::string_view product) {
  return fmt::format("This computer has an uninstall password. Enter it to remove {}.", product);
}

std::string explanation_text(std::string_view product, bool managed) {
  if (managed) return std::string(kCompanyExplanation);
  return fmt::format("Forgotten it? Open {}, go to Settings, and choose \u201cForgot it?\u201d under Uninstall password.",
                     product);
}

namespace {
void wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}
}  // namespace

Outcome check_password(PromptState& state, std::string& typed, const Hasher& hash) {
  auto made = hash(text::utf8_prefix(typed, kMaxPasswordCharacters), state.lock.salt);
  // Wiped after hashing, which still reads it, and before the outcome is decided, so every return
  // leaves it empty.
  wipe(typed);
  if (made && same_secret(*made, state.lock.hash)) {
    state.accepted = true;
    return Outcome::Accepted;
  }
  ++state.wrong_tries;
  // The count is raised first: the fourth wrong try gives `TryAgain`, the fifth `Closed`.
  return state.wrong_tries >= kWrongTriesAllowed ? Outcome::Closed : Outcome::TryAgain;
}

}  // namespace app_lib::protection_service::uninstall_prompt
