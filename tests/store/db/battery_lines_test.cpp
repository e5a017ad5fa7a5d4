/*
 * Checks that battery_capacity_lines appends to a list that already has text, numbers batteries
 * from 1, and gives a battery without a reading a sentence of its own instead of skipping it.
 */
#include "store/db/battery_lines.h"

#include <gtest/gtest.h>

namespace app_lib::db {
namespace {

TEST(DbBatteryLines, OneLinePerBatteryAfterWhatIsThere) {
  std::vector<std::string> lines = {"before"};
  const std::vector<std::optional<std::uint32_t>> batteries = {87, std::nullopt};
  battery_capacity_lines(batteries, lines);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"before", "Battery 1 holds 87% of the charge it was made to hold",
                                      "Battery 2 did not say how much charge it holds"}));
  // An empty battery list adds nothing, not even a heading.
  battery_capacity_lines({}, lines);
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
}  // namespace app_lib::db
