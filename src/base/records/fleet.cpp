/*
 * Turns hand-over outcomes into words and back, and checks the form of an uninstall lock, not its
 * password.
 */
#include "base/records/fleet.h"

#include "base/shared.h"

namespace app_lib::fleet {

std::string_view taken_over_word(TakenOver taken) {
  switch (taken) {
    case TakenOver::Held:
      return "held";
    case TakenOver::SameCompany:
      return "same_company";
    case TakenOver::OtherCompany:
      return "other_company";
    case TakenOver::Left:
      return "left";
    case TakenOver::NotKept:
      // Leaves by the final return, which also answers for a value outside the enumeration.
      break;
  }
  return "not_kept";
}

std::optional<TakenOver> taken_over_from_word(std::string_view word) {
  // An outcome missing from this list would have a word that reads back as none.
  for (auto taken : {TakenOver::Held, TakenOver::SameCompany, TakenOver::OtherCompany,
                     TakenOver::Left, TakenOver::NotKept}) {
    if (taken_over_word(taken) == word) return taken;
  }
  return std::nullopt;
}

}  // namespace app_lib::fleet

namespace app_lib::protection_service::uninstall_lock {

bool is_hex_of_length(std::string_view text, std::size_t length) {
  return text.size() == length && text::is_hex_text(text);
}

// A managed lock may have an empty account, but the byte limit holds for it too.
bool Lock::is_valid() const {
  return is_hex_of_length(salt, 32) && is_hex_of_length(hash, 64) && (managed || !account.empty()) &&
         account.size() <= kMaxLockAccount;
}

}  // namespace app_lib::protection_service::uninstall_lock
