/*
 * Checks when an automatic update may be tried again and how tries are counted. The stored state
 * is a small JSON text with version, count and time: save_install_state makes the next one from
 * the last, and may_try judges it against a fixed time.
 */
#include "engine/updates/auto_tries.h"

#include <gtest/gtest.h>

#include <string>

namespace app_lib::updates {
namespace auto_tries_test {

const DateTime kNow = DateTime::from_civil(2027, 1, 2, 12, 0, 0);

// Spells out the exact stored text, so it serves both as input for may_try and as the expected
// output of save_install_state.
std::string tries(std::string_view version, int count, std::string_view at) {
  return "{\"version\":\"" + std::string(version) + "\",\"tries\":" + std::to_string(count) + ",\"at\":\"" +
         std::string(at) + "\"}";
}

TEST(AutoTries, AVersionIsTriedThreeTimesSixHoursApart) {
  struct Row {
    std::optional<std::string> stored;
    MayTry answer;
  };
  // With the time at 12:00, a try at 11:00 is too recent, while one at 06:00, exactly six hours
  // back, is allowed. Three tries end it even after 36 hours.
  for (const Row& row : {
           Row{std::nullopt, MayTry::Allowed},
           Row{"not json", MayTry::Allowed},
           Row{tries("1.2.3", 2, "2027-01-02T11:00:00+00:00"), MayTry::Allowed},  // another version
           Row{tries("1.2.4", 1, "2027-01-02T11:00:00+00:00"), MayTry::TriedLately},
           Row{tries("1.2.4", 2, "2027-01-02T13:00:00+00:00"), MayTry::TriedLately},  // a clock set back
           Row{tries("1.2.4", 2, "2027-01-02T06:00:00+00:00"), MayTry::Allowed},
           Row{tries("1.2.4", 2, "not a time"), MayTry::Allowed},
           Row{tries("1.2.4", 3, "2027-01-01T00:00:00+00:00"), MayTry::GivenUp},
       })
    EXPECT_EQ(may_try(row.stored, "1.2.4", kNow), row.answer) << row.stored.value_or("(none)");
}

TEST(AutoTries, EachTryIsCountedForItsVersion) {
  const std::string first = save_install_state(std::nullopt, "1.2.4", kNow);
  EXPECT_EQ(first, tries("1.2.4", 1, kNow.to_rfc3339_offset()));
  EXPECT_EQ(save_install_state(first, "1.2.4", kNow), tries("1.2.4", 2, kNow.to_rfc3339_offset()));
  EXPECT_EQ(save_install_state(first, "1.2.5", kNow), tries("1.2.5", 1, kNow.to_rfc3339_offset()));
  EXPECT_EQ(save_install_state("not json", "1.2.4", kNow), tries("1.2.4", 1, kNow.to_rfc3339_offset()));
  // One try plus two more makes three. The last was just now, yet the answer is GivenUp and not
  // TriedLately.
  EXPECT_EQ(may_try(save_install_state(save_install_state(first, "1.2.4", kNow), "1.2.4", kNow), "1.2.4", kNow),
            MayTry::GivenUp);
}

}  // namespace auto_tries_test
}  // namespace app_lib::updates
