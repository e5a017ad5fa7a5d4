#include "service/protection/uninstall_check.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/uninstall_lock/lock.h"
#include "platform/process/talking_child.h"
#include "platform/security/private_memory.h"
#include "platform/service/service_log.h"
#include "platform/system/paths.h"
#include "service/protection/host.h"
#include "service/update/helpers.h"

namespace app_lib::protection_service::uninstall_lock {
namespace {

namespace prompt = uninstall_prompt;

constexpr std::string_view kTry = "try ";
constexpr std::string_view kOwn = "own";
constexpr std::string_view kCompany = "company";
// The longest line the helper may send: a password of 128 characters of up
// to four bytes, in hexadecimal, with its word.
constexpr std::size_t kLongestLine = 4 * 2 * prompt::kMaxPasswordCharacters + 16;

void wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a "try" line; none for a line of another form.
std::optional<std::string> typed_of(std::string_view line) {
  if (!line.starts_with(kTry)) return std::nullopt;
  line.remove_prefix(kTry.size());
  if (line.size() % 2 != 0) return std::nullopt;
  std::string typed;
  typed.reserve(line.size() / 2);
  for (std::size_t i = 0; i < line.size(); i += 2) {
    const int high = hex_digit(line[i]);
    const int low = hex_digit(line[i + 1]);
    if (high < 0 || low < 0) {
      wipe(typed);
      return std::nullopt;
    }
    typed.push_back(static_cast<char>(high * 16 + low));
  }
  return typed;
}

std::string_view answer_word(prompt::Outcome outcome) {
  switch (outcome) {
    case prompt::Outcome::Accepted:
      return "accepted";
    case prompt::Outcome::TryAgain:
      return "again";
    case prompt::Outcome::Closed:
      break;
  }
  return "closed";
}

}  // namespace

bool converse(prompt::PromptState& state, const std::function<std::optional<std::string>()>& next_line,
              const std::function<bool(std::string_view)>& answer, const prompt::Hasher& hash) {
  while (!state.accepted) {
    auto line = next_line();
    if (!line) break;
    auto typed = typed_of(*line);
    wipe(*line);
    if (!typed) break;
    const auto outcome = prompt::check_password(state, *typed, hash);
    if (!answer(std::string(answer_word(outcome)) + "\n") || outcome == prompt::Outcome::Closed) break;
  }
  return state.accepted;
}

Ask window_helper() {
  return [](std::string_view, const Lock& lock) {
    auto program = platform::executable_path();
    if (!program) return false;
    platform::HelperCommand command{.program = *program,
                                    .args = {std::string(kWindowSwitch),
                                             std::string(lock.managed ? kCompany : kOwn)}};
    command.environment = platform::display_environment();
    // The window never needs the accessibility bus of another account.
    command.environment.push_back("NO_AT_BRIDGE=1");
    command.account = platform::session_account();
    const auto own = platform::account_environment(command.account);
    command.environment.insert(command.environment.end(), own.begin(), own.end());
    auto helper = platform::TalkingChild::start(command);
    if (!helper) return false;
    prompt::PromptState state;
    state.lock = lock;
    // The window closes by itself at its time limit; a helper that outlives
    // it is ended.
    const auto deadline = std::chrono::steady_clock::now() + prompt::kTimeLimit + std::chrono::seconds(15);
    const bool accepted = converse(
        state, [&] { return helper->read_line(deadline, kLongestLine); },
        [&](std::string_view text) { return helper->write(text); }, hash_password);
    helper->end();
    return accepted;
  };
}

int password_window(std::string_view product, std::string_view which,
                    bool (*prompt)(std::string_view product, bool managed, const Checker& check)) {
  if (!prompt || (which != kOwn && which != kCompany)) return kRemovalStopped;
  // The line sent for a try is made in locked memory of its own, sized for
  // the longest once, so no growing copy of it is left behind.
  auto line = platform::private_memory::LockedBytes::make(kLongestLine + 1);
  if (!line) {
    window_not_drawn("no locked memory for the password: " + line.error());
    return kRemovalStopped;
  }
  const Checker check = [&line](std::string_view typed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    typed = text::utf8_prefix(typed, prompt::kMaxPasswordCharacters);
    char* out = line->data();
    std::size_t size = kTry.copy(out, kTry.size());
    for (const unsigned char c : typed) {
      if (size + 3 > line->size()) break;
      out[size++] = kDigits[c >> 4];
      out[size++] = kDigits[c & 15];
    }
    out[size++] = '\n';
    const bool sent = platform::tell_caller({out, size});
    line->wipe();
    std::string answer;
    if (!sent || !std::getline(std::cin, answer)) return prompt::Outcome::Closed;
    if (answer == "accepted") return prompt::Outcome::Accepted;
    if (answer == "again") return prompt::Outcome::TryAgain;
    return prompt::Outcome::Closed;
  };
  return prompt(product, which == kCompany, check) ? kRemovalMayGoOn : kRemovalStopped;
}

void window_not_drawn(std::string_view why) {
  update_service::log_line(fmt::format(fmt::runtime(prompt::kDidNotOpen), why));
}

CheckPlaces this_computer() {
  CheckPlaces places;
  // The machine's own settings name the folder: the removal is started by
  // whoever runs the package manager, with an environment of their choosing.
  places.machine_data = platform::machine_data_folder();
  places.trusted = [](const std::filesystem::path& folder) { return update_service::win::folder_owner_trusted(folder); };
  return places;
}

int uninstall_check(const CheckPlaces& places, std::string_view product, bool silent, const Ask& ask) {
  if (!places.machine_data) return kRemovalMayGoOn;
  // The folder is looked at as it is: a folder anyone else could have made is
  // not the service's, and a lock in it binds nothing.
  const auto folder = *places.machine_data / host::kServiceFolder;
  if (!places.trusted || !places.trusted(folder)) return kRemovalMayGoOn;
  const auto lock = read_lock_file(folder);
  if (!lock) return kRemovalMayGoOn;
  if (silent) return kNobodyToAsk;
  if (!ask) return kRemovalStopped;
  return ask(product, *lock) ? kRemovalMayGoOn : kRemovalStopped;
}

int uninstall_check(std::string_view product, bool silent, const Ask& ask) {
  return uninstall_check(this_computer(), product, silent, ask);
}

}  // namespace app_lib::protection_service::uninstall_lock
