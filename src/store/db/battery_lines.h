// The plain-English line that the battery check gives for each battery of the
// computer: how much charge it holds when full, against what it was made to
// hold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::db {

// Appends "Battery <n> holds <p>% of the charge it was made to hold", or
// "Battery <n> did not say how much charge it holds", per battery in order
// (counting from 1).
void battery_capacity_lines(std::span<const std::optional<std::uint32_t>> full_charge_percent,
                            std::vector<std::string>& lines);

}  // namespace app_lib::db
