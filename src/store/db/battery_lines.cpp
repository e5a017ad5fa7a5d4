#include "store/db/battery_lines.h"

#include <fmt/format.h>

namespace app_lib::db {

void battery_capacity_lines(std::span<const std::optional<std::uint32_t>> full_charge_percent,
                            std::vector<std::string>& lines) {
  std::size_t number = 0;
  for (const auto& percent : full_charge_percent) {
    ++number;
    if (percent) {
      lines.push_back(
          fmt::format("Battery {} holds {}% of the charge it was made to hold", number, *percent));
    } else {
      lines.push_back(fmt::format("Battery {} did not say how much charge it holds", number));
    }
  }
}

}  // namespace app_lib::db
