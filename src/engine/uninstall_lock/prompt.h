// What the uninstall password window decides, apart from how it is drawn: its
// texts, the check of a typed password against the lock, and the count of
// wrong tries after which it closes. The window itself belongs to the desktop
// objects (shell/uninstall_prompt_linux.cpp); everything here runs on the
// window's own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/records/fleet.h"

namespace app_lib::protection_service::uninstall_prompt {

// The window's class, by which the desktop (and its tests) find it.
inline constexpr std::string_view kWindowClass = "CorvantisUninstallPassword";
// The password field takes at most this many characters; a longer text is cut there.
inline constexpr std::size_t kMaxPasswordCharacters = 128;
// The fifth wrong password closes the window.
inline constexpr std::uint32_t kWrongTriesAllowed = 5;
// Without the right password the window closes by itself after this long.
inline constexpr std::chrono::seconds kTimeLimit{300};

inline constexpr std::string_view kWrongPassword = "That is not the password. Please try again.";
inline constexpr std::string_view kCompanyExplanation =
    "Your company set this password. If you do not have it, ask whoever runs its console.";
// Written when the window cannot be shown: "{}" is why.
inline constexpr std::string_view kDidNotOpen = "the uninstall password window did not open: {}";
inline constexpr std::string_view kAskedTwice = "asked twice";

// "This computer has an uninstall password. Enter it to remove {product}."
std::string intro_text(std::string_view product);
// What the person can do without the password: the company's sentence for a
// managed lock, else where the password is reset.
std::string explanation_text(std::string_view product, bool managed);

// The window's state while it is open.
struct PromptState {
  uninstall_lock::Lock lock;
  std::uint32_t wrong_tries = 0;
  bool accepted = false;
};

enum class Outcome {
  Accepted,  // the right password: the window closes, the removal goes on
  TryAgain,  // wrong: the message shows, the field is emptied and focused
  Closed,    // the last wrong try: the window closes without the password
};

// The password's hash with a salt text, as the lock keeps it (64 lower-case
// hex characters), or why it could not be made.
using Hasher = std::function<std::expected<std::string, std::string>(std::string_view password,
                                                                     std::string_view salt_text)>;


// Checks what was typed against the lock: its first 128 characters are hashed
// with the lock's salt and compared with the stored hash over its whole
// length, without stopping at the first difference. A hashing failure (a
// damaged salt) counts as a wrong password. `typed` is overwritten with zeros
// and emptied before this returns.
Outcome check_password(PromptState& state, std::string& typed, const Hasher& hash);

}  // namespace app_lib::protection_service::uninstall_prompt
