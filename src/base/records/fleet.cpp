#include "base/records/fleet.h"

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
      break;
  }
  return "not_kept";
}

std::optional<TakenOver> taken_over_from_word(std::string_view word) {
  for (auto taken : {TakenOver::Held, TakenOver::SameCompany, TakenOver::OtherCompany,
                     TakenOver::Left, TakenOver::NotKept}) {
    if (taken_over_word(taken) == word) return taken;
  }
  return std::nullopt;
}

}  // namespace app_lib::fleet
